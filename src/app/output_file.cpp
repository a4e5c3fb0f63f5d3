#include "app/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "deck/run_error.h"

namespace tavo {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // No O_TRUNC: emptying waits for start_writing; 0666 is further narrowed by the process umask.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot open for writing", errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail(const char* what, int error_number) const {
  throw RunFailure(RunError{path_, 0, std::string(what) + ": " + std::strerror(error_number)});
}

void OutputFile::start_writing() {
  written_ = true;
  // Only a regular file can be cut; a device such as a terminal is simply written to.
  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail("cannot write", errno);
  if (S_ISREG(info.st_mode)) {
    if (::ftruncate(fd_, 0) != 0) fail("cannot empty", errno);
    if (::lseek(fd_, 0, SEEK_SET) < 0) fail("cannot write", errno);
  }
}

void OutputFile::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!written_) start_writing();
  while (!bytes.empty()) {
    // A short write is resumed: 10 bytes of which 4 are written leave 6 for the next round; an
    // interrupted call is retried.
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void OutputFile::make_empty() {
  if (!written_) start_writing();
}

void OutputFile::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before closing, so a close that fails and throws still leaves nothing for the
  // destructor.
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot close", errno);
}

}  // namespace tavo
