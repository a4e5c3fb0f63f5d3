// What an interrupted program must not leave behind: the temporary files its runs are writing.
// SIGINT and SIGTERM remove them and end the program with status 130 or 143, so that an
// interrupted run leaves the earlier report and data file as they were and no partial file.
#pragma once

#include <string>

namespace tavo {

inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT
inline constexpr int kExitTerminated = 143;   // 128 + SIGTERM

// The most decks, or threads, a program may run at once: far beyond any machine's cores, and few
// enough that every run's temporary files can be registered and no thread count exhausts memory.
inline constexpr unsigned kMaxThreads = 256;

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

// Holds SIGINT and SIGTERM off while it lives, so that the files of one result are renamed into
// place all or none: a signal that arrives meanwhile (on any thread) removes the temporary files
// and ends the program only once every hold has ended. Holds may overlap, on several threads.
// In a program without the handlers (the Python module) a hold does nothing.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// Installs the SIGINT and SIGTERM handlers that remove the registered files and end the program,
// except for a signal the program was started with ignored (as a background job is). Also
// ignores SIGXFSZ, so that a file size limit fails the write as a full disk would instead of
// killing the program.
void install_interrupt_cleanup();

}  // namespace tavo
