// Content types: by file extension, and by sniffing the first bytes.
#ifndef ZORV_CONTENT_TYPE_H_
#define ZORV_CONTENT_TYPE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The part of `name` from its last "." on, when that "." stands after the
// last "/" or "\"; empty otherwise.
std::string_view ExtensionOf(std::string_view name);

// Extension (with its ".") to media type.
class ContentTypeTable {
 public:
  // Replaces or adds the entry for `ext`.
  void Set(std::string_view ext, std::string_view type);
  // The type for `ext` as given, else for `ext` with ASCII letters lowered;
  // empty when neither has an entry.
  std::string Lookup(std::string_view ext) const;

 private:
  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> lowered_;
};

// The built-in entries, overlaid by `system` (extension, raw media type as the
// system registers it). System entries that are not an extension or whose
// type does not parse are passed over.
ContentTypeTable BuildContentTypeTable(
    const std::vector<std::pair<std::string, std::string>>& system);

// How a media type registered with the system enters the table: a "text/"
// type without a charset gets charset=utf-8 (its other parameters stay); any
// other valid type is taken unchanged; nothing when it does not parse.
std::optional<std::string> NormalizeSystemContentType(std::string_view raw);

// The type for a file extension, from the process-wide table, which is built
// at the first call (the system's registered types over the built-in ones).
// Empty when the table has no entry.
std::string ContentTypeByExtension(std::string_view ext);

// How many bytes the sniffer looks at.
inline constexpr size_t kSniffLength = 512;

// Classifies content by its first bytes (at most kSniffLength are read):
// markup, documents, byte-order marks, images, audio, video, fonts, archives
// and WebAssembly by their signatures; "text/plain; charset=utf-8" for data
// free of binary control bytes (the empty data included);
// "application/octet-stream" for anything else.
std::string SniffContentType(std::string_view data);

#endif  // ZORV_CONTENT_TYPE_H_
