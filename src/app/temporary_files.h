// What an interrupted program must not leave behind: the temporary files its runs are writing.
// SIGINT and SIGTERM remove them and end the program with status 130 or 143, so that an
// interrupted run leaves the earlier report and data file as they were and no partial file.
#pragma once

#include <string>

namespace tavo {

inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT
inline constexpr int kExitTerminated = 143;   // 128 + SIGTERM

// Marks a temporary file for removal should the program be interrupted while the registration
// lives. Register once the file is certainly this run's own, end the registration after renaming
// or removing it. When too many files are registered at once, or the path is very long, the file is
// simply not registered: an interruption may then leave it behind, and the next run writing the
// same target reuses it.
class TemporaryFileRegistration {
 public:
  explicit TemporaryFileRegistration(const std::string& path);
  ~TemporaryFileRegistration();
  TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
  TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

 private:
  int slot_ = -1;
};

// Installs the SIGINT and SIGTERM handlers that remove the registered files and end the program,
// except for a signal the program was started with ignored (as a background job is). Also
// ignores SIGXFSZ, so that a file size limit fails the write as a full disk would instead of
// killing the program.
void install_interrupt_cleanup();

}  // namespace tavo
