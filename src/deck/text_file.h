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

// A size for people: "512 bytes", "256.0 MiB", "13.8 TiB".
std::string size_text(std::uint64_t bytes);

// The whole of a file of a `kind` ("deck", "data file") that may hold at most `max_bytes`; a
// larger one is refused with its size: "the deck is 286.1 MiB (300000000 bytes), larger than the
// 256.0 MiB a deck may have".
std::string read_limited_text_file(const std::string& path, std::uint64_t max_bytes,
                                   const std::string& kind);

}  // namespace tavo
