/*
 * Checks the built-in icon byte by byte and as it is served. The image is split into PNG chunks,
 * each CRC is checked with zlib, each chunk is compared to fixed bytes, and the image data is
 * inflated to confirm it holds only zeros. Behind the dispatcher on a loopback server, the Favicon
 * handler must return the same 119 bytes with fixed headers to every request, and curl must
 * receive them too.
 */
#include "favicon.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/dispatch.h"
#include "loopback.h"

namespace {

// Reads a big-endian 32-bit number; going through unsigned char keeps bytes of 0x80 and up from
// sign-extending.
uint32_t U32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Chunk {
  std::string type;
  std::string data;
};

// The chunks of a PNG image, each checked against its CRC.
std::vector<Chunk> Chunks(const std::string& png) {
  std::vector<Chunk> out;
  // Starts past the 8-byte signature. Each chunk takes 12 + len bytes: a 4-byte length, a 4-byte
  // type, the data and a 4-byte CRC over type and data.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = U32(png, at);
    std::string type_and_data = png.substr(at + 4, 4 + len);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type_and_data.data()),
                      static_cast<uInt>(type_and_data.size()));
    EXPECT_EQ(U32(png, at + 8 + len), crc) << type_and_data.substr(0, 4);
    out.push_back({type_and_data.substr(0, 4), type_and_data.substr(4)});
    at += 12 + len;
  }
  return out;
}

std::string Hex(const std::string& s) {
  std::string out;
  char tmp[3];
  for (unsigned char c : s) {
    std::snprintf(tmp, sizeof tmp, "%02X", c);
    out += tmp;
  }
  return out;
}

TEST(Favicon, IsA16By16TransparentPngOf119Bytes) {
  const std::string& png = FaviconImage();
  ASSERT_EQ(png.size(), 119u);
  EXPECT_EQ(Hex(png.substr(0, 8)), "89504E470D0A1A0A");
  std::vector<Chunk> chunks = Chunks(png);
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(Hex(chunks[0].data),
            "00000010"
            "00000010"
            "10"
            "06"
            "00"
            "00"
            "00");
  EXPECT_EQ(chunks[1].type, "bKGD");
  EXPECT_EQ(Hex(chunks[1].data), "FFFFFFFFFFFF");
  EXPECT_EQ(chunks[2].type, "pHYs");
  EXPECT_EQ(Hex(chunks[2].data),
            "00000048"
            "00000048"
            "00");
  EXPECT_EQ(chunks[3].type, "IDAT");
  EXPECT_EQ(Hex(chunks[3].data), "48C763601805A360148C8251300A46C148070008100001");
  EXPECT_EQ(chunks[4].type, "IEND");
  EXPECT_EQ(chunks[4].data, "");

  // 16 scanlines of a filter byte and 16 pixels of 8 bytes, all zero.
  std::string pixels(4096, '\x7F');
  // The buffer is prefilled with nonzero bytes and is larger than needed. uncompress sets size to
  // the count written, and the all-zero check then shows it wrote every one of 16 × (1 + 16 × 8) =
  // 2064.
  uLongf size = pixels.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(pixels.data()), &size,
                       reinterpret_cast<const Bytef*>(chunks[3].data.data()),
                       static_cast<uLong>(chunks[3].data.size())),
            Z_OK);
  pixels.resize(size);
  EXPECT_EQ(pixels, std::string(2064, '\0'));
}

// No method, conditional or Range header changes the answer. With no Last-Modified, ETag or
// Accept-Ranges there is nothing to compare, so each request gets a 200 with 119 bytes, and HEAD
// gets the length but no body.
TEST(Favicon, EveryRequestGetsTheWholeImage) {
  RouteTable routes;
  routes.Add("/favicon.ico", Favicon);
  uint16_t port = StartServer(MakeDispatcher(routes));
  struct Case {
    const char* method;
    const char* extra;
  } cases[] = {
      {"GET", ""},
      {"POST", "Content-Length: 3\r\n\r\nabc"},
      {"DELETE", ""},
      {"HEAD", ""},
      {"GET", "If-Modified-Since: Tue, 09 Apr 2100 11:09:34 GMT\r\n"},
      {"GET", "If-None-Match: *\r\n"},
      {"GET", "Range: bytes=0-9\r\n"},
      {"GET", "Range: bytes=0-0,5-9\r\nIf-Range: Tue, 09 Apr 2019 11:09:34 GMT\r\n"},
  };
  for (const Case& c : cases) {
    std::string extra = c.extra;
    // A case without the blank line that ends the head gets one here; the POST case already has
    // it, followed by its body.
    if (extra.find("\r\n\r\n") == std::string::npos) extra += "\r\n";
    SCOPED_TRACE(std::string(c.method) + " " + extra);
    bool head = c.method == std::string("HEAD");
    Client client(port);
    client.Send(std::string(c.method) + " /favicon.ico HTTP/1.1\r\nHost: h\r\n" + extra);
    Answer a = client.Read(head);
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.GetOr("Content-Type"), "image/x-icon");
    EXPECT_EQ(a.GetOr("Cache-Control"), "public, max-age=7776000");
    EXPECT_EQ(a.GetOr("Content-Length"), "119");
    EXPECT_TRUE(a.Get("Date"));
    for (const char* absent : {"Last-Modified", "ETag", "Accept-Ranges", "Content-Range"})
      EXPECT_FALSE(a.Get(absent)) << absent;
    EXPECT_EQ(a.body, head ? "" : FaviconImage());
  }
}

TEST(Favicon, CurlReceivesTheImage) {
  RouteTable routes;
  routes.Add("/favicon.ico", Favicon);
  uint16_t port = StartServer(MakeDispatcher(routes));
  std::string out =
      RunCommand("curl -s -D - http://127.0.0.1:" + std::to_string(port) + "/favicon.ico");
  size_t end = out.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << out;
  // The head keeps its last CRLF, so every header line, the last included, can be found as
  // "\r\n<line>\r\n". "HTTP/1.1 200 OK\r\n" is 17 bytes.
  std::string head = out.substr(0, end + 2);
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(head.find("\r\nContent-Type: image/x-icon\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 119\r\n"), std::string::npos) << head;
  EXPECT_EQ(out.substr(end + 4), FaviconImage());
}

}  // namespace
