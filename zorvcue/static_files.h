// The handler that serves a file box: files with their type, dates,
// conditional requests and byte ranges; directories through their index page
// or a listing.
#ifndef ZORV_STATIC_FILES_H_
#define ZORV_STATIC_FILES_H_

#include <cstddef>
#include <memory>

#include "box/filebox.h"
#include "http/handler.h"

class StaticFiles {
 public:
  explicit StaticFiles(std::shared_ptr<const FileBox> box);
  // `r.path` may still hold dot segments and runs of "/" (the dispatcher
  // routes CONNECT without cleaning); the box is asked for its clean form.
  void Serve(ResponseWriter& w, const Request& r) const;
  // Descriptors a request may hold open at once: a directory and its index
  // file, where the box's files hold any.
  size_t DescriptorsPerRequest() const { return 2 * box_->DescriptorsPerFile(); }

 private:
  std::shared_ptr<const FileBox> box_;
};

#endif  // ZORV_STATIC_FILES_H_
