#include "solve/chain_evaluation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "inversion/accurate_inversion.h"
#include "laplace/chain_transform.h"
#include "solve/accurate_evaluation.h"

namespace tavo {

namespace {

// Dispersion widths between the delay taken out of a travelling response and its earliest
// advection time (as for a single solute): the response there is below 1e-30 of its scale.
constexpr double kDelayWidths = 12.0;
constexpr double kResponseBeforeDelay = 1e-30;

// The delay that can be taken out of the modes travelling from the inlet to x, for members
// first .. last: a member is formed from its parent anywhere on the way, so the earliest arrival
// is the fastest member's advection time, less twelve of the widest dispersion width. 0 with a
// growth rate (a growing response may be large before it arrives).
struct Delay {
  double delay = 0, width = 0;
};

Delay travel_delay(const ChainProblem& chain, std::size_t first, std::size_t last, double x) {
  double advection = INFINITY, width = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const ModelParameters& m = chain.members[i].model;
    if (!(m.Q > 0) || !(x > 0) || first_growth_rate(m).name != nullptr) return {};
    const double am = m.THETA * m.PHI + m.RHOb * m.f * m.FM * m.KM;
    advection = std::min(advection, am * x / m.Q);
    width =
        std::max(width, std::sqrt(2.0 * m.THETA * m.PHI * m.D * am * am * x / (m.Q * m.Q * m.Q)));
  }
  const double delay = advection - kDelayWidths * width;
  if (!std::isfinite(delay) || !(delay > 0)) return {};
  return {delay, width};
}

struct Inverted {
  double Cm = 0, Cim = 0, Cm_error = 0, Cim_error = 0;
};

// Which groups of a cause's modes a series sums.
enum class Groups { kFromInlet, kStanding, kBoth };

// One cause's groups of modes inverted at time `since` > 0 with the delay `shift` taken out of
// them: the mobile and immobile series share the transform values. `bound` bounds the function
// (it sizes the estimate's discretisation and rounding terms); terms are added until the
// truncation estimate is below `target`.
Inverted invert_groups(const ChainProblem& chain, std::size_t member, ChainCause cause, double x,
                       Groups groups, double shift, double since, double bound, double target,
                       const AccurateInversionOptions& options) {
  const double s = since - shift;
  const InversionWindow window = ladder_window(s, options);
  const SeriesTime at = series_time(window, s);
  FourierPade mobile(window), immobile(window);
  InvertedValue cm, cim;
  for (std::int32_t k = 0; k <= 2 * options.max_terms; ++k) {
    const Complex p = window_variable(window, k);
    const ChainGroups v = chain_transform(chain, member, p, cause, x, shift, shift);
    switch (groups) {
      case Groups::kFromInlet:
        mobile.push(v.from_inlet.mobile, v.condition);
        immobile.push(v.from_inlet.immobile, v.condition);
        break;
      case Groups::kStanding:
        mobile.push(v.standing.mobile, v.condition);
        immobile.push(v.standing.immobile, v.condition);
        break;
      case Groups::kBoth:
        mobile.push(v.from_inlet.mobile + v.standing.mobile, v.condition);
        immobile.push(v.from_inlet.immobile + v.standing.immobile, v.condition);
        break;
    }
    if (k < 2 * options.min_terms || k % 2 != 0) continue;
    cm = mobile.evaluate(at, k, bound);
    cim = immobile.evaluate(at, k, bound);
    if (cm.truncation <= target && cim.truncation <= target) break;
  }
  return {cm.value, cim.value, cm.error, cim.error};
}

// The unit response of member `member` to `cause` at time `since` after it, at x. An inflow
// step's response comes from the inlet as a whole, so the delay is taken out of all of it; the
// sources' modes that come from the inlet (their inlet share) are delayed, their uniform mode and
// the outlet's are not.
Inverted unit_response(const ChainProblem& chain, std::size_t member, ChainCause cause, double x,
                       double since, double bound, double target,
                       const AccurateInversionOptions& options) {
  const bool sources = cause.inflow_member == ChainCause::kSources;
  const Delay d = travel_delay(chain, sources ? 0 : cause.inflow_member, member, x);
  Inverted out;
  if (d.delay > 0 && since <= d.delay) {
    // Nothing from the inlet has arrived: only its bound.
    out.Cm_error = out.Cim_error = kResponseBeforeDelay * bound;
  } else {
    const double shift = d.delay > 0 ? std::max(0.0, std::min(d.delay, since - d.width)) : 0.0;
    out = invert_groups(chain, member, cause, x, sources ? Groups::kFromInlet : Groups::kBoth,
                        shift, since, bound, target, options);
  }
  if (!sources) return out;
  const Inverted standing =
      invert_groups(chain, member, cause, x, Groups::kStanding, 0.0, since, bound, target, options);
  out.Cm += standing.Cm;
  out.Cim += standing.Cim;
  out.Cm_error += standing.Cm_error;
  out.Cim_error += standing.Cim_error;
  return out;
}

// The largest product of yields from any member up to `member`: a unit step of an ancestor's
// inflow forms at most that much of the member.
double largest_yield(const ChainProblem& chain, std::size_t member) {
  double yield = 1, largest = 1;
  for (std::size_t k = member; k > 0; --k) {
    yield *= chain.yields[k];
    largest = std::max(largest, yield);
  }
  return largest;
}

// A bound on member `member`'s concentrations: the scales of its ancestors and its own, times the
// largest product of yields on the way.
double chain_scale(const ChainProblem& chain, std::size_t member) {
  double scale = 0;
  for (std::size_t k = 0; k <= member; ++k) scale += concentration_scale(chain.members[k]);
  return scale * largest_yield(chain, member);
}

PointResult accurate_chain_point(const ChainProblem& chain, std::size_t member, double t, double x,
                                 double scale, const AccurateInversionOptions& options) {
  PointResult point;
  point.time = t;
  point.position = x;
  const TransportProblem& own = chain.members[member];
  if (!(t > 0)) {
    point.Cm = own.initial.CM0;
    point.Cim = own.initial.CIM0;
    point.Cm_error = point.Cim_error = 0;
    return point;
  }
  Inverted sum;
  const auto add = [&](const Inverted& v, double weight) {
    sum.Cm += weight * v.Cm;
    sum.Cim += weight * v.Cim;
    sum.Cm_error += std::fabs(weight) * v.Cm_error;
    sum.Cim_error += std::fabs(weight) * v.Cim_error;
  };
  const double target = options.target * scale;
  add(unit_response(chain, member, ChainCause{}, x, t, scale, target, options), 1.0);
  for (std::size_t k = 0; k <= member; ++k) {
    for (const InflowStep& step : chain.members[k].histogram.steps) {
      if (!(t > step.TSTEP) || step.DCSTEP == 0) continue;
      const double since = t - std::max(step.TSTEP, 0.0);
      add(unit_response(chain, member, ChainCause{k}, x, since, largest_yield(chain, member),
                        target / std::fabs(step.DCSTEP), options),
          step.DCSTEP);
    }
  }
  point.Cm = sum.Cm;
  point.Cim = sum.Cim;
  point.Cm_error = sum.Cm_error;
  point.Cim_error = sum.Cim_error;
  // Where a boundary fixes the mobile concentration it is that value, not the rounding of the
  // series that sum to it.
  const BoundaryConditions& boundary = own.boundary;
  if (boundary.outflow == OutflowType::fixed_concentration && x == boundary.L) {
    point.Cm = boundary.CL;
    point.Cm_error = 0;
  } else if (boundary.inflow != InflowType::flux && x == 0) {
    point.Cm = 0;
    for (const InflowStep& step : own.histogram.steps) {
      if (t > step.TSTEP) point.Cm = step.CHIST;
    }
    point.Cm_error = 0;
  }
  return point;
}

}  // namespace

std::vector<PointResult> evaluate_chain_points(const ChainProblem& chain, std::size_t member,
                                               std::span<const PointRequest> points,
                                               const EvaluationOptions& options) {
  AccurateInversionOptions accurate;
  accurate.max_terms = kMaxAccurateTerms;
  const double scale = chain_scale(chain, member);
  std::vector<PointResult> out;
  out.reserve(points.size());
  for (const PointRequest& request : points) {
    throw_if_cancelled(options);
    if (options.inversion.method == InversionMethod::accurate) {
      out.push_back(
          accurate_chain_point(chain, member, request.time, request.position, scale, accurate));
      if (!options.errors) out.back().Cm_error = out.back().Cim_error = kNotComputed;
      continue;
    }
    PointResult point;
    point.time = request.time;
    point.position = request.position;
    const TransportProblem& own = chain.members[member];
    point.Cm = own.initial.CM0;
    point.Cim = own.initial.CIM0;
    if (request.time > 0) {
      const InversionSetting s = inversion_setting(request.time, options.inversion);
      const InversionTime time = inversion_time(s, request.time);
      std::array<Complex, 2 * kMaxInversionTerms + 1> mobile, immobile;
      if (s.M < 1 || s.M > kMaxInversionTerms) throw EvaluationError(kInversionErrorLine);
      for (std::int32_t k = 0; k <= 2 * s.M; ++k) {
        const RegionPair v = chain_concentration(
            chain, member, laplace_variable(s.gamma, time.W, k), request.time, request.position);
        mobile[static_cast<std::size_t>(k)] = v.mobile;
        immobile[static_cast<std::size_t>(k)] = v.immobile;
      }
      point.Cm = invert_series(time.z, time.scale, s.M, mobile.data());
      point.Cim = invert_series(time.z, time.scale, s.M, immobile.data());
    }
    if (options.errors) {
      const PointResult a =
          accurate_chain_point(chain, member, request.time, request.position, scale, accurate);
      point.Cm_error = std::fabs(point.Cm - a.Cm);
      point.Cim_error = std::fabs(point.Cim - a.Cim);
    }
    out.push_back(point);
  }
  return out;
}

}  // namespace tavo
