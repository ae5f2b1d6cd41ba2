// The memory that requests hold (read buffers, the fields kept of a header,
// the copies their answers make of them), bounded in sum whatever the number
// of connections: each connection may hold a small allowance of its own, and
// what it needs beyond that comes from one budget that all connections
// share. A request that finds the budget spent is refused as too large,
// while a browser's request of a few KiB and its answer mostly stay within
// the allowance.
#ifndef ZORV_HTTP_REQUEST_MEMORY_H_
#define ZORV_HTTP_REQUEST_MEMORY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

// The budget all connections share.
class RequestBudget {
 public:
  explicit RequestBudget(size_t bytes) : left_(static_cast<int64_t>(bytes)) {}
  // Takes `n` bytes; false, taking nothing, when fewer are left.
  bool Take(size_t n);
  void Give(size_t n) { left_ += static_cast<int64_t>(n); }
  int64_t left() const { return left_; }

 private:
  std::atomic<int64_t> left_;
};

// What one connection holds; used by its own thread only.
class RequestMemory {
 public:
  RequestMemory(RequestBudget& budget, size_t allowance) : budget_(budget), allowance_(allowance) {}
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;
  ~RequestMemory() { budget_.Give(shared_); }

  // Counts `n` more bytes held; false, counting nothing, when they would
  // pass the allowance and the budget has not enough left.
  bool Take(size_t n);
  void Give(size_t n);
  size_t held() const { return held_; }

 private:
  // What of `held` bytes lies past the allowance.
  size_t Beyond(size_t held) const;

  RequestBudget& budget_;
  const size_t allowance_;
  size_t held_ = 0;
  size_t shared_ = 0;  // of what is held, taken from the budget
};

// Allocates from the heap what `memory` counts; an allocation it has no
// room for fails with std::length_error, which Beast's readers report as a
// buffer overflow.
template <class T>
class RequestAllocator {
 public:
  using value_type = T;
  explicit RequestAllocator(RequestMemory& memory) : memory_(&memory) {}
  template <class U>
  RequestAllocator(const RequestAllocator<U>& other) : memory_(other.memory()) {}

  T* allocate(size_t n) {
    if (!memory_->Take(n * sizeof(T))) throw std::length_error("request memory spent");
    try {
      return std::allocator<T>().allocate(n);
    } catch (const std::bad_alloc&) {
      memory_->Give(n * sizeof(T));
      throw;
    }
  }
  void deallocate(T* p, size_t n) {
    std::allocator<T>().deallocate(p, n);
    memory_->Give(n * sizeof(T));
  }
  RequestMemory* memory() const { return memory_; }

  template <class U>
  bool operator==(const RequestAllocator<U>& o) const {
    return memory_ == o.memory();
  }

 private:
  RequestMemory* memory_;
};

#endif  // ZORV_HTTP_REQUEST_MEMORY_H_
