#include "model/inflow_histogram.h"

#include <algorithm>
#include <cstddef>

namespace tavo {

InflowHistogram build_inflow_histogram(const TransportInput& input, double inflow_flag) {
  InflowHistogram h;
  h.count = input.NHIST;
  h.INFLOW_FLAG = inflow_flag;
  // TransportInput holds max(NHIST, 0) observations; never read past what it actually holds.
  const std::size_t wanted = static_cast<std::size_t>(std::max<std::int32_t>(input.NHIST, 0));
  const std::size_t n = std::min({wanted, input.THIST.size(), input.CHIST.size()});
  h.TSTEP.resize(n);
  h.DCSTEP.resize(n);
  // Observations are taken in deck order: equal or decreasing times are kept as they come.
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0) {
      h.TSTEP[i] = input.THIST[i];
      h.DCSTEP[i] = input.CHIST[i];
    } else {
      h.TSTEP[i] = (input.THIST[i - 1] + input.THIST[i]) * 0.5;
      h.DCSTEP[i] = input.CHIST[i] - input.CHIST[i - 1];
    }
  }
  return h;
}

}  // namespace tavo
