// The two result sweeps a deck asks for: spatial profiles (every position of the X0..XMAX row at
// each profile time), then breakthrough curves (every time of the T0..TMAX row at each
// breakthrough position). Together they form the results table, row by row in this order.
#pragma once

#include <cstdint>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

// Last index of a row first, first + step, ...: (last - first) * (1 / step) + 0.5 formed in
// extended precision and truncated toward zero; a sum that is not finite or leaves the 32-bit
// range gives -2147483648 (and so no points).
std::int32_t last_index(double first, double last, double step);

// The j-th coordinate of a row, first + j * step, formed afresh in extended precision and rounded
// to double once.
double sweep_coordinate(double first, std::int64_t j, double step);

// One row of the results table: a profile (time fixed, positions first + j * step) or a
// breakthrough curve (position fixed, times first + j * step), j = 0 .. last.
struct SweepRow {
  bool is_profile = true;
  double fixed = 0;
  double first = 0;
  double step = 0;
  std::int32_t last = -1;

  double time(std::int64_t j) const {
    return is_profile ? fixed : sweep_coordinate(first, j, step);
  }
  double position(std::int64_t j) const {
    return is_profile ? sweep_coordinate(first, j, step) : fixed;
  }
  std::uint64_t points() const { return last < 0 ? 0 : static_cast<std::uint64_t>(last) + 1; }
};

// The rows of a results table, in table order; rows without points are left out.
struct SweepRequest {
  std::vector<SweepRow> rows;
};

SweepRequest sweep_request(const TransportInput& input);

// Number of output points the two requests of a deck ask for, of every member of its decay chain
// (each member has the deck's points).
std::uint64_t count_output_points(const TransportInput& input);

}  // namespace tavo
