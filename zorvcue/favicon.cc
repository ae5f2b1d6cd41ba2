#include "favicon.h"

#include <cstdint>
#include <string_view>

#include <zlib.h>

namespace {

void PutU32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// Length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start),
              static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<uint32_t>(crc));
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string s;
  for (unsigned b : bytes) s += static_cast<char>(b);
  return s;
}

// 16 x 16 pixels of 16-bit RGBA, every one black and fully transparent.
std::string BuildImage() {
  std::string png = Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  std::string ihdr;
  PutU32(ihdr, 16);                 // width
  PutU32(ihdr, 16);                 // height
  ihdr += Bytes({16, 6, 0, 0, 0});  // depth, RGBA, deflate, adaptive filter, no interlace
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "bKGD", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));  // white
  std::string phys;
  PutU32(phys, 72);
  PutU32(phys, 72);
  phys += '\0';  // no unit: the values give the aspect ratio only
  PutChunk(png, "pHYs", phys);
  // A zlib stream of 16 scanlines, each a filter byte and 128 zero bytes.
  PutChunk(png, "IDAT",
           Bytes({0x48, 0xC7, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60, 0x14, 0x8C, 0x82, 0x51,
                  0x30, 0x0A, 0x46, 0xC1, 0x48, 0x07, 0x00, 0x08, 0x10, 0x00, 0x01}));
  PutChunk(png, "IEND", "");
  return png;
}

// Never destroyed: connection threads may still be sending it while the
// process exits and runs static destructors.
const std::string& kImage = *new std::string(BuildImage());

}  // namespace

const std::string& FaviconImage() { return kImage; }

void Favicon(ResponseWriter& w, const Request&) {
  Headers& h = w.header();
  // image/x-icon although the bytes are PNG: browsers take it either way.
  h.Set("Content-Type", "image/x-icon");
  h.Set("Cache-Control", "public, max-age=7776000");  // 90 days
  w.SetContentLength(static_cast<int64_t>(kImage.size()));
  w.WriteHeader(200);
  w.Write(kImage);
}
