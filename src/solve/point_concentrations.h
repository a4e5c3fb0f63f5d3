// Concentrations at one time and position by inverting the transformed solution. Both regions
// of a point come from one set of transformed values: each immobile value is formed from its
// mobile value, so the results equal, bit for bit, one inversion per region.
//
// At one time the Laplace variables are the same for every position, and so is everything of the
// transformed solution that does not depend on x: prepare_time does that once per time (for all
// the positions of a profile, or for all breakthrough curves at that time), and each position
// then costs only its exponentials and the inversions, which PointBatch runs side by side.
#pragma once

#include <array>
#include <vector>

#include "inversion/inversion_lanes.h"
#include "inversion/laplace_inversion.h"
#include "laplace/transformed_concentration.h"
#include "model/transport_problem.h"

namespace tavo {

// The selected region's concentration at time t > 0 and position x, one inversion of
// laplace_concentration.
InversionResult concentration_at(const TransportProblem& problem, double t, double x, Region region,
                                 const InversionOptions& options = {});

// Everything of the solution at time t > 0 that does not depend on the position: the modes at the
// 2M + 1 Laplace variables and the inversion's constants for that time.
struct PreparedTime {
  double t = 0;
  InversionSetting setting;
  InversionTime inversion;
  InflowDelays delays;              // shared by the p_k, whose real parts are all gamma
  std::vector<LaplaceModes> modes;  // at p_k, k = 0 .. 2M
};

// Prepares time t into `prepared`, whose storage is reused; the modes at the 2M + 1 Laplace
// variables side by side in vector lanes as `arithmetic` says (the same bits every way).
void prepare_time(PreparedTime& prepared, const TransportProblem& problem, double t,
                  const InversionOptions& options = {},
                  LaneArithmetic arithmetic = LaneArithmetic::best);

// Points at prepared times, inverted side by side: the two regions of a point take two lanes,
// neighbouring points the next ones. Each concentration has the bits concentration_at gives. All
// points of a batch share the term count M (1 .. kMaxInversionTerms).
class PointBatch {
 public:
  PointBatch(std::int32_t M, LaneArithmetic arithmetic);

  // The point at position x and the prepared time. Its concentrations are written to Cm and Cim
  // once the batch is full or flushed; `time` need not outlive this call.
  void add(const PreparedTime& time, double x, double& Cm, double& Cim);
  void flush();

 private:
  InversionLanes lanes_;
  std::array<double*, kInversionLanes> targets_{};
  LaneArithmetic arithmetic_;
};

}  // namespace tavo
