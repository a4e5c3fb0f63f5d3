// The inflow concentration as a step function of time, built from the deck's observations: each
// observation holds from halfway after the previous one, the first from its own time, the last
// for ever. Stored as one step per observation: its start time and concentration increment.
#pragma once

#include <span>
#include <vector>

namespace tavo {

struct InflowStep {
  double TSTEP = 0;   // start time of the step and of its histogram interval
  double DCSTEP = 0;  // concentration increment; the running sum up to this step is CHIST
  double CHIST = 0;   // the observed concentration that holds over the step's interval
};

struct InflowHistogram {
  std::vector<InflowStep> steps;  // deck order; empty means no inflow at all
};

// One step per observation pair (THIST(i), CHIST(i)), in deck order: equal or decreasing times
// are kept as they come. Pairs beyond the shorter list are ignored.
InflowHistogram build_inflow_histogram(std::span<const double> THIST,
                                       std::span<const double> CHIST);

}  // namespace tavo
