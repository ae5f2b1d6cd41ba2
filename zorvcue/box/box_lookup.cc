/*
 * Resolves a box name by trying each place in the given order and returning the first hit. A box
 * from the appended archive is wrapped in a MemBox over the index's shared box. A directory under
 * the source directory is wrapped in a DirBox over the joined path.
 */
#include "box/box_lookup.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "box/dirbox.h"
#include "box/membox.h"
#include "platform/platform.h"

Result<std::shared_ptr<FileBox>> LookupBox(std::string_view name,
                                           const std::vector<BoxPlace>& order,
                                           const BoxIndex& index, const std::string& source_dir) {
  if (platform::IsAbsoluteName(name)) {
    return Error::Other("given name/path is absolute");
  }
  for (BoxPlace place : order) {
    if (place == BoxPlace::kAppendedArchive) {
      std::string key(name);
      for (char& c : key) {
        if (c == '/') c = '-';
      }
      auto it = index.boxes.find(key);
      if (it != index.boxes.end()) {
        return std::shared_ptr<FileBox>(std::make_shared<MemBox>(it->second));
      }
    } else {
      std::string dir = source_dir + "/" + std::string(name);
      // Passing an error code keeps is_directory from throwing, so a failed check only moves on to
      // the next place.
      std::error_code ec;
      if (std::filesystem::is_directory(
              std::filesystem::path(std::u8string(dir.begin(), dir.end())), ec)) {
        return std::shared_ptr<FileBox>(std::make_shared<DirBox>(dir));
      }
    }
  }
  return Error::Other("could not locate box " + QuoteText(name));
}
