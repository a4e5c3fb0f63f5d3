// The one way tavo computes side by side: a parallel loop over independent tasks, and one policy
// for sharing the cores between tasks and the threads each task may use in turn. The engine's
// points, a fit's starts, a sweep's parameter sets and a batch's decks all go through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace tavo {

// The threads a computation asked to use `requested` threads may use: `requested`, or every
// hardware thread for 0 (at least one).
unsigned thread_count(unsigned requested);

// How `threads` threads are shared among `tasks` independent tasks that may each compute on
// several threads: one task at once per thread (or `at_once` tasks when it is not 0, as a user
// may ask), never more than there are tasks, and each of them an equal part of the threads, at
// least one. A task's numbers never depend on its share.
struct ThreadShare {
  unsigned at_once = 1;   // tasks side by side
  unsigned per_task = 1;  // threads each of them may use
};
ThreadShare share_threads(unsigned threads, std::size_t tasks, unsigned at_once = 0);

// What a loop does when the system refuses to start one of its threads.
enum class ThreadRefusal {
  fail,            // stop handing out work and throw the std::system_error
  run_with_fewer,  // the threads already running (this one at least) take over its share
};

struct ParallelOptions {
  unsigned workers = 1;  // threads, this one among them
  // When set (by another thread), no further index is handed out; the caller tells an unfinished
  // loop by its own means.
  const std::atomic<bool>* stop = nullptr;
  ThreadRefusal refusal = ThreadRefusal::fail;
};

// Calls body(worker, i) for every i in [0, count), on this thread and options.workers - 1 helper
// threads (no more than there are indices); `worker` numbers the threads from 0, this thread, so
// that a body may keep state per thread. Each thread takes the next index as soon as it is free,
// so indices start in order. Once a body throws, no further index is handed out, and the first
// exception is rethrown here after every thread has ended.
void parallel_for(std::size_t count, const ParallelOptions& options,
                  const std::function<void(unsigned worker, std::size_t i)>& body);

}  // namespace tavo
