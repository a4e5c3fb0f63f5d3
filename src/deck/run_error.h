// The one error type a run can end with: which file, which deck line (0 when none applies) and
// what was wrong. The driver prints it once and ends the run with status 4.
#pragma once

#include <stdexcept>
#include <string>

namespace tavo {

struct RunError {
  std::string file;
  int line = 0;
  std::string problem;
};

// "tavo: run1.inp, line 14: \"1.5m\" is not a number" or "tavo: run1.out: cannot write: ...".
std::string format_diagnostic(const RunError& error);

// Thrown by file operations deep inside a run and caught once by the driver.
class RunFailure : public std::runtime_error {
 public:
  explicit RunFailure(RunError error)
      : std::runtime_error(format_diagnostic(error)), error_(std::move(error)) {}
  const RunError& error() const { return error_; }

 private:
  RunError error_;
};

}  // namespace tavo
