// The browser launch.
#include "launch.h"

#include "platform/platform.h"

void LaunchIt() {
  // A failure here is no reason to stop serving; the user can open the
  // address by hand.
  (void)platform::OpenInBrowser(platform::BrowserProgram(), kBrowserAddress);
}
