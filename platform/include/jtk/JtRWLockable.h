// Reader/writer lock that a thread may take again while it holds it.
//   lockRead(true) / lockRead(false)    take / give back one read hold
//   lockWrite(true) / lockWrite(false)  take / give back one write hold
// A thread that holds the write lock may also take read holds and more write holds.
// A thread that holds read holds may take more read holds; asking for the write lock
// then waits until it is the only reader (two readers both upgrading deadlock, as
// with any upgradeable lock: don't).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Jt {

class RWLockable {
public:
  RWLockable() = default;
  RWLockable(const RWLockable&) {}  // a copy starts unlocked
  RWLockable& operator=(const RWLockable&) { return *this; }
  virtual ~RWLockable() = default;

  void lockRead(bool lock) const;
  void lockWrite(bool lock) const;
  bool isWriteLocked() const;
  // Holds of the calling thread (tests and debug checks).
  int readHoldsOfThisThread() const;
  int writeHoldsOfThisThread() const;
  bool isLockedByThisThread() const { return readHoldsOfThisThread() + writeHoldsOfThisThread() > 0; }

private:
  struct ReaderHold {
    std::thread::id thread;
    int count;
  };
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::thread::id writer_{};
  mutable int writeDepth_ = 0;
  mutable std::vector<ReaderHold> readers_;
  mutable int totalReads_ = 0;
};

}  // namespace Jt
