// The one parallel loop: every index once, on the threads asked for, the first failure reported
// after every thread has ended; and the one policy for sharing threads between tasks.
#include "solve/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavo {
namespace {

TEST(ParallelFor, CallsEveryIndexOnceWithTheWorkerThatTookIt) {
  for (const unsigned workers : {1u, 3u, 8u}) {
    constexpr std::size_t kCount = 1000;
    std::vector<std::atomic<int>> calls(kCount);
    std::vector<std::atomic<int>> by_worker(workers);
    parallel_for(kCount, {workers}, [&](unsigned worker, std::size_t i) {
      ++calls[i];
      ++by_worker.at(worker);
    });
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(calls[i], 1) << i;
    int total = 0;
    for (const auto& count : by_worker) total += count;
    EXPECT_EQ(total, static_cast<int>(kCount));
  }
  // No index, no call; a worker count of 0 means this thread.
  parallel_for(0, {4}, [](unsigned, std::size_t) { FAIL(); });
  int calls = 0;
  parallel_for(3, {0}, [&](unsigned worker, std::size_t) { calls += worker == 0 ? 1 : 100; });
  EXPECT_EQ(calls, 3);
}

TEST(ParallelFor, FirstFailureStopsTheHandingOutAndIsRethrownOnce) {
  // The other threads go on until the failure is caught, and a first throw in a process can take
  // milliseconds (the unwinder's tables are read then); bodies that take a while keep that window
  // to a few calls, while a loop that went on handing out would make all ten thousand.
  std::atomic<std::size_t> calls{0};
  EXPECT_THROW(parallel_for(10'000, {3},
                            [&](unsigned, std::size_t i) {
                              ++calls;
                              if (i == 10) throw std::runtime_error("index 10");
                              std::this_thread::sleep_for(std::chrono::microseconds(200));
                            }),
               std::runtime_error);
  EXPECT_LT(calls.load(), 1'000u);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> done{0};
  parallel_for(100'000, {2, &stop}, [&](unsigned, std::size_t) {
    if (++done == 5) stop = true;
  });
  EXPECT_LT(done.load(), 10u);
}

TEST(ParallelFor, ThreadsAreSharedBetweenTasksAndTheThreadsEachMayUse) {
  const struct {
    unsigned threads;
    std::size_t tasks;
    unsigned at_once_asked;
    ThreadShare expected;
  } cases[] = {
      {8, 100, 0, {8, 1}},  // many tasks: one thread each
      {8, 3, 0, {3, 2}},    // few tasks: the threads left over are shared among them
      {8, 1, 0, {1, 8}},    // one task: every thread
      {2, 0, 0, {1, 2}},    // no task: one at once, as a loop of nothing
      {2, 10, 4, {4, 1}},   // a user's count of tasks at once, even above the threads
      {2, 3, 8, {3, 1}},    // never more at once than there are tasks
      {0, 5, 0, {1, 1}},    // no thread counts as one
  };
  for (const auto& c : cases) {
    const ThreadShare share = share_threads(c.threads, c.tasks, c.at_once_asked);
    EXPECT_EQ(share.at_once, c.expected.at_once) << c.threads << " threads, " << c.tasks;
    EXPECT_EQ(share.per_task, c.expected.per_task) << c.threads << " threads, " << c.tasks;
  }
}

}  // namespace
}  // namespace tavo
