// A small pool of threads for the parallel hierarchy builds: run(n, f) calls
// f(i, slot) for every i in [0, n) on the pool's threads and the calling thread and
// returns when all calls are done. slot (0 .. threads - 1) names the thread, so a
// caller can keep scratch space per thread; the calling thread is slot 0. An
// exception leaving a call is kept, the remaining calls still run, and the
// exception of the lowest i is rethrown by run. One caller at a time.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Jt {
namespace detail {

class BBHierThreadPool {
public:
  explicit BBHierThreadPool(unsigned threads) {
    for (unsigned s = 1; s < threads; ++s) workers_.emplace_back([this, s] { loop(s); });
  }
  ~BBHierThreadPool() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  BBHierThreadPool(const BBHierThreadPool&) = delete;
  BBHierThreadPool& operator=(const BBHierThreadPool&) = delete;

  unsigned threads() const { return unsigned(workers_.size()) + 1; }

  template <class F>
  void run(unsigned n, F&& f) {
    if (n == 0) return;
    std::function<void(unsigned, unsigned)> job(std::forward<F>(f));
    uint64_t gen;
    {
      std::lock_guard<std::mutex> g(m_);
      job_ = &job;
      count_ = n;
      next_ = 0;
      pending_ = n;
      firstFailed_ = n;
      error_ = nullptr;
      gen = ++generation_;
    }
    wake_.notify_all();
    work(0, gen);
    std::unique_lock<std::mutex> lk(m_);
    done_.wait(lk, [this] { return pending_ == 0; });
    job_ = nullptr;
    if (error_) std::rethrow_exception(error_);
  }

private:
  void loop(unsigned slot) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(m_);
        wake_.wait(lk, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      work(slot, seen);
    }
  }
  // Takes calls of job generation gen until none is left. Calls are claimed under
  // the lock, so a thread that wakes late never takes one of a later job.
  void work(unsigned slot, uint64_t gen) {
    for (;;) {
      const std::function<void(unsigned, unsigned)>* job;
      unsigned i;
      {
        std::lock_guard<std::mutex> g(m_);
        if (generation_ != gen || job_ == nullptr || next_ >= count_) return;
        job = job_;
        i = next_++;
      }
      std::exception_ptr e;
      try {
        (*job)(i, slot);
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard<std::mutex> g(m_);
      if (e && i < firstFailed_) {
        firstFailed_ = i;
        error_ = e;
      }
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  uint64_t generation_ = 0;
  const std::function<void(unsigned, unsigned)>* job_ = nullptr;
  unsigned count_ = 0;
  unsigned next_ = 0;
  unsigned pending_ = 0;
  unsigned firstFailed_ = 0;
  std::exception_ptr error_;
};

}  // namespace detail
}  // namespace Jt
