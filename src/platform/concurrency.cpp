#include "platform/concurrency.h"

#include <utility>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/console.h"

namespace platform {

std::size_t thread_budget(std::size_t wanted) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({wanted, cores, std::size_t{16}}));
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  threads = std::min(std::max<std::size_t>(threads, 1), count);
  if (threads == 1) {
    for (std::size_t k = 0; k < count; ++k) fn(k);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return;
      try {
        fn(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there share the work
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

ThreadTeam::ThreadTeam(std::size_t threads) {
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // the ones there share the work
    }
  }
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  start_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void ThreadTeam::work() {
  for (;;) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= count_) return;
    try {
      (*fn_)(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }
}

void ThreadTeam::help() {
  std::size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return closed_ || round_ != seen; });
    if (closed_) return;
    seen = round_;
    lock.unlock();
    work();
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

void ThreadTeam::parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  if (helpers_.empty() || count == 1) {
    for (std::size_t k = 0; k < count; ++k) fn(k);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = &fn;
    count_ = count;
    next_ = 0;
    failed_ = false;
    error_ = nullptr;
    busy_ = helpers_.size();
    ++round_;
  }
  start_.notify_all();
  work();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  fn_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

JobThreads::JobThreads(std::size_t count) {
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this] { run(); });
  } catch (...) {
    stop();
    throw;
  }
}

JobThreads::~JobThreads() { stop(); }

void JobThreads::add(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (threads_.empty()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  jobs_.push_back(std::move(job));
  // As in the pipeline: a thread is woken only when those awake have more waiting than
  // themselves; a thread told to wake and not yet up counts as awake.
  const std::size_t asleep = idle_ - wakes_;
  if (asleep > 0 && jobs_.size() > threads_.size() - asleep) {
    ++wakes_;
    ready_.notify_one();
  }
}

void JobThreads::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (closed_) return;
      ++idle_;
      ready_.wait(lock, [this] { return closed_ || wakes_ > 0; });
      if (wakes_ > 0) --wakes_;
      --idle_;
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; nothing may end the thread.
    }
    lock.lock();
  }
}

void JobThreads::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

// ---- background runs ----------------------------------------------------------------

struct StopToken::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool ended = false;
};

bool StopToken::stop_requested() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stop;
}

bool StopToken::wait_for(std::chrono::milliseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, d, [this] { return state_->stop; });
}

namespace {

void request_stop_of(StopToken::State& s) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.changed.notify_all();
}

bool wait_until_ended(StopToken::State& s, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_until(lock, until, [&s] { return s.ended; });
}

}  // namespace

void BackgroundRuns::Run::request_stop() const {
  if (state_) request_stop_of(*state_);
}

bool BackgroundRuns::Run::wait_for(std::chrono::milliseconds d) const {
  return !state_ || wait_until_ended(*state_, std::chrono::steady_clock::now() + d);
}

bool BackgroundRuns::Run::running() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->ended;
}

struct BackgroundRuns::Entry {
  AtExit at_exit;
  std::shared_ptr<StopToken::State> state;
  std::thread thread;
  bool ended() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->ended;
  }
};

BackgroundRuns::~BackgroundRuns() { shut_down(std::chrono::seconds(5)); }

void BackgroundRuns::reap_locked() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if ((*it)->ended()) {
      (*it)->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

BackgroundRuns::Run BackgroundRuns::start(AtExit at_exit, std::function<void(const StopToken&)> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return {};
  reap_locked();
  auto entry = std::make_unique<Entry>();
  entry->at_exit = at_exit;
  entry->state = std::make_shared<StopToken::State>();
  StopToken token;
  token.state_ = entry->state;
  // The thread holds its own state only, never the owner: a run left to the end of the
  // process touches nothing that goes before it.
  try {
    entry->thread = std::thread([token, fn = std::move(fn)] {
      try {
        fn(token);
      } catch (const std::exception& e) {
        console_line(std::string("[ERROR] ") + e.what());
      } catch (...) {
        console_line("[ERROR] unknown error in a background run");
      }
      {
        std::lock_guard<std::mutex> lock(token.state_->mutex);
        token.state_->ended = true;
      }
      token.state_->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return {};
  }
  Run run;
  run.state_ = entry->state;
  runs_.push_back(std::move(entry));
  return run;
}

std::size_t BackgroundRuns::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : runs_) n += !e->ended();
  return n;
}

bool BackgroundRuns::shut_down(std::chrono::milliseconds grace) {
  std::vector<std::unique_ptr<Entry>> runs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    runs.swap(runs_);
  }
  for (auto& e : runs) request_stop_of(*e->state);
  const auto until = std::chrono::steady_clock::now() + grace;
  for (auto& e : runs)
    if (e->at_exit == AtExit::join) e->thread.join();
  bool all_ended = true;
  for (auto& e : runs) {
    if (!e->thread.joinable()) continue;
    if (wait_until_ended(*e->state, until)) {
      e->thread.join();
    } else {
      all_ended = false;
      e->thread.detach();  // left to the end of the process, holding only its own state
    }
  }
  return all_ended;
}

BackgroundRuns& background() {
  // Never destroyed: it is shut down by main(), and a run left going may outlive main().
  static BackgroundRuns* runs = new BackgroundRuns;
  return *runs;
}

// ---- file writes ----------------------------------------------------------------------

namespace {

struct FileWrites {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t held = 0;
  bool closed = false;
};

FileWrites& file_writes() {
  static FileWrites* w = new FileWrites;  // never destroyed: writers may be left going at exit
  return *w;
}

}  // namespace

FileWriteGuard::FileWriteGuard() {
  FileWrites& w = file_writes();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.closed) throw std::runtime_error("プログラムの終了中のため書き込みません");
  ++w.held;
  held_ = true;
}

FileWriteGuard::FileWriteGuard(Beside) {
  FileWrites& w = file_writes();
  std::lock_guard<std::mutex> lock(w.mutex);
  ++w.held;
  held_ = true;
}

FileWriteGuard::~FileWriteGuard() { release(); }

void FileWriteGuard::release() {
  if (!held_) return;
  held_ = false;
  FileWrites& w = file_writes();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    --w.held;
  }
  w.idle.notify_all();
}

void close_file_writes() {
  FileWrites& w = file_writes();
  std::unique_lock<std::mutex> lock(w.mutex);
  w.closed = true;
  w.idle.wait(lock, [&w] { return w.held == 0; });
}

}  // namespace platform
