/*
 * A background thread, started only when enabled, waits a second and then redraws text_ every 250
 * ms until stop. print and the drawing loop share mutex_, so a printed line first erases whatever
 * is drawn. shown_ holds the drawn width so that it can be erased.
 */
#include "app/progress_line.h"

#include <cstdio>
#include <utility>

namespace tavo {

ProgressLine::ProgressLine(bool enabled, Text text) : text_(std::move(text)) {
  if (enabled) thread_ = std::thread([this] { loop(); });
}

void ProgressLine::print(const std::string& line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard lock(mutex_);
  clear_locked();
}

void ProgressLine::loop() {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  // A job that stops within the first second never draws anything.
  if (wake_.wait_for(lock, 1s, [this] { return stopping_; })) return;
  while (!stopping_) {
    const std::string line = text_(std::chrono::steady_clock::now() - start);
    clear_locked();
    std::fprintf(stderr, "%s", line.c_str());
    std::fflush(stderr);
    shown_ = line.size();
    wake_.wait_for(lock, 250ms, [this] { return stopping_; });
  }
}

void ProgressLine::clear_locked() {
  if (shown_ == 0) return;
  // Blanks over the old text, then back to the start of the line for the next output.
  std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace tavo
