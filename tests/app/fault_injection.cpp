// Faults for the tests of committed file sets, preloaded into the real program
// (LD_PRELOAD) and chosen by environment variables:
//   TAVO_FAULT_FULL=SUFFIX          writes and flushes of a file whose path ends in SUFFIX fail
//                                   as on a full disk (ENOSPC);
//   TAVO_FAULT_SIGNAL_AT_RENAME=N   SIGINT is raised right after the program's Nth rename.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool on_full_disk(int fd) {
  const char* suffix = std::getenv("TAVO_FAULT_FULL");
  if (suffix == nullptr || *suffix == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path);
  return length > 0 && std::string_view(path, static_cast<std::size_t>(length)).ends_with(suffix);
}

std::atomic<int> renames{0};

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  if (on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, bytes, count);
}

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  const char* at = std::getenv("TAVO_FAULT_SIGNAL_AT_RENAME");
  if (at != nullptr && ++renames == std::atoi(at)) ::raise(SIGINT);
  return result;
}
