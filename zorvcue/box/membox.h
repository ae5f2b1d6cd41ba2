// A file box over one box of the box index: files are served from the memory
// the start-up scan filled, each open with a read position of its own.
#ifndef ZORV_BOX_MEMBOX_H_
#define ZORV_BOX_MEMBOX_H_

#include <memory>
#include <string_view>

#include "box/box_index.h"
#include "box/filebox.h"

class MemBox : public FileBox {
 public:
  explicit MemBox(std::shared_ptr<const Box> box) : box_(std::move(box)) {}
  // Leading "/" are dropped; "" and "/" name the root. A missing path fails
  // as not found, a file whose content could not be read at start as other.
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  std::shared_ptr<const Box> box_;
};

// The stat record of an entry: files take the MS-DOS time as UTC and the mode
// as the creating host defines its attributes; directories their scan time.
StatRecord StatEntry(const BoxEntry& entry);

#endif  // ZORV_BOX_MEMBOX_H_
