#pragma once
// The one concurrency kit of the program. Everything that runs on more than one thread
// goes through here:
//   parallel_for     one piece of work split over a few threads, joined before it returns
//                    (ThreadTeam: the same on threads kept for many rounds);
//   OrderedPipeline  items transformed on several threads, finished one at a time in order;
//   JobThreads       a few threads running queued jobs in order, drained when it ends;
//   BackgroundRuns   threads that outlive the call that started them, each with a stop
//                    request, owned so that the end of the program stops them in a known
//                    order (background() is the program's owner);
//   FileWriteGuard   held across a file write that the end of the program must not cut off.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// ---- parallel_for ------------------------------------------------------------------

// At most `wanted` threads, no more than the machine has cores (and 16), at least one.
std::size_t thread_budget(std::size_t wanted);

// Calls fn(k) for every k in [0, count) on up to `threads` threads, this one among them,
// and returns once every call has returned. The first exception thrown by a call is
// rethrown here after the others have stopped; the calls not yet begun are skipped.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& fn);

// parallel_for many times over on the same threads, for work that comes in many rounds (a
// large file parsed piece by piece): its threads start once, not in every round. The
// calling thread is one of the team. Used from one thread at a time.
class ThreadTeam {
 public:
  // Up to `threads` in all, the caller among them (fewer when no more can be had).
  explicit ThreadTeam(std::size_t threads);
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;
  ~ThreadTeam();
  // As parallel_for, on the team.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn);
  std::size_t size() const { return helpers_.size() + 1; }

 private:
  void work();
  void help();

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(std::size_t)>* fn_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::size_t round_ = 0;  // counts the rounds begun
  std::size_t busy_ = 0;   // helpers still in this round
  bool closed_ = false;
  std::vector<std::thread> helpers_;
};

// ---- the ordered pipeline -----------------------------------------------------------

// Items pushed by one thread are transformed on `workers` threads at once and handed to
// `finish` one at a time, in the order they were pushed, on a thread of its own. At
// most `in_flight` items are held: a slow finish holds back the pusher instead of
// filling memory. An item whose transform throws is left out; an exception from finish
// is dropped. A thread is woken only when it waits for what has just come, and a worker
// only when the workers awake have more waiting than themselves: a wake-up costs as much
// as a small item, and one that comes in while a worker is busy is taken by it next.
template <class In, class Out>
class OrderedPipeline {
 public:
  OrderedPipeline(std::size_t workers, std::size_t in_flight, std::function<Out(In&&)> transform,
                  std::function<void(Out&&)> finish_one)
      : transform_(std::move(transform)), finish_(std::move(finish_one)), slots_(in_flight ? in_flight : 1) {
    try {
      finisher_ = std::thread([this] { finish_in_order(); });
      for (std::size_t k = 0; k < (workers ? workers : 1); ++k) workers_.emplace_back([this] { transform_items(); });
    } catch (...) {
      finish();
      throw;
    }
  }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  ~OrderedPipeline() { finish(); }

  void push(In&& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pushed_ - finished_ >= slots_.size()) {
      pusher_waits_ = true;
      room_.wait(lock, [this] { return pushed_ - finished_ < slots_.size(); });
      pusher_waits_ = false;
    }
    todo_.emplace_back(pushed_++, std::move(item));
    // A worker woken and not yet up counts as awake; with nothing left waiting no
    // worker sleeps, since every worker looks for more before it does.
    const std::size_t asleep = idle_workers_ - wakes_;
    const std::size_t awake = workers_.size() - asleep;
    if (asleep > 0 && todo_.size() > awake) {
      ++wakes_;
      work_.notify_one();
    }
  }

  // Waits until every pushed item has been finished, then ends the threads.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
    if (finisher_.joinable()) finisher_.join();
  }

 private:
  struct Slot {
    bool filled = false;
    std::optional<Out> value;  // empty when the transform threw
  };

  void transform_items() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (todo_.empty()) {
        if (closed_) return;
        ++idle_workers_;
        work_.wait(lock, [this] { return closed_ || wakes_ > 0; });
        if (wakes_ > 0) --wakes_;
        --idle_workers_;
        continue;
      }
      std::pair<std::size_t, In> item = std::move(todo_.front());
      todo_.pop_front();
      lock.unlock();
      std::optional<Out> out;
      try {
        out.emplace(transform_(std::move(item.second)));
      } catch (...) {
        // The item is left out (see above); its slot is still filled, so the order goes on.
      }
      lock.lock();
      Slot& slot = slots_[item.first % slots_.size()];
      slot.value = std::move(out);
      slot.filled = true;
      if (finisher_waits_ && item.first == finished_) ready_.notify_one();
    }
  }

  void finish_in_order() {
    std::vector<std::optional<Out>> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Every item that is ready in order, in one go.
      for (std::size_t k = finished_ + batch.size(); k < pushed_; ++k) {
        Slot& slot = slots_[k % slots_.size()];
        if (!slot.filled) break;
        batch.push_back(std::move(slot.value));
        slot = Slot{};
      }
      if (batch.empty()) {
        if (closed_ && finished_ == pushed_) return;
        finisher_waits_ = true;
        ready_.wait(lock);
        finisher_waits_ = false;
        continue;
      }
      lock.unlock();
      for (std::optional<Out>& out : batch) {
        if (!out) continue;
        try {
          finish_(std::move(*out));
        } catch (...) {
          // Dropped (see above): the items after it are finished all the same.
        }
      }
      const std::size_t done = batch.size();
      batch.clear();
      lock.lock();
      finished_ += done;
      if (pusher_waits_) room_.notify_one();
    }
  }

  std::function<Out(In&&)> transform_;
  std::function<void(Out&&)> finish_;
  std::mutex mutex_;
  std::condition_variable work_, ready_, room_;
  std::deque<std::pair<std::size_t, In>> todo_;
  std::vector<Slot> slots_;  // by push number, modulo their count
  std::size_t pushed_ = 0, finished_ = 0;
  std::size_t idle_workers_ = 0;
  std::size_t wakes_ = 0;  // workers told to wake that have not yet
  bool finisher_waits_ = false, pusher_waits_ = false;
  bool closed_ = false;
  std::vector<std::thread> workers_;
  std::thread finisher_;
};

// ---- job threads --------------------------------------------------------------------

// A few threads that run the jobs handed to them, in the order they were handed in.
// The end of its scope runs what is left, then ends the threads.
class JobThreads {
 public:
  explicit JobThreads(std::size_t count);
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads();
  // Throws std::system_error when there is no thread to run it.
  void add(std::function<void()> job);

 private:
  void run();
  void stop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t wakes_ = 0;  // threads told to wake that have not yet
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// ---- background runs ----------------------------------------------------------------

// A run's stop request, set by its owner: the run looks at it between its steps.
class StopToken {
 public:
  StopToken() = default;  // never set
  bool stop_requested() const;
  // Waits up to `d` for the request; true when it came.
  bool wait_for(std::chrono::milliseconds d) const;

  struct State;

 private:
  friend class BackgroundRuns;
  std::shared_ptr<State> state_;
};

// What the end of the program does with a run still going once it has been asked to stop.
enum class AtExit {
  join,     // waits for it, however long it takes (a matching, which ends at its stop request)
  abandon,  // waits a little, then leaves it to the end of the process (a retrieval that may
            // wait for a server): the process then ends without running static destructors
};

// Threads that outlive the call that started them, each running one function once.
// Nothing is detached by hand: the owner ends them in a known order.
class BackgroundRuns {
 public:
  // A started run, to ask it alone to stop or wait for it.
  class Run {
   public:
    Run() = default;
    explicit operator bool() const { return state_ != nullptr; }
    void request_stop() const;
    // Waits up to `d` for the run to end; true when it has (or there is none).
    bool wait_for(std::chrono::milliseconds d) const;
    bool running() const;

   private:
    friend class BackgroundRuns;
    std::shared_ptr<StopToken::State> state_;
  };

  BackgroundRuns() = default;
  BackgroundRuns(const BackgroundRuns&) = delete;
  BackgroundRuns& operator=(const BackgroundRuns&) = delete;
  // shut_down(), with a grace of a few seconds.
  ~BackgroundRuns();

  // Starts fn(stop) on a thread of its own. An empty Run, fn not run, once shut_down has
  // begun or when no thread can be had. An exception out of fn is written to the console.
  Run start(AtExit at_exit, std::function<void(const StopToken&)> fn);
  // Runs not yet ended.
  std::size_t running() const;

  // The end: refuses new runs, asks every run to stop, waits for the `join` runs and,
  // until `grace` has passed, for the others. True when every run has ended (all
  // threads joined); a run still going is left to the end of the process.
  bool shut_down(std::chrono::milliseconds grace);

 private:
  struct Entry;
  void reap_locked();
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> runs_;
  bool closed_ = false;
};

// The program's owner of background runs (retrieval, retention, matching, the freeing
// of large lists). main() shuts it down after the event loop, before anything it uses goes.
BackgroundRuns& background();

// Destroys a large value (a list of rows: tens of megabytes of bodies) on a background
// run, so that the UI thread does not wait for the memory to be freed.
template <class T>
void destroy_in_background(T&& value) {
  auto box = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
  if (!background().start(AtExit::join, [box](const StopToken&) mutable { box.reset(); })) box.reset();
}

// ---- file writes the end of the program lets finish ----------------------------------

// Held from the first byte of a file write to its last (a classification file's new copy
// and its rename, a saved message). Once the end of the program has closed file writes,
// taking one throws std::runtime_error: a run left going then writes nothing more.
class FileWriteGuard {
 public:
  FileWriteGuard();
  // One more hold for a write that belongs to one already held (its note, say): taken
  // even once the end has begun, since the end waits for the held one anyway.
  struct Beside {};
  explicit FileWriteGuard(Beside);
  ~FileWriteGuard();
  FileWriteGuard(FileWriteGuard&& other) noexcept : held_(other.held_) { other.held_ = false; }
  FileWriteGuard& operator=(FileWriteGuard&&) = delete;
  FileWriteGuard(const FileWriteGuard&) = delete;
  void release();

 private:
  bool held_ = false;
};

// The end of the program: waits for every guard held, then refuses new ones.
void close_file_writes();

}  // namespace platform
