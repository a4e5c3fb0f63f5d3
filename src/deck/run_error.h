// The one error type a run can end with: which file, which deck line (0 when none applies) and
// what was wrong. The driver prints it once and ends the run with status 4.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavo {

struct RunError {
  std::string file;
  int line = 0;
  std::string problem;
};

// "tavo: run1.inp, line 14: \"1.5m\" is not a number" or "tavo: run1.out: cannot write: ...".
// Always one line of printable characters, whatever bytes the file name or problem hold.
std::string format_diagnostic(const RunError& error);

// `text` with every byte that is not printable ASCII escaped: NUL as "\0", others as "\x1b", so
// that bytes from a deck or a file name can neither cut a message short nor reach a terminal as
// control sequences. Printable text comes back unchanged.
std::string printable_text(std::string_view text);

// Quoted values in messages show at most this many characters.
inline constexpr std::size_t kQuotedChars = 64;

// `text` in double quotes for a message: cut after kQuotedChars characters (ending in "...")
// and made printable, so that a value from a file or a command line of any length or bytes
// stays a short part of one line.
std::string quoted_text(std::string_view text);
// The same without the quotes.
std::string shortened_text(std::string_view text);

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
