// A file box over a directory of the file system. No name leads outside it:
// ".." stops at the directory itself, and a name holding "\" is refused.
// Symbolic links inside the directory are followed wherever they point, as
// the system follows them.
#ifndef ZORV_DIRBOX_H_
#define ZORV_DIRBOX_H_

#include <string>
#include <string_view>

#include "filebox.h"

class DirBox : public FileBox {
 public:
  // `dir` is UTF-8.
  explicit DirBox(std::string dir);
  // Errors keep the system's kind: not found, access denied or other. Only
  // regular files and directories open; anything else (a FIFO, a device)
  // would hang or misbehave as a web resource and fails as other.
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  std::string dir_;
};

#endif  // ZORV_DIRBOX_H_
