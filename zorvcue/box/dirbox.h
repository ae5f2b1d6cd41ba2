// A file box over a directory of the file system. No name leads outside it:
// ".." stops at the directory itself, a name holding "\" is refused, and a
// symbolic link is followed only as far as what it reaches lies inside the
// directory (its real path, taken when the box is made).
#ifndef ZORV_BOX_DIRBOX_H_
#define ZORV_BOX_DIRBOX_H_

#include <string>
#include <string_view>

#include "box/filebox.h"

class DirBox : public FileBox {
 public:
  // `dir` is UTF-8.
  explicit DirBox(std::string dir);
  // Errors keep the system's kind: not found, access denied or other. A name
  // that reaches outside the directory is denied. Only regular files and
  // directories open; anything else (a FIFO, a device) would hang or
  // misbehave as a web resource and fails as other. A directory is opened
  // for reading here, so that one the launcher may not read is denied.
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;
  size_t DescriptorsPerFile() const override { return 1; }

 private:
  std::string name_;          // the directory's own name, its stat name
  Result<std::string> root_;  // its real path, or why it has none
};

#endif  // ZORV_BOX_DIRBOX_H_
