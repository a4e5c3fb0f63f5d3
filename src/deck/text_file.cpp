/*
 * Reads a whole file into a string with stdio, turning every open, size and read failure into a
 * RunFailure that names the path. The limited variant builds its too-large message from size_text,
 * which writes byte counts in binary units.
 */
#include "deck/text_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace tavo {

std::string read_text_file(const std::string& path, std::uint64_t max_bytes,
                           const std::function<std::string(std::uint64_t)>& too_large) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw RunFailure(RunError{path, 0, std::string("cannot open: ") + std::strerror(errno)});
  }
  // Closes the file before throwing, so neither refusal leaves it open; refuse never returns.
  const auto refuse = [&](std::uint64_t size) {
    std::fclose(file);
    throw RunFailure(RunError{path, 0, too_large ? too_large(size) : "the file is too large"});
  };
  struct stat info {};
  // The early check applies only to regular files whose fstat succeeds. Pipes and devices are
  // caught by the running total below instead, with size 0 because their size is not known.
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    refuse(static_cast<std::uint64_t>(info.st_size));
  }
  std::string text;
  char chunk[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Checked before appending, so the string never holds more than max_bytes.
    if (text.size() + count > max_bytes) refuse(0);
    text.append(chunk, count);
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it.
  const int error_number = errno;
  std::fclose(file);
  if (failed) {
    throw RunFailure(RunError{path, 0, std::string("cannot read: ") + std::strerror(error_number)});
  }
  return text;
}

std::string size_text(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at EiB, the last unit: the largest 64-bit count shows as "16.0 EiB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string read_limited_text_file(const std::string& path, std::uint64_t max_bytes,
                                   const std::string& kind) {
  const std::string limit = " larger than the " + size_text(max_bytes) + " a " + kind + " may have";
  return read_text_file(path, max_bytes, [&](std::uint64_t size) {
    // Size 0 comes from the streaming check, where the size is unknown, so only the limit is
    // named.
    if (size == 0) return "the " + kind + " is" + limit;
    return "the " + kind + " is " + size_text(size) + " (" + std::to_string(size) + " bytes)," +
           limit;
  });
}

}  // namespace tavo
