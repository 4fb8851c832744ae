// Plain (non-recursive) mutex of the toolkit.
#pragma once

#include <mutex>

class JtMutex {
public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool tryLock() { return m_.try_lock(); }
  // For std::lock_guard and friends.
  bool try_lock() { return m_.try_lock(); }

private:
  std::mutex m_;
};
