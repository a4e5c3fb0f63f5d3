#include "solve/temporal_moments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "laplace/transformed_parts.h"

namespace tavo {

namespace {

// Points on the circle: the trapezoidal rule's error falls like (h / radius of convergence)^N.
constexpr int kCirclePoints = 64;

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
  const double factor = mp.THETA * mp.PHI * mp.D / mp.Q;
  return {mobile, mobile - factor * mobile_dx};
}

Coefficients taylor(const TransportProblem& problem, double x, double h) {
  Coefficients c;
  std::array<Complex, 3> sum_r{}, sum_f{};
  for (int j = 0; j < kCirclePoints; ++j) {
    const double angle = 2.0 * std::numbers::pi * j / kCirclePoints;
    const Complex p{h * std::cos(angle), h * std::sin(angle)};
    const std::array<Complex, 2> F = transforms(problem, x, p);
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

double relative(double a, double b) {
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// A radius well inside the nearest singularity of the transform: the slowest rates of the
// problem and the inverse of its longest time scale.
double circle_radius(const TransportProblem& problem, double x) {
  const ModelParameters& m = problem.model;
  const double theta_m = m.THETA * m.PHI;
  const double am = theta_m + m.RHOb * m.f * m.FM * m.KM;
  const double aim = (1.0 - m.PHI) * m.THETA + m.RHOb * (1.0 - m.f) * m.FIM * m.KIM;
  const double capacity = m.THETA + m.RHOb * (m.f * m.KM + (1.0 - m.f) * m.KIM);
  double last_step = 0;
  for (const InflowStep& s : problem.histogram.steps) last_step = std::max(last_step, s.TSTEP);
  for (const InflowTerm& term : problem.inflow.terms) last_step = std::max(last_step, term.start);
  const double length = std::max({x, problem.boundary.L, 1e-300});
  double rate = 1.0 / (capacity * length / m.Q + last_step);
  auto limit = [&](double r) {
    if (r > 0 && std::isfinite(r)) rate = std::min(rate, r);
  };
  for (const InflowTerm& term : problem.inflow.terms) {
    if (term.kind == InflowKind::exponential) limit(term.rate);
  }
  if (m.km2 > 0) limit(m.km2 + m.LM2);
  if (m.kim2 > 0) limit(m.kim2 + m.LIM2);
  if (aim > 0) limit(m.ALFA / aim);
  limit(m.Q * m.Q / (4.0 * m.D * theta_m * am));
  if (problem.boundary.outflow != OutflowType::semi_infinite) {
    limit(m.D * theta_m * std::numbers::pi * std::numbers::pi /
          (4.0 * problem.boundary.L * problem.boundary.L * am));
  }
  return 0.5 * rate;
}

}  // namespace

PositionMoments temporal_moments(const TransportProblem& problem, double x) {
  PositionMoments out;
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
  out.finite = problem.model.Q > 0 && std::fabs(total) <= 1e-12 * size &&
               std::fabs(slope) <= 1e-12 * slope_size && outlet_clean;
  if (!out.finite) return out;

  const double h = circle_radius(problem, x);
  const Coefficients wide = taylor(problem, x, h);
  const Coefficients narrow = taylor(problem, x, 0.5 * h);
  out.resident = moments_of(narrow.resident);
  out.flux = moments_of(narrow.flux);
  const TemporalMoments r2 = moments_of(wide.resident);
  const TemporalMoments f2 = moments_of(wide.flux);
  out.relative_error =
      std::max({relative(out.resident.zeroth, r2.zeroth), relative(out.resident.mean, r2.mean),
                relative(out.resident.variance, r2.variance), relative(out.flux.zeroth, f2.zeroth),
                relative(out.flux.mean, f2.mean), relative(out.flux.variance, f2.variance)});
  return out;
}

}  // namespace tavo
