#include <jtk/JtRWLockable.h>

#include <algorithm>
#include <cassert>

namespace Jt {

void RWLockable::lockRead(bool lock) const {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(m_);
  auto it = std::find_if(readers_.begin(), readers_.end(),
                         [&](const ReaderHold& h) { return h.thread == self; });
  if (lock) {
    if (writer_ != self) {
      // Readers never wait for a writer that is only waiting, so a thread that
      // already reads can always read again.
      cv_.wait(g, [&] { return writeDepth_ == 0; });
    }
    if (it != readers_.end()) {
      ++it->count;
    } else {
      readers_.push_back({self, 1});
    }
    ++totalReads_;
  } else {
    assert(it != readers_.end() && "lockRead(false) without a read hold");
    if (it == readers_.end()) return;
    if (--it->count == 0) readers_.erase(it);
    --totalReads_;
    if (totalReads_ == 0 || readers_.size() <= 1) cv_.notify_all();
  }
}

void RWLockable::lockWrite(bool lock) const {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(m_);
  if (lock) {
    if (writer_ == self) {
      ++writeDepth_;
      return;
    }
    cv_.wait(g, [&] {
      if (writeDepth_ != 0) return false;
      // Free of readers, or the only reader is this thread (upgrade).
      return readers_.empty() || (readers_.size() == 1 && readers_.front().thread == self);
    });
    writer_ = self;
    writeDepth_ = 1;
  } else {
    assert(writer_ == self && writeDepth_ > 0 && "lockWrite(false) without a write hold");
    if (writer_ != self || writeDepth_ == 0) return;
    if (--writeDepth_ == 0) {
      writer_ = std::thread::id{};
      cv_.notify_all();
    }
  }
}

bool RWLockable::isWriteLocked() const {
  std::lock_guard<std::mutex> g(m_);
  return writeDepth_ > 0;
}

int RWLockable::readHoldsOfThisThread() const {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(m_);
  for (const ReaderHold& h : readers_) {
    if (h.thread == self) return h.count;
  }
  return 0;
}

int RWLockable::writeHoldsOfThisThread() const {
  std::lock_guard<std::mutex> g(m_);
  return writer_ == std::this_thread::get_id() ? writeDepth_ : 0;
}

}  // namespace Jt
