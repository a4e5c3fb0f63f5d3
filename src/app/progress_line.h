// One line on standard error that shows how far a long job has come: drawn once the job has taken
// about a second, redrawn four times a second, cleared at the end. Other lines printed through it
// do not tear it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavo {

class ProgressLine {
 public:
  // The line's text for the time elapsed since the start. Nothing is drawn when not `enabled`.
  using Text = std::function<std::string(std::chrono::steady_clock::duration elapsed)>;

  ProgressLine(bool enabled, Text text);
  ~ProgressLine() { stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Prints a line to standard error without tearing the progress line.
  void print(const std::string& line);

  // Stops drawing and clears the line.
  void stop();

 private:
  void loop();
  void clear_locked();

  Text text_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t shown_ = 0;
  std::thread thread_;
};

}  // namespace tavo
