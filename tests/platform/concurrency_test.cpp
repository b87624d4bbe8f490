#include "platform/concurrency.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A pusher that alternates bursts with pauses, so that the workers both fall behind and
// run dry: every item still arrives, in order, and a throwing transform only drops its own.
TEST(OrderedPipeline, BurstsAndPausesFinishEveryItemInOrder) {
  struct Shape {
    std::size_t workers, in_flight;
    bool slow_finish;
  };
  for (const Shape shape : {Shape{1, 1, false}, Shape{4, 8, false}, Shape{6, 64, true}, Shape{3, 2, true}}) {
    SCOPED_TRACE(std::to_string(shape.workers) + " workers, " + std::to_string(shape.in_flight) + " in flight");
    std::vector<int> finished;
    std::atomic<int> transformed{0};
    {
      platform::OrderedPipeline<int, int> pipe(
          shape.workers, shape.in_flight,
          [&](int&& v) {
            if (v % 97 == 13) throw std::runtime_error("left out");
            if (v % 7 == 0) std::this_thread::sleep_for(50us);
            ++transformed;
            return v * 2;
          },
          [&](int&& v) {
            if (shape.slow_finish && v % 50 == 0) std::this_thread::sleep_for(100us);
            finished.push_back(v);
          });
      for (int v = 0; v < 3000; ++v) {
        pipe.push(int(v));
        if (v % 200 == 199) std::this_thread::sleep_for(2ms);  // the workers run dry
      }
      pipe.finish();
    }
    std::vector<int> expected;
    for (int v = 0; v < 3000; ++v)
      if (v % 97 != 13) expected.push_back(v * 2);
    EXPECT_EQ(finished, expected);
    EXPECT_EQ(transformed.load(), static_cast<int>(expected.size()));
  }
}

// Items pushed one at a time with a wait after each, so that every worker is asleep
// whenever one comes: none is left waiting for a wake-up that never comes.
TEST(OrderedPipeline, ItemsThatComeOneByOneAreEachFinishedBeforeTheNext) {
  std::atomic<int> done{0};
  platform::OrderedPipeline<int, int> pipe(
      4, 16, [](int&& v) { return v; }, [&](int&&) { ++done; });
  for (int v = 0; v < 50; ++v) {
    pipe.push(int(v));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (done.load() <= v && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
    ASSERT_EQ(done.load(), v + 1) << "item " << v << " was not finished";
  }
}

// Jobs handed in bursts and one by one: each runs, and the end of the scope waits for all.
TEST(JobThreads, EveryJobRunsWhetherHandedInBurstsOrOneByOne) {
  std::atomic<int> ran{0};
  {
    platform::JobThreads threads(4);
    for (int k = 0; k < 2000; ++k) {
      threads.add([&ran, k] {
        if (k % 11 == 0) std::this_thread::sleep_for(20us);
        ++ran;
      });
      if (k % 300 == 299) std::this_thread::sleep_for(1ms);
    }
    const auto drained = std::chrono::steady_clock::now() + 10s;
    while (ran.load() < 2000 && std::chrono::steady_clock::now() < drained) std::this_thread::sleep_for(100us);
    ASSERT_EQ(ran.load(), 2000);
    for (int k = 0; k < 20; ++k) {
      const int before = ran.load();
      threads.add([&ran] { ++ran; });
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (ran.load() <= before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
      ASSERT_GT(ran.load(), before) << "a job handed to sleeping threads did not run";
    }
  }
  EXPECT_EQ(ran.load(), 2020);
}

}  // namespace

namespace {

// Round after round on the same threads: every index of every round is called once, a
// round sees nothing of the one before, and a failure is rethrown once its round is over
// without ending the team.
TEST(ThreadTeam, EveryRoundCallsEachIndexOnceAndRethrowsItsFailure) {
  for (std::size_t threads : {1u, 2u, 5u}) {
    platform::ThreadTeam team(threads);
    EXPECT_GE(team.size(), 1u);
    for (std::size_t round = 0; round < 200; ++round) {
      const std::size_t count = round % 17;
      std::vector<std::atomic<int>> calls(count);
      team.parallel_for(count, [&](std::size_t k) { calls[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(calls[k].load(), 1) << threads << " " << round << " " << k;
    }
    std::atomic<int> after{0};
    EXPECT_THROW(team.parallel_for(50,
                                   [&](std::size_t k) {
                                     if (k == 3) throw std::runtime_error("part 3");
                                     after.fetch_add(1);
                                   }),
                 std::runtime_error);
    EXPECT_LT(after.load(), 50);
    std::atomic<int> again{0};
    team.parallel_for(10, [&](std::size_t) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 10);
  }
}

}  // namespace
