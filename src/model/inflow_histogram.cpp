/*
 * Turns observation pairs into steps, as many as the shorter of the two lists.
 */
#include "model/inflow_histogram.h"

#include <algorithm>

namespace tavo {

InflowHistogram build_inflow_histogram(std::span<const double> THIST,
                                       std::span<const double> CHIST) {
  InflowHistogram h;
  const std::size_t n = std::min(THIST.size(), CHIST.size());
  h.steps.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    InflowStep& step = h.steps[i];
    step.CHIST = CHIST[i];
    if (i == 0) {
      step.TSTEP = THIST[i];
      step.DCSTEP = CHIST[i];
    } else {
      // Times 0 and 10 with concentrations 2 and 5 give +2 at 0 and +3 at 5.
      step.TSTEP = (THIST[i - 1] + THIST[i]) * 0.5;
      step.DCSTEP = CHIST[i] - CHIST[i - 1];
    }
  }
  return h;
}

}  // namespace tavo
