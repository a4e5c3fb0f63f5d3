#include "pipeline/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "deck/run_error.h"

namespace tavo {
namespace {

// Longest file name the temporary name may take (NAME_MAX on Linux file systems).
constexpr std::size_t kMaxNameBytes = 255;

// The temporary file of `target`: ".NAME.tavo-tmp" in the target's directory. The name is the
// same for every run, so a file left by a killed run is found and reused by the next run writing
// the target, and the lock on it tells two runs writing one target apart.
std::string temporary_name(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  constexpr std::string_view kSuffix = ".tavo-tmp";
  if (1 + name.size() + kSuffix.size() > kMaxNameBytes) {
    // A name near the limit is shortened; its hash keeps it apart from its neighbours.
    const std::size_t hash = std::hash<std::string>{}(name);
    name = name.substr(0, 200) + "-" + std::to_string(hash);
  }
  return directory + "." + name + std::string(kSuffix);
}

// The path the rename must replace: for a symlink, the file it finally names, so that the link
// stays a link. Falls back to the path itself.
std::string resolved_target(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat target {};
  const bool exists = ::stat(path_.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) fail("cannot open for writing", errno);
  struct stat link {};
  const bool dangling_link = !exists && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if ((exists && !S_ISREG(target.st_mode)) || dangling_link) {
    // A device, a FIFO or a socket cannot be replaced, and a dangling link creates what it names
    // when written: these are written straight, as they stand.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot open for writing", errno);
    return;
  }
  // An earlier file that may not be written is not replaced either.
  if (exists && ::access(path_.c_str(), W_OK) != 0) fail("cannot open for writing", errno);
  replaced_ = resolved_target(path_);
  temporary_ = temporary_name(replaced_);
  open_temporary();
  if (exists && ::fchmod(fd_, target.st_mode & 07777) != 0) {
    const int error_number = errno;
    ::unlink(temporary_.c_str());
    ::close(fd_);
    fd_ = -1;
    fail("cannot open for writing", error_number);
  }
}

void OutputFile::open_temporary() {
  // The lock is taken on the file the name holds after opening; a run that opened the name
  // just before another renamed it away would lock the renamed file, so the name is checked again
  // after locking.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
      const int error_number = errno;
      throw RunFailure(RunError{
          path_, 0,
          "cannot create the temporary file " + temporary_ + ": " + std::strerror(error_number)});
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd_);
      fd_ = -1;
      throw RunFailure(RunError{path_, 0, "another run is writing it (" + temporary_ + ")"});
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd_, &opened) == 0 && ::stat(temporary_.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      // A file left by a killed run is emptied and reused. Registered only now that it is ours:
      // an interruption must never remove the file of another run. Until here an interruption
      // leaves at most an empty file, which the next run reuses.
      if (::ftruncate(fd_, 0) == 0) {
        registration_.emplace(temporary_);
        return;
      }
      const int error_number = errno;
      ::unlink(temporary_.c_str());
      ::close(fd_);
      fd_ = -1;
      fail("cannot write", error_number);
    }
    ::close(fd_);
    fd_ = -1;
  }
  throw RunFailure(RunError{
      path_, 0, "cannot create the temporary file " + temporary_ + ": it keeps being replaced"});
}

OutputFile::~OutputFile() {
  if (!temporary_.empty() && !committed_ && fd_ >= 0) ::unlink(temporary_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail(const char* what, int error_number) const {
  throw RunFailure(RunError{path_, 0, std::string(what) + ": " + std::strerror(error_number)});
}

void OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void OutputFile::flush() {
  if (committed_ || flushed_ || fd_ < 0) return;
  if (temporary_.empty()) {
    const int fd = fd_;
    fd_ = -1;
    committed_ = true;
    if (::close(fd) != 0) fail("cannot close", errno);
    return;
  }
  // Flushed first: a rename that reached the disk before the bytes could otherwise leave an
  // empty file in place of the earlier one after a crash.
  if (::fsync(fd_) != 0) fail("cannot write", errno);
  flushed_ = true;
}

void OutputFile::replace() {
  if (committed_ || fd_ < 0) return;
  if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) fail("cannot replace", errno);
  committed_ = true;
  const int fd = fd_;
  fd_ = -1;
  ::close(fd);  // releases the lock; the bytes are already on the device
  registration_.reset();
}

void OutputFile::commit() {
  commit_together({this});
}

std::optional<RunError> make_output_dir(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return RunError{dir, 0, "cannot create the output directory: " + error.message()};
  }
  return std::nullopt;
}

void commit_together(std::initializer_list<OutputFile*> files) {
  commit_together(std::span<OutputFile* const>(files.begin(), files.size()));
}

void commit_together(std::span<OutputFile* const> files) {
  for (OutputFile* file : files) {
    if (file != nullptr) file->flush();
  }
  const InterruptHold hold;
  for (OutputFile* file : files) {
    if (file != nullptr) file->replace();
  }
}

std::optional<std::uint64_t> OutputFile::free_bytes() const {
  if (temporary_.empty() || fd_ < 0) return std::nullopt;
  struct statvfs info {};
  if (::fstatvfs(fd_, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::uint64_t OutputFile::device() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_dev);
}

}  // namespace tavo
