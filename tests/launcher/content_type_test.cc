/*
 * Tests how a content type is chosen. ExtensionOf takes the extension from a name, and a table
 * built from built-in types overlaid by system-registered ones maps extensions regardless of
 * letter case. NormalizeSystemContentType checks and completes each registered string before it
 * enters the table. SniffContentType guesses a type from the leading bytes of the data itself.
 */
#include "content_type.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

// The extension runs from the last dot after the last "/" or "\", so "dir.d/file" has none. A
// leading dot counts, ".hidden" being its own extension, and letter case is kept.
TEST(ContentType, ExtensionIsTheLastDotAfterTheLastSeparator) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"index.html", ".html"}, {"a.tar.gz", ".gz"},    {"noext", ""},      {"dir.d/file", ""},
      {"dir.d\\file", ""},     {".hidden", ".hidden"}, {"trailing.", "."}, {"a/b.JS", ".JS"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.name), c.ext) << c.name;
}

TEST(ContentType, BuiltInTableIgnoresLetterCase) {
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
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
      {".HTML", "text/html; charset=utf-8"},
      {".Png", "image/png"},
      {".txt", ""},
      {"", ""},
      {"html", ""},
  };
  // With no system entries only the built-in table remains, and its answers must equal
  // ContentTypeByExtension for every case. ".txt" has no built-in entry, and a string without a
  // leading dot never matches.
  ContentTypeTable table = BuildContentTypeTable({});
  for (const Case& c : cases) {
    EXPECT_EQ(table.Lookup(c.ext), c.type) << c.ext;
    EXPECT_EQ(ContentTypeByExtension(c.ext), c.type) << c.ext;
  }
}

TEST(ContentType, SystemTypesOverlayTheBuiltInOnes) {
  // Each system entry is normalized before it replaces a built-in one, so text types gain ";
  // charset=utf-8", as with ".js" giving "text/javascript; charset=utf-8". An entry whose type
  // fails normalization, like ".png", is skipped. Keys that are not an extension ("x", ".") are
  // ignored, and ".TXT" also serves ".txt".
  ContentTypeTable table = BuildContentTypeTable({
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mp3", "audio/mpeg"},
      {".TXT", "text/plain"},
      {".csv", "text/csv; charset=latin1"},
      {".png", "not a type"},  // passed over: the built-in entry stays
      {"x", "text/x"},         // not an extension
      {".", "text/x"},
  });
  EXPECT_EQ(table.Lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(table.Lookup(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.Lookup(".mp3"), "audio/mpeg");
  EXPECT_EQ(table.Lookup(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".csv"), "text/csv; charset=latin1");
  EXPECT_EQ(table.Lookup(".png"), "image/png");
  EXPECT_EQ(table.Lookup("x"), "");
  EXPECT_EQ(table.Lookup("."), "");
}

// A text type without a charset gets "; charset=utf-8" after any other parameters, and a bare
// trailing ";" is absorbed; "Text/HTML" comes out lowercased. A charset already present, in any
// letter case or quoted, leaves the string as given, and non-text types are unchanged. Missing
// type or subtype, stray words, a parameter lacking name or value, an open quote, names repeated
// in another case, and CR/LF all give nullopt.
TEST(ContentType, NormalizesRegisteredTypes) {
  struct Case {
    const char* raw;
    std::optional<std::string> want;
  } cases[] = {
      {"text/html", "text/html; charset=utf-8"},
      {"Text/HTML", "text/html; charset=utf-8"},
      {"text/html; charset=iso-8859-1", "text/html; charset=iso-8859-1"},
      {"text/html;Charset=\"utf-16\"", "text/html;Charset=\"utf-16\""},
      {"text/plain; format=flowed", "text/plain; format=flowed; charset=utf-8"},
      {"text/plain;", "text/plain; charset=utf-8"},
      {"image/png", "image/png"},
      {"application/x-thing; v=1", "application/x-thing; v=1"},
      {"", std::nullopt},
      {"text", std::nullopt},
      {"text/", std::nullopt},
      {"/html", std::nullopt},
      {"text/html extra", std::nullopt},
      {"text/html; =x", std::nullopt},
      {"text/html; a", std::nullopt},
      {"text/html; a=\"open", std::nullopt},
      {"text/html; a=1; A=2", std::nullopt},
      {"text/html\r\nX-Injected: 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeSystemContentType(c.raw), c.want) << c.raw;
}

// Empty data counts as text, and ESC is allowed in text while 0x1C makes the data binary. Leading
// whitespace is skipped before HTML and XML signatures. An HTML tag needs a following space or
// ">", so "<html" with nothing after it and "<pre>" stay text. Byte-order marks pick the charset,
// and an ftyp box with brand "qt  " is not taken for MP4.
TEST(ContentType, SniffsBySignature) {
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world.\n", "text/plain; charset=utf-8"},
      {"\xC3\xA9t\xC3\xA9 \x1B[0m", "text/plain; charset=utf-8"},
      {"text \x1C", "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      {"<!DOCTYPE HTML>x", "text/html; charset=utf-8"},
      {" \n\t<!doctype html>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<br ", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no byte after the tag name
      {"<pre>", "text/plain; charset=utf-8"},  // <p followed by r
      {"\r\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"s, "image/x-icon"},
      {"BM....", "image/bmp"},
      {"GIF89a...", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"ID3\x03"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isommp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x10"
       "ftypqt  \x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"wOF2....", "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffContentType(c.data), c.type) << c.data;
}

// Only the first 512 bytes are examined: a control byte at index 512 is never seen, while one at
// index 511 makes the data binary.
TEST(ContentType, SniffLooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  EXPECT_EQ(SniffContentType(text + "\x01"), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
}
