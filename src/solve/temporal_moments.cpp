#include "solve/temporal_moments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "laplace/chain_transform.h"
#include "laplace/transformed_parts.h"

namespace tavo {

namespace {

// Points on the circle: the trapezoidal rule's error falls like (h / radius of convergence)^N.
constexpr int kCirclePoints = 64;
// The two circles' agreement that ends the search for a radius, and the most halvings of the
// first radius (a factor 4096).
constexpr double kAgreement = 1e-10;
constexpr int kMostHalvings = 12;

struct Coefficients {
  std::array<double, 3> resident{};
  std::array<double, 3> flux{};
};

// Full transforms of Cm and Cflux at complex p.
std::array<Complex, 2> transforms(const TransportProblem& problem, double x, Complex p) {
  const UnitModes m = unit_modes(problem, p);
  Complex inflow{};
  for (const InflowStep& step : problem.histogram.steps) {
    const double start = std::max(step.TSTEP, 0.0);
    inflow = inflow + complex_divide(step.DCSTEP * complex_exp(-start * p), p);
  }
  for (const InflowTerm& term : problem.inflow.terms) {
    const double start = std::max(term.start, 0.0);
    inflow = inflow + inflow_term(term, p) * complex_exp(-start * p);
  }
  const PartValues u = uniform_part(m);
  const PartValues in = inflow_response(m, x, 0.0);
  // Only a fixed outlet concentration has a response of its own (that of a zero gradient is to
  // a slope at the outlet, which no uniform source brings).
  const PartValues out = m.outlet_fixed ? outlet_response(m, x, 0.0) : PartValues{};
  const Complex c_in = inflow - m.cp;
  const Complex c_out = complex_divide(Complex{problem.boundary.CL, 0.0}, p) - m.cp;
  Complex mobile = u.mobile + c_in * in.mobile + c_out * out.mobile;
  Complex mobile_dx = c_in * in.mobile_dx + c_out * out.mobile_dx;
  const ModelParameters& mp = problem.model;
  if (problem.profiles.any() || !problem.steps.empty()) {
    // The initial values that vary in depth, each with its share through the boundaries, and
    // the steps of the values given in layers, all together with theirs.
    const RegionTerms terms = region_terms(problem, p, ExchangeForm::kExact);
    for (const DepthSource& source : terms.depth) {
      const ParticularTerm term = particular_term(source, terms, mp.Q, mp.D);
      const PartValues v = depth_response(m, term, x, terms.theta_m * mp.D, mp.Q);
      mobile = mobile + v.mobile;
      mobile_dx = mobile_dx + v.mobile_dx;
    }
    std::vector<ParticularStep> steps;
    for (const SourceStep& jump : terms.jumps) {
      steps.push_back(particular_step(jump.a, jump.Nm, jump.Nim, terms, m.r1, m.r2));
    }
    if (!steps.empty()) {
      const PartValues v = depth_response(m, {}, steps, x, terms.theta_m * mp.D, mp.Q);
      mobile = mobile + v.mobile;
      mobile_dx = mobile_dx + v.mobile_dx;
    }
  }
  // Q > 0: only a curve that returns to zero has moments.
  const double factor = flux_factor(mp);
  return {mobile, mobile - factor * mobile_dx};
}

// The transforms of Cm and Cflux of member `member` of a chain at complex p: every member's
// inflow steps and the uniform sources, at a time after them all.
std::array<Complex, 2> chain_transforms(const ChainProblem& chain, std::size_t member, double x,
                                        Complex p) {
  ChainNode node;
  chain_history_node(chain, p, std::numeric_limits<double>::infinity(), node);
  std::vector<Complex> exponentials;
  for (const ChainExponent& e : node.exponents) {
    exponentials.push_back(complex_exp((x - e.origin) * e.mu));
  }
  const ChainValues v = chain_member_values(node, member, x, ChainGroup::kBoth, exponentials);
  const double factor = flux_factor(chain.members[member].model);
  return {v.mobile, v.mobile - factor * v.mobile_dx};
}

// The Taylor coefficients of the transforms `F(p)` (Cm, Cflux) on the circle of radius h.
template <class Transforms>
Coefficients taylor(const Transforms& transforms, double h) {
  Coefficients c;
  std::array<Complex, 3> sum_r{}, sum_f{};
  for (int j = 0; j < kCirclePoints; ++j) {
    const double angle = 2.0 * std::numbers::pi * j / kCirclePoints;
    const Complex p{h * std::cos(angle), h * std::sin(angle)};
    const std::array<Complex, 2> F = transforms(p);
    for (int n = 0; n < 3; ++n) {
      const Complex w{std::cos(-n * angle), std::sin(-n * angle)};
      sum_r[static_cast<std::size_t>(n)] = sum_r[static_cast<std::size_t>(n)] + F[0] * w;
      sum_f[static_cast<std::size_t>(n)] = sum_f[static_cast<std::size_t>(n)] + F[1] * w;
    }
  }
  for (int n = 0; n < 3; ++n) {
    const double scale = 1.0 / (kCirclePoints * std::pow(h, n));
    c.resident[static_cast<std::size_t>(n)] = scale * sum_r[static_cast<std::size_t>(n)].re;
    c.flux[static_cast<std::size_t>(n)] = scale * sum_f[static_cast<std::size_t>(n)].re;
  }
  return c;
}

TemporalMoments moments_of(const std::array<double, 3>& c) {
  TemporalMoments m;
  m.zeroth = c[0];
  m.mean = -c[1] / c[0];
  m.variance = 2.0 * c[2] / c[0] - m.mean * m.mean;
  return m;
}

// Zero for a moment that both circles leave undefined (the moments of a curve that is zero
// everywhere, such as Cm at a fixed outlet).
double relative(double a, double b) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return 0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// A radius well inside the nearest singularity of the transform: the slowest rates of the
// problem and the inverse of its longest time scale.
double circle_radius(const TransportProblem& problem, double x) {
  const ModelParameters& m = problem.model;
  const RegionCoefficients c = region_coefficients(m);
  double last_step = 0;
  for (const InflowStep& s : problem.histogram.steps) last_step = std::max(last_step, s.TSTEP);
  for (const InflowTerm& term : problem.inflow.terms) last_step = std::max(last_step, term.start);
  const double length = std::max({x, problem.boundary.L, 1e-300});
  double rate = 1.0 / (c.capacity * length / m.Q + last_step);
  auto limit = [&](double r) {
    if (r > 0 && std::isfinite(r)) rate = std::min(rate, r);
  };
  for (const InflowTerm& term : problem.inflow.terms) {
    if (term.kind == InflowKind::exponential) limit(term.rate);
  }
  if (m.km2 > 0) limit(m.km2 + m.LM2);
  if (m.kim2 > 0) limit(m.kim2 + m.LIM2);
  if (c.aim > 0) limit(m.ALFA / c.aim);
  // The branch point of the semi-infinite column's root; a finite column's poles lie beyond it
  // (at Q^2 / (4 D theta_m) + D theta_m beta^2 over the capacity, beta real for every inlet and
  // outlet), however long the column.
  limit(m.Q * m.Q / (4.0 * m.D * c.theta_m * c.am));
  return 0.5 * rate;
}

// Whether the curves of `problem` return to zero: its inflow ends, nothing is produced and a
// fixed outlet concentration is zero, with flow.
bool returns_to_zero(const TransportProblem& problem) {
  double total = 0, size = 0;
  for (const InflowStep& s : problem.histogram.steps) {
    total += s.DCSTEP;
    size += std::fabs(s.DCSTEP);
  }
  // The other terms' value once every term has begun: steps and constants stay, an exponential
  // without decay stays, ramps stay as slope (t - start), which must cancel.
  double slope = 0, slope_size = 0;
  for (const InflowTerm& term : problem.inflow.terms) {
    const bool stays = term.kind == InflowKind::step || term.kind == InflowKind::exponential;
    const double value = stays ? term.amount + (term.rate == 0 ? term.decaying : 0.0) : 0.0;
    const double ramp = term.kind == InflowKind::ramp ? term.amount : 0.0;
    total += value - ramp * term.start;
    size += std::fabs(value) + std::fabs(term.kind == InflowKind::exponential ? term.decaying : 0) +
            std::fabs(ramp * term.start);
    slope += ramp;
    slope_size += std::fabs(ramp);
  }
  const bool outlet_clean =
      problem.boundary.outflow != OutflowType::fixed_concentration || problem.boundary.CL == 0;
  // Production keeps a concentration that never returns to zero.
  const bool produced =
      problem.sources.any() || std::any_of(problem.steps.begin(), problem.steps.end(),
                                           [](const DepthStep& s) { return s.sources.any(); });
  return problem.model.Q > 0 && std::fabs(total) <= 1e-12 * size &&
         std::fabs(slope) <= 1e-12 * slope_size && outlet_clean && !produced;
}

// The moments from the coefficients on two circles, of radius h and h / 2; without `resident`,
// those of Cm are left out (NaN).
template <class Transforms>
PositionMoments moments_on_circles(const Transforms& transforms, double h, bool resident) {
  PositionMoments out;
  out.finite = true;
  Coefficients wide = taylor(transforms, h);
  Coefficients narrow = taylor(transforms, 0.5 * h);
  // The radius is a guess from the problem's rates, which can leave a singularity inside the
  // circle (slow exchange through sites that add capacity, a parent's singularities in a
  // daughter's transform): smaller circles until the two agree, keeping the best pair.
  for (int halvings = 0;; ++halvings) {
    PositionMoments pair;
    pair.finite = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    pair.resident = resident ? moments_of(narrow.resident) : TemporalMoments{nan, nan, nan};
    pair.flux = moments_of(narrow.flux);
    const TemporalMoments r2 = resident ? moments_of(wide.resident) : pair.resident;
    const TemporalMoments f2 = moments_of(wide.flux);
    pair.relative_error = std::max(
        {relative(pair.resident.zeroth, r2.zeroth), relative(pair.resident.mean, r2.mean),
         relative(pair.resident.variance, r2.variance), relative(pair.flux.zeroth, f2.zeroth),
         relative(pair.flux.mean, f2.mean), relative(pair.flux.variance, f2.variance)});
    if (halvings == 0 || pair.relative_error < out.relative_error) out = pair;
    if (out.relative_error <= kAgreement || halvings == kMostHalvings) return out;
    h *= 0.5;
    wide = narrow;
    narrow = taylor(transforms, 0.5 * h);
  }
}

// Whether Cm at x has moments: at a fixed outlet it is the outlet's zero, whose transform is
// rounding alone.
bool resident_defined(const TransportProblem& problem, double x) {
  return problem.boundary.outflow != OutflowType::fixed_concentration || x < problem.boundary.L;
}

}  // namespace

PositionMoments temporal_moments(const TransportProblem& problem, double x) {
  if (!returns_to_zero(problem)) return {};
  return moments_on_circles([&](Complex p) { return transforms(problem, x, p); },
                            circle_radius(problem, x), resident_defined(problem, x));
}

PositionMoments chain_temporal_moments(const ChainProblem& chain, std::size_t member, double x) {
  if (member == 0) return temporal_moments(chain.members[0], x);
  // A daughter carries its parents' singularities: the circle stays inside every member's.
  double h = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k <= member; ++k) {
    if (!returns_to_zero(chain.members[k])) return {};
    h = std::min(h, circle_radius(chain.members[k], x));
  }
  return moments_on_circles([&](Complex p) { return chain_transforms(chain, member, x, p); }, h,
                            resident_defined(chain.members[member], x));
}

}  // namespace tavo
