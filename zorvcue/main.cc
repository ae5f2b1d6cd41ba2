// The launcher: reads its appended archive, serves the page on port 8080 and
// opens the browser at it.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "box/box_index.h"
#include "box/box_lookup.h"
#include "favicon.h"
#include "help.h"
#include "http/dispatch.h"
#include "http/server.h"
#include "launch.h"
#include "log.h"
#include "platform/platform.h"
#include "port.h"
#include "static_files.h"

#ifndef ZORV_SOURCE_DIR
#error "ZORV_SOURCE_DIR must name the directory that holds box/"
#endif

namespace {

// Filled by main before the server thread starts; only read afterwards.
RouteTable routes;
ServerOptions server_options;

void ServeIt() {
  PrintHelp();
  Result<std::unique_ptr<Listener>> listener = Listener::Listen(kPort, server_options);
  Error err = listener.ok() ? listener.value->Serve(MakeDispatcher(routes)) : listener.err;
  Fatal("error serving files: " + err.text);
}

}  // namespace

int main() {
  // Ctrl-C must work from the first moment, even while the archive is read.
  platform::InstallConsoleControlHandler();
  // Each connection holds a descriptor; the system's default soft limit
  // would turn clients away long before the hard one.
  platform::RaiseOpenFileLimit();
  platform::TuneAllocator();
  // The logger needs no setting up: its lock is constant-initialised.
  static const BoxIndex index = ScanRunningExecutable(std::chrono::system_clock::now(), LogLine);

  const std::vector<BoxPlace> order = {BoxPlace::kAppendedArchive, BoxPlace::kSourceDirectory};
  Result<std::shared_ptr<FileBox>> box = LookupBox("box", order, index, ZORV_SOURCE_DIR);
  if (!box.ok()) Fatal("error opening file box: " + box.err.text + "\n");

  auto files = std::make_shared<const StaticFiles>(box.value);
  routes.Add("/", [files](ResponseWriter& w, const Request& r) { files->Serve(w, r); });
  routes.Add("/favicon.ico", Favicon);
  server_options.handler_descriptors = files->DescriptorsPerRequest();

  std::thread(ServeIt).detach();
  LaunchIt();

  // Nothing ever sets this: the process ends by a fatal line or a signal.
  std::promise<void> never;
  never.get_future().wait();
}
