// The inflow concentration as a step function of time, built from the deck's observations: each
// observation holds from halfway after the previous one, the first from its own time, the last
// for ever. Stored as step start times and concentration increments, one step per observation.
#pragma once

#include <cstdint>
#include <vector>

#include "deck/transport_input.h"

namespace tavo {

struct InflowHistogram {
  std::int32_t count = 0;    // NHIST; zero or negative means no steps
  double INFLOW_FLAG = 0;    // 1.0 selects the flux inflow condition
  std::vector<double> TSTEP;   // max(count, 0) step start times, deck order
  std::vector<double> DCSTEP;  // concentration increments; their running sum is CHIST
};

InflowHistogram build_inflow_histogram(const TransportInput& input, double inflow_flag);

}  // namespace tavo
