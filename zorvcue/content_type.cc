/*
 * Decides content types for served files in two ways. One is by extension, through a table of
 * built-in and system types. The other is by sniffing the first bytes against signature tables
 * checked in a fixed order. System types are parsed as media types and dropped when they do not
 * parse; text types without a charset get "charset=utf-8". ContentTypeByExtension builds its table
 * once, under std::call_once, and built-in entries are set first so system entries for the same
 * extension replace them. SniffContentType falls back to plain text when no byte looks binary, and
 * to application/octet-stream otherwise.
 */
#include "content_type.h"

#include <mutex>

#include "base/text.h"
#include "platform/platform.h"

namespace {

// ---- Media type syntax ----

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // Control bytes, space, DEL and every byte above 0x7f are not token characters.
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=': return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
}

std::string_view Token(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return s.substr(start, i - start);
}

// A quoted-string at s[i] == '"'; false when it never closes.
bool SkipQuoted(std::string_view s, size_t& i) {
  for (++i; i < s.size(); ++i) {
    // A backslash escapes the next byte, including a quote. A backslash as the last byte leaves
    // the string unclosed.
    if (s[i] == '\\') {
      if (++i == s.size()) return false;
    } else if (s[i] == '"') {
      ++i;
      return true;
    } else if (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\t') {
      return false;
    }
  }
  return false;
}

struct MediaType {
  std::string type;                 // "major/minor", lowered
  std::vector<std::string> params;  // parameter names, lowered
};

// type "/" subtype *( ";" name "=" ( token / quoted-string ) ), with blanks
// around the separators and trailing semicolons tolerated.
std::optional<MediaType> ParseMediaType(std::string_view s) {
  // For example, "text/html ; Charset=UTF-8" gives type "text/html" and params ["charset"]. A
  // blank before "/", as in "text /html", fails.
  MediaType mt;
  size_t i = 0;
  SkipBlanks(s, i);
  std::string_view major = Token(s, i);
  if (major.empty() || i >= s.size() || s[i] != '/') return std::nullopt;
  ++i;
  std::string_view minor = Token(s, i);
  if (minor.empty()) return std::nullopt;
  mt.type = LowerAscii(major) + "/" + LowerAscii(minor);
  for (;;) {
    SkipBlanks(s, i);
    if (i == s.size()) return mt;
    if (s[i] != ';') return std::nullopt;
    ++i;
    SkipBlanks(s, i);
    // Empty parameters from ";;" or a trailing ";" are skipped.
    if (i == s.size() || s[i] == ';') continue;
    std::string_view name = Token(s, i);
    // Blanks are not allowed on either side of "=".
    if (name.empty() || i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == '"') {
      if (!SkipQuoted(s, i)) return std::nullopt;
    } else if (Token(s, i).empty()) {
      return std::nullopt;
    }
    std::string lowered = LowerAscii(name);
    // A parameter name repeated in any letter case rejects the whole type.
    for (const std::string& p : mt.params)
      if (p == lowered) return std::nullopt;
    mt.params.push_back(lowered);
  }
}

// ---- Sniffing ----

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

bool MaskedMatch(std::string_view data, std::string_view mask, std::string_view pat) {
  // data shorter than the pattern never matches, and only the pattern's length of data is
  // compared.
  if (data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i]))
      return false;
  return true;
}

// An HTML tag name (upper case here) at the start of `data`, in any letter
// case, followed by a blank or ">".
bool HtmlMatch(std::string_view data, std::string_view tag) {
  // One byte past the tag is needed for the blank or ">" that must follow it.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char d = data[i];
    // Clearing bit 0x20 upper-cases an ASCII letter, and this is applied only where the tag has a
    // letter. So "<a " matches "<A", but "<abbr" does not, and "<!--" must match exactly.
    if (tag[i] >= 'A' && tag[i] <= 'Z') d = static_cast<char>(d & 0xDF);
    if (d != tag[i]) return false;
  }
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

const char* const kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

struct Exact {
  std::string_view sig;
  const char* type;
};

struct Masked {
  std::string_view mask;
  std::string_view pat;
  const char* type;
};

using namespace std::string_view_literals;

// In the order they are tried, after markup and before video/mp4.
const Exact kDocuments[] = {
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
};

const Masked kByteOrderMarks[] = {
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"},
};

const Exact kImages[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
};

const Masked kWebp = {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                      "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"};

const Exact kMoreImages[] = {
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
};

const Masked kAudioVideo[] = {
    {"\xFF\xFF\xFF\xFF"sv, ".snd"sv, "audio/basic"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     "audio/wave"},
};

// After video/mp4.
const Exact kWebm = {"\x1A\x45\xDF\xA3"sv, "video/webm"};

const Exact kFontsArchives[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "application/wasm"},
};

uint32_t BigEndian32(std::string_view d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[3]));
}

// An ISO media file whose "ftyp" box names an "mp4" brand, the major brand's
// version aside.
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box = BigEndian32(data);
  // The box length in the first four bytes must fit within data and be a multiple of 4.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Every 4 bytes from 8 to the box's end are checked, and 12 is skipped. For example, a 24-byte
  // box checks offsets 8, 16 and 20.
  for (uint32_t at = 8; at < box; at += 4) {
    if (at == 12) continue;
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The 34 zero bytes of an Embedded OpenType header's first fields, then "LP".
bool IsEmbeddedOpenType(std::string_view data) {
  // Only the two bytes at offset 34 are compared.
  return data.size() >= 36 && data.substr(34, 2) == "LP";
}

bool HasBinaryByte(std::string_view data) {
  for (char ch : data) {
    auto b = static_cast<unsigned char>(ch);
    // Tab, LF, FF, CR and 0x1B count as text, and every other byte below 0x20 counts as binary.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

const char* SniffSignature(std::string_view data) {
  size_t ws = 0;
  while (ws < data.size() && IsWhitespace(static_cast<unsigned char>(data[ws]))) ++ws;
  // The leading whitespace skipped here matters only for the markup and text checks; the binary
  // signatures below still match from byte 0 of data.
  std::string_view trimmed = data.substr(ws);

  for (const char* tag : kHtmlTags)
    if (HtmlMatch(trimmed, tag)) return "text/html; charset=utf-8";
  // "<?xml" is matched case-sensitively and needs no byte after it.
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const Exact& e : kDocuments)
    if (data.starts_with(e.sig)) return e.type;
  for (const Masked& m : kByteOrderMarks)
    if (MaskedMatch(data, m.mask, m.pat)) return m.type;
  for (const Exact& e : kImages)
    if (data.starts_with(e.sig)) return e.type;
  if (MaskedMatch(data, kWebp.mask, kWebp.pat)) return kWebp.type;
  for (const Exact& e : kMoreImages)
    if (data.starts_with(e.sig)) return e.type;
  for (const Masked& m : kAudioVideo)
    if (MaskedMatch(data, m.mask, m.pat)) return m.type;
  if (IsMp4(data)) return "video/mp4";
  if (data.starts_with(kWebm.sig)) return kWebm.type;
  if (IsEmbeddedOpenType(data)) return "application/vnd.ms-fontobject";
  for (const Exact& e : kFontsArchives)
    if (data.starts_with(e.sig)) return e.type;
  // Data that is empty or only whitespace reaches here with nothing binary in it, and so sniffs as
  // plain text.
  if (!HasBinaryByte(trimmed)) return "text/plain; charset=utf-8";
  return nullptr;
}

const std::pair<const char*, const char*> kBuiltIn[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".xml", "text/xml; charset=utf-8"},
};

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t sep = name.find_last_of("/\\");
  // A dot inside a directory name gives no extension, e.g. "a.b/c". Otherwise the dot is kept, so
  // "x.tar.gz" gives ".gz" and "name." gives ".".
  if (sep != std::string_view::npos && sep > dot) return {};
  return name.substr(dot);
}

void ContentTypeTable::Set(std::string_view ext, std::string_view type) {
  // Both maps are written, and the lowered one is keyed by the lowered extension so lookups can
  // fall back case-insensitively. A later Set for the same key replaces the earlier value.
  exact_.insert_or_assign(std::string(ext), std::string(type));
  lowered_.insert_or_assign(LowerAscii(ext), std::string(type));
}

std::string ContentTypeTable::Lookup(std::string_view ext) const {
  // An exact match wins. For example, with only ".js" set, ".JS" is found through the lowered map.
  if (auto it = exact_.find(ext); it != exact_.end()) return it->second;
  if (auto it = lowered_.find(LowerAscii(ext)); it != lowered_.end()) return it->second;
  return {};
}

std::optional<std::string> NormalizeSystemContentType(std::string_view raw) {
  std::optional<MediaType> mt = ParseMediaType(raw);
  if (!mt) return std::nullopt;
  bool has_charset = false;
  for (const std::string& p : mt->params)
    if (p == "charset") has_charset = true;
  // Non-text types and types with a charset are returned exactly as registered, not lowered.
  if (!mt->type.starts_with("text/") || has_charset) return std::string(raw);
  // A bare text type is returned in its lowered form, so "Text/Plain" gives "text/plain;
  // charset=utf-8".
  if (mt->params.empty()) return mt->type + "; charset=utf-8";
  // Keep what was registered and add the charset after it.
  size_t end = raw.find_last_not_of(" \t;");
  // Trailing blanks and semicolons are trimmed before the charset is added. For example, "text/x;
  // a=b;" gives "text/x; a=b; charset=utf-8".
  return std::string(raw.substr(0, end + 1)) + "; charset=utf-8";
}

ContentTypeTable BuildContentTypeTable(
    const std::vector<std::pair<std::string, std::string>>& system) {
  ContentTypeTable table;
  for (const auto& [ext, type] : kBuiltIn) table.Set(ext, type);
  for (const auto& [ext, raw] : system) {
    // Only keys that start with "." and have at least one more character are taken.
    if (ext.size() < 2 || ext[0] != '.') continue;
    if (std::optional<std::string> type = NormalizeSystemContentType(raw)) table.Set(ext, *type);
  }
  return table;
}

std::string ContentTypeByExtension(std::string_view ext) {
  static std::once_flag once;
  // The table is created once inside call_once and never deleted.
  static ContentTypeTable* table;
  std::call_once(once, [] {
    table = new ContentTypeTable(BuildContentTypeTable(platform::SystemContentTypes()));
  });
  return table->Lookup(ext);
}

std::string SniffContentType(std::string_view data) {
  // Only the first kSniffLength bytes are examined.
  const char* type = SniffSignature(data.substr(0, kSniffLength));
  return type ? type : "application/octet-stream";
}
