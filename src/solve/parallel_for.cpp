#include "solve/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavo {

unsigned thread_count(unsigned requested) {
  return requested > 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

ThreadShare share_threads(unsigned threads, std::size_t tasks, unsigned at_once) {
  threads = std::max(1u, threads);
  const auto side_by_side = static_cast<unsigned>(
      std::min<std::size_t>(at_once > 0 ? at_once : threads, std::max<std::size_t>(1, tasks)));
  return ThreadShare{side_by_side, std::max(1u, threads / side_by_side)};
}

void parallel_for(std::size_t count, const ParallelOptions& options,
                  const std::function<void(unsigned worker, std::size_t i)>& body) {
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options.workers), count));
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  // Helpers wait until every thread asked for has been started or refused: a loop that fails
  // to start its threads does no work at all, instead of ending in the middle of some tasks
  // (which, with memory short, may be inside a library that cannot report it).
  std::atomic<bool> started{false};
  auto work = [&](unsigned worker) {
    started.wait(false);
    try {
      for (std::size_t i = next++; i < count && !stopped(); i = next++) body(worker, i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned w = 1; w < workers; ++w) {
      try {
        helpers.emplace_back(work, w);
      } catch (...) {  // no thread (std::system_error) or no memory for one
        if (options.refusal == ThreadRefusal::run_with_fewer) break;
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = count;
        break;
      }
    }
    started = true;
    started.notify_all();
    work(0);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavo
