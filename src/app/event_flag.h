#pragma once
// A flag one thread sets and others test or wait for (set means stop).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace app {

class EventFlag {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
  }
  // True when the flag was set within the time.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, d, [this] { return set_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace app
