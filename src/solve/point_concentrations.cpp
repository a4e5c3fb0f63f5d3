/*
 * Computes mobile and immobile concentrations at points by numerically inverting their Laplace
 * transforms. concentration_at runs one full inversion per point and region, evaluating the
 * transform afresh for every term. For many points that share a time, prepare_time caches what
 * depends only on that time: the inversion setting, the Laplace variables for k = 0 .. 2M, and the
 * modes at those variables. PointBatch then turns each position into a pair of lanes, one per
 * region, and inverts the lanes side by side when it flushes. A PreparedTime must be prepared
 * before add, and Cm and Cim are only set after flush.
 */
#include "solve/point_concentrations.h"

#include <array>
#include <cstddef>
#include <span>

#include "laplace/modes_lanes.h"

namespace tavo {

namespace {

// Transform values are only ever asked for at k = 0 .. 2M, with M at most kMaxInversionTerms.
std::size_t slot(std::int32_t k) {
  return static_cast<std::size_t>(k);
}

std::size_t value_count(const InversionSetting& s) {
  // M is clamped to [0, kMaxInversionTerms] so that the count fits the fixed array in
  // prepare_time; for example, M = 5 gives 11 values.
  const std::int32_t M = std::min(std::max(s.M, 0), kMaxInversionTerms);
  return slot(2 * M + 1);
}

}  // namespace

InversionResult concentration_at(const TransportProblem& problem, double t, double x, Region region,
                                 const InversionOptions& options) {
  const InversionSetting s = inversion_setting(t, options);
  return invert_laplace(s.T, s.gamma, s.M, t, [&](std::int32_t, Complex p) {
    return laplace_concentration(problem, p, t, x, region);
  });
}

void prepare_time(PreparedTime& prepared, const TransportProblem& problem, double t,
                  const InversionOptions& options, LaneArithmetic arithmetic) {
  prepared.t = t;
  prepared.setting = inversion_setting(t, options);
  prepared.inversion = inversion_time(prepared.setting, t);
  const std::size_t count = value_count(prepared.setting);
  // The modes vector only grows, so a reused PreparedTime keeps its storage, and only its first
  // count entries are current.
  if (prepared.modes.size() < count) prepared.modes.resize(count);
  inflow_delays(prepared.delays, problem, prepared.setting.gamma);
  std::array<Complex, 2 * kMaxInversionTerms + 1> p;
  for (std::size_t k = 0; k < count; ++k) {
    p[k] = laplace_variable(prepared.setting.gamma, prepared.inversion.W,
                            static_cast<std::int32_t>(k));
  }
  laplace_modes_lanes(problem, prepared.delays, std::span(p).first(count), t,
                      std::span(prepared.modes).first(count), arithmetic);
}

PointBatch::PointBatch(std::int32_t M, LaneArithmetic arithmetic) : arithmetic_(arithmetic) {
  lanes_.M = M;
}

void PointBatch::add(const PreparedTime& time, double x, double& Cm, double& Cim) {
  // Each point needs two lanes. When fewer than two are free, the pending lanes are inverted
  // first, so a point's pair never spans two flushes.
  if (lanes_.count + 2 > kInversionLanes) flush();
  const std::size_t mobile = lanes_.add_lane(time.inversion);
  const std::size_t immobile = lanes_.add_lane(time.inversion);
  // Results are written through these pointers at flush, so Cm and Cim must stay alive until then.
  targets_[mobile] = &Cm;
  targets_[immobile] = &Cim;
  // This reads 2M + 1 modes of `time`, using the batch's M, so `time` must hold at least that
  // many.
  const std::int32_t count = 2 * lanes_.M + 1;
  for (std::int32_t k = 0; k < count; ++k) {
    const RegionPair v = transformed_at(time.modes[slot(k)], x);
    lanes_.set_value(mobile, k, v.mobile);
    lanes_.set_value(immobile, k, v.immobile);
  }
}

void PointBatch::flush() {
  if (lanes_.count == 0) return;
  std::array<double, kInversionLanes> values;
  invert_lanes(lanes_, values, arithmetic_);
  for (std::size_t lane = 0; lane < lanes_.count; ++lane) *targets_[lane] = values[lane];
  // Resetting the count makes the next add start again at lane 0.
  lanes_.count = 0;
}

}  // namespace tavo
