// Gate: holds the tasks that pass it while it is closed and lets them all go on open(), so a
// test can stop an operation at a known point and wait on waiting() instead of on time.  A task
// dropped while it waits leaves the queue.
#pragma once

#include <coroutine>
#include <list>

namespace velmora::test {

class Gate {
 public:
  class Awaiter {
   public:
    explicit Awaiter(Gate& gate) : gate_(gate) {}
    Awaiter(Awaiter&& o) noexcept : gate_(o.gate_) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter() {
      if (queued_) gate_.waiters_.remove(this);
    }
    bool await_ready() const noexcept { return gate_.open_; }
    void await_suspend(std::coroutine_handle<> h) {
      handle_ = h;
      queued_ = true;
      gate_.waiters_.push_back(this);
    }
    void await_resume() const noexcept {}

   private:
    friend class Gate;
    Gate& gate_;
    std::coroutine_handle<> handle_;
    bool queued_ = false;
  };

  explicit Gate(bool open = true) : open_(open) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // co_await gate.pass();
  Awaiter pass() { return Awaiter(*this); }
  void close() { open_ = false; }
  // Resumes every waiting task, in arrival order, before it returns.
  void open() {
    open_ = true;
    while (!waiters_.empty()) {
      Awaiter* next = waiters_.front();
      waiters_.pop_front();
      next->queued_ = false;
      next->handle_.resume();
    }
  }
  bool isOpen() const { return open_; }
  size_t waiting() const { return waiters_.size(); }

 private:
  bool open_;
  std::list<Awaiter*> waiters_;
};

}  // namespace velmora::test
