#include "http/trim.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace {

// Trimming walks every pool of the allocator; once a second is enough.
constexpr auto kTrimGap = std::chrono::seconds(1);

struct TrimState {
  std::mutex mu;
  std::condition_variable asked_cv;
  bool asked = false;
  bool running = false;
};

// Lives as long as the process: the thread that uses it is never joined.
TrimState& State() {
  static TrimState* state = new TrimState;
  return *state;
}

void TrimWhenAsked(TrimState& s) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.asked_cv.wait(lock, [&] { return s.asked; });
      s.asked = false;
    }
    platform::ReleaseFreeMemory();
    std::this_thread::sleep_for(kTrimGap);
  }
}

}  // namespace

void TrimMemorySoon() {
  TrimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.asked = true;
  if (!s.running) {
    try {
      std::thread(TrimWhenAsked, std::ref(s)).detach();
      s.running = true;
    } catch (const std::system_error&) {
      // No thread to be had now; the next request tries again.
      return;
    }
  }
  s.asked_cv.notify_one();
}
