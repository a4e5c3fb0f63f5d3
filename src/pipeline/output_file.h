// A file a run writes (report, data file, CSV, fit results) so that an earlier file is never lost:
// the bytes go to a temporary file beside the target, which commit() renames into place once the
// run has succeeded. A run that fails or is interrupted before committing leaves the earlier file
// byte for byte. A target that is not a regular file (a terminal, /dev/null, a FIFO, a symlink
// to one) cannot be replaced and is written straight, as it stands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "deck/run_error.h"
#include "pipeline/temporary_files.h"

namespace tavo {

class OutputFile {
 public:
  // Creates the temporary file beside `path` (beside the file a symlink names), or opens a target
  // that is not a regular file. Fails when the target exists but may not be written, when no
  // file can be created beside it, or when another run is writing the same target. Throws
  // RunFailure.
  explicit OutputFile(std::string path);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`. Throws RunFailure.
  void write(std::string_view bytes);

  // Makes the written bytes the target's contents: flushes them to the device and renames the
  // temporary file over the target, which keeps its permissions. A file nothing was written to
  // replaces the target with an empty file. Throws RunFailure; the target is then unchanged.
  // The files of one result are committed together, with commit_together.
  void commit();

  // The two halves of commit(): flush() puts the bytes on the device (closes a target written
  // straight) and may fail; replace() renames the flushed temporary file over the target.
  void flush();
  void replace();

  // Bytes free for this file on its file system; nothing for a target written straight, which
  // need not be a file on a disk.
  std::optional<std::uint64_t> free_bytes() const;
  // Identifies the file system of the file, to tell whether two files share their free space.
  std::uint64_t device() const;

  const std::string& path() const { return path_; }
  // Empty when the target is written straight.
  const std::string& temporary_path() const { return temporary_; }

 private:
  void open_temporary();
  [[noreturn]] void fail(const char* what, int error_number) const;

  std::string path_;      // the target as named
  std::string replaced_;  // the file the rename replaces: the target with symlinks resolved
  std::string temporary_;
  std::optional<TemporaryFileRegistration> registration_;
  int fd_ = -1;
  bool committed_ = false;
  bool flushed_ = false;
};

// Creates the output directory `dir` with its parents when missing (nothing for an empty name);
// the failure names the directory and the system's reason ("Read-only file system").
std::optional<RunError> make_output_dir(const std::string& dir);

// Commits the files of one result (a run's report, data file and tables; a fit's four files) as
// a set: every file is flushed first, and only when all have been are they renamed into place,
// in the order given, with SIGINT and SIGTERM held off until the last rename. A failure before
// the renames leaves every target as it was. Name a file before those that refer to it (the data
// file before its report), so that a report is never newer than its data. Null entries are
// skipped. Throws RunFailure.
void commit_together(std::initializer_list<OutputFile*> files);
void commit_together(std::span<OutputFile* const> files);

}  // namespace tavo
