// Finding a file box by name: in the appended archive, then in the source
// directory. The current working directory is never searched.
#ifndef ZORV_BOX_BOX_LOOKUP_H_
#define ZORV_BOX_BOX_LOOKUP_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "box/box_index.h"
#include "box/filebox.h"

enum class BoxPlace { kAppendedArchive, kSourceDirectory };

// Tries the places of `order` in turn. The archive holds a box under its name
// with every "/" replaced by "-"; the source directory holds it when
// `source_dir`/`name` is a directory. Fails with "given name/path is
// absolute" or "could not locate box \"<name>\"".
Result<std::shared_ptr<FileBox>> LookupBox(std::string_view name,
                                           const std::vector<BoxPlace>& order,
                                           const BoxIndex& index, const std::string& source_dir);

#endif  // ZORV_BOX_BOX_LOOKUP_H_
