// The result sweeps: spatial profiles (every position of the X0..XMAX row at each profile time),
// then breakthrough curves (every time of the T0..TMAX row at each breakthrough position), written
// as one table to the report and, line for line, to the data file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "laplace/transformed_concentration.h"
#include "deck/transport_input.h"

namespace tavo {

// Last index of a row first, first + step, ...: (last - first) * (1 / step) + 0.5 formed in
// extended precision and truncated toward zero; a sum that is not finite or leaves the 32-bit
// range gives -2147483648 (and so no points).
std::int32_t last_index(double first, double last, double step);

// The j-th coordinate of a row, first + j * step, formed afresh in extended precision and rounded
// to double once.
double sweep_coordinate(double first, std::int64_t j, double step);

// Where result lines go: the sweeps append to the two buffers and call `drain` whenever they have
// grown large, so that memory stays bounded however many points a deck asks for. Once the sweeps
// return, the caller drains what is left.
struct ResultStream {
  std::string report;
  std::string data;
  std::function<void(ResultStream&)> drain;
};

// Counters a progress display may read while runs are going on.
struct RunProgress {
  std::atomic<std::uint64_t> points_total{0};  // grows as each deck's requests become known
  std::atomic<std::uint64_t> points_done{0};
  std::atomic<std::size_t> decks_read{0};  // decks whose requests are counted in points_total
};

struct SweepOptions {
  bool reference_engine = false;  // one point at a time, 30 transform evaluations per point
  unsigned threads = 0;           // fast engine: 0 means every hardware thread
  RunProgress* progress = nullptr;
};

// Number of output points the two requests of a deck ask for.
std::uint64_t count_output_points(const TransportInput& input);

// Writes the results header and every result line, in the order the sweeps define.
void run_result_sweeps(const TransportInput& input, const TransportProblem& problem,
                       ResultStream& out, const SweepOptions& options = {});

}  // namespace tavo
