// AsyncMutex: one task at a time through a read-modify-write section, without threads.
// Waiters are served in arrival order; a waiter whose task is dropped leaves the queue.
#pragma once

#include <coroutine>
#include <list>
#include <utility>

namespace velmora {

class AsyncMutex {
 public:
  class Lock {
   public:
    explicit Lock(AsyncMutex* m) : mutex_(m) {}
    Lock(Lock&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Lock(const Lock&) = delete;
    ~Lock() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex& m) : mutex_(m) {}
    LockAwaiter(LockAwaiter&& o) noexcept : mutex_(o.mutex_) {}
    ~LockAwaiter() {
      if (queued_ && !granted_) mutex_.waiters_.remove(this);
    }
    bool await_ready() {
      if (mutex_.locked_) return false;
      mutex_.locked_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) {
      handle_ = h;
      queued_ = true;
      mutex_.waiters_.push_back(this);
    }
    Lock await_resume() { return Lock(&mutex_); }

   private:
    friend class AsyncMutex;
    AsyncMutex& mutex_;
    std::coroutine_handle<> handle_;
    bool queued_ = false;
    bool granted_ = false;
  };

  // auto lock = co_await mutex.lock();
  LockAwaiter lock() { return LockAwaiter(*this); }

 private:
  void unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    LockAwaiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted_ = true;
    next->handle_.resume();
  }

  bool locked_ = false;
  std::list<LockAwaiter*> waiters_;
};

}  // namespace velmora
