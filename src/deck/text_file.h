// Reading a whole input file (a deck, an observations table) as a run reads it: a failure is a
// RunFailure naming the file and what the system said.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "deck/run_error.h"

namespace tavo {

// The whole of the file at `path`. A file larger than `max_bytes`, or a device that never ends,
// is refused before it takes the memory, with the problem `too_large(size)` names (size is the
// file's size when known beforehand, else 0).
std::string read_text_file(const std::string& path,
                           std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                           const std::function<std::string(std::uint64_t)>& too_large = {});

}  // namespace tavo
