// A report or data file as a run uses it: created when missing, but an existing file keeps its
// contents until the run first writes to it, so a run that fails before writing loses nothing.
#pragma once

#include <string>
#include <string_view>

namespace tavo {

class OutputFile {
 public:
  // Opens or creates `path` for writing without truncating it. Throws RunFailure.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`; the first write of the run first empties the file. Throws RunFailure.
  void write(std::string_view bytes);

  // Empties the file if nothing has been written yet. Throws RunFailure.
  void make_empty();

  // Closes the file, reporting a failure that only shows at close. Throws RunFailure.
  void close();

  const std::string& path() const { return path_; }

 private:
  void start_writing();
  [[noreturn]] void fail(const char* what, int error_number) const;

  std::string path_;
  int fd_ = -1;
  bool written_ = false;
};

}  // namespace tavo
