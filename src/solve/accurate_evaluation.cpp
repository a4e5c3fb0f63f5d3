#include "solve/accurate_evaluation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dispersion widths between the delay taken out of a response and its advection time: the
// response there is below erfc(12 / sqrt 2) / 2 ~ 1e-33 of its scale.
constexpr double kDelayWidths = 12.0;

// Times since a part's cause are rounded down to this ladder, so that the positions of a profile
// with nearby delays share their Laplace variables.
constexpr double kLadderRatio = 1.1;

// Unit modes kept for at most this many windows.
constexpr std::size_t kCachedWindows = 64;

double mobile_capacity(const ModelParameters& m) {
  return m.THETA * m.PHI + m.RHOb * m.f * m.FM * m.KM;
}

// Dispersion width of the advection time over `distance`, sqrt(2 thetam D am^2 x / Q^3).
double dispersion_width(const TransportProblem& problem, double distance) {
  const ModelParameters& m = problem.model;
  const double am = mobile_capacity(m);
  return std::sqrt(2.0 * m.THETA * m.PHI * m.D * am * am * distance / (m.Q * m.Q * m.Q));
}

struct Shifted {
  double shift = 0;  // delay taken out of the transform
  double s = 0;      // time at which the shifted series is evaluated
};

// The delay of a response at `time` since its cause, limited so that the series is evaluated at
// least one dispersion width after it, and rounded so that s lies on the ladder.
Shifted shifted_time(const TransportProblem& problem, double time, double distance) {
  double shift = response_delay(problem, distance);
  if (shift > 0) shift = std::min(shift, time - dispersion_width(problem, distance));
  if (!(shift > 0)) return {0.0, time};
  const double steps = std::floor(std::log(time / (time - shift)) / std::log(kLadderRatio));
  const double s = time * std::pow(kLadderRatio, -steps);
  return {time - s, s};
}

}  // namespace

double response_delay(const TransportProblem& problem, double distance) {
  const ModelParameters& m = problem.model;
  if (!(m.Q > 0) || !(distance > 0)) return 0.0;
  const double advection = mobile_capacity(m) * distance / m.Q;
  const double delay = advection - kDelayWidths * dispersion_width(problem, distance);
  return std::isfinite(delay) && delay > 0 ? delay : 0.0;
}

double concentration_scale(const TransportProblem& problem) {
  double scale = std::fabs(problem.initial.CM0) + std::fabs(problem.initial.CIM0) +
                 std::fabs(problem.initial.SM20) + std::fabs(problem.initial.SIM20);
  if (problem.boundary.outflow == OutflowType::fixed_concentration)
    scale += std::fabs(problem.boundary.CL);
  for (const InflowStep& step : problem.histogram.steps) scale += std::fabs(step.DCSTEP);
  return scale;
}

std::vector<AccuratePart> accurate_parts(const TransportProblem& problem, double t) {
  std::vector<AccuratePart> parts;
  const bool initial = problem.initial.CM0 != 0 || problem.initial.CIM0 != 0 ||
                       problem.initial.SM20 != 0 || problem.initial.SIM20 != 0;
  if (initial) parts.push_back({AccuratePart::Kind::kUniform, t, 0.0, false});

  // Steps at or before time zero act from time zero, together with the initial values' share.
  const std::vector<InflowStep>& steps = problem.histogram.steps;
  double at_zero = 0;
  for (const InflowStep& step : steps) {
    if (step.TSTEP <= 0.0 && t > step.TSTEP) at_zero += step.DCSTEP;
  }
  if (at_zero != 0 || initial) parts.push_back({AccuratePart::Kind::kInflow, t, at_zero, initial});

  // Later steps, each at its own time; steps starting at the same time share one part.
  std::vector<std::pair<double, double>> later;
  for (const InflowStep& step : steps) {
    if (step.TSTEP > 0.0 && t > step.TSTEP) later.emplace_back(step.TSTEP, step.DCSTEP);
  }
  std::sort(later.begin(), later.end());
  for (std::size_t i = 0; i < later.size();) {
    double weight = 0;
    std::size_t j = i;
    for (; j < later.size() && later[j].first == later[i].first; ++j) weight += later[j].second;
    if (weight != 0)
      parts.push_back({AccuratePart::Kind::kInflow, t - later[i].first, weight, false});
    i = j;
  }

  const bool outlet = problem.boundary.outflow == OutflowType::fixed_concentration &&
                      (problem.boundary.CL != 0 || initial);
  if (outlet) parts.push_back({AccuratePart::Kind::kOutlet, t, 0.0, initial});
  return parts;
}

AccurateEvaluator::AccurateEvaluator(const TransportProblem& problem,
                                     const AccurateInversionOptions& options, bool flux)
    : problem_(problem), options_(options), flux_(flux) {
  const ModelParameters& m = problem.model;
  flux_factor_ = m.Q != 0 ? m.THETA * m.PHI * m.D / m.Q : kNaN;
  scale_ = concentration_scale(problem);
}

const std::vector<UnitModes>& AccurateEvaluator::modes_for(const InversionWindow& window,
                                                           std::int32_t count) {
  const auto key = std::make_pair(window.T, window.gamma);
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    if (cache_.size() >= kCachedWindows) cache_.clear();
    it = cache_.emplace(key, std::vector<UnitModes>{}).first;
  }
  std::vector<UnitModes>& modes = it->second;
  for (auto k = static_cast<std::int32_t>(modes.size()); k < count; ++k) {
    modes.push_back(unit_modes(problem_, window_variable(window, k)));
  }
  return modes;
}

namespace {

// The transform values of one part at one set of modes: mobile, immobile, flux-averaged.
struct PartTransform {
  AccuratePart part;
  double x = 0;
  double shift = 0;
  double CL = 0;
  double flux_factor = 0;

  std::array<Complex, 3> operator()(const UnitModes& m) const {
    PartValues v;
    Complex c{1.0, 0.0};
    switch (part.kind) {
      case AccuratePart::Kind::kUniform:
        v = uniform_part(m);
        break;
      case AccuratePart::Kind::kInflow:
        v = inflow_response(m, x, shift);
        c = complex_divide(Complex{part.step_weight, 0.0}, m.p);
        if (part.initial) c = c - m.cp;
        break;
      case AccuratePart::Kind::kOutlet:
        v = outlet_response(m, x, shift);
        c = complex_divide(Complex{CL, 0.0}, m.p);
        if (part.initial) c = c - m.cp;
        break;
    }
    const Complex mobile = c * v.mobile;
    const Complex immobile = c * v.immobile;
    const Complex flux = mobile - flux_factor * (c * v.mobile_dx);
    return {mobile, immobile, flux};
  }
};

void add(AccurateValues& out, const std::array<InvertedValue, 3>& r, bool flux) {
  out.Cm += r[0].value;
  out.Cm_error += r[0].error;
  out.Cim += r[1].value;
  out.Cim_error += r[1].error;
  if (flux) {
    out.Cflux += r[2].value;
    out.Cflux_error += r[2].error;
  }
}

}  // namespace

void AccurateEvaluator::add_part(const AccuratePart& part, double time_since, double shift,
                                 double x, std::span<const double> evaluation_times,
                                 std::span<AccurateValues> out) {
  // evaluation_times are the shifted times (all within the window of the largest).
  const double s_last = *std::max_element(evaluation_times.begin(), evaluation_times.end());
  const bool single = evaluation_times.size() == 1;
  const InversionWindow window =
      single ? single_time_window(s_last, options_) : time_window(s_last, options_);
  (void)time_since;
  const PartTransform transform{part, x, shift, problem_.boundary.CL, flux_factor_};
  const std::size_t N = flux_ ? 3 : 2;
  std::array<FourierPade, 3> tables{FourierPade(window), FourierPade(window), FourierPade(window)};
  const std::int32_t first = 2 * options_.min_terms;
  const std::int32_t last = 2 * options_.max_terms;
  const double target = options_.target * scale_;

  if (single) {
    // Add terms until the one time has converged.
    const std::vector<UnitModes>* modes = &modes_for(window, first + 1);
    std::array<InvertedValue, 3> r{};
    for (std::int32_t k = 0; k <= last; ++k) {
      if (k >= static_cast<std::int32_t>(modes->size())) modes = &modes_for(window, k + 1);
      const std::array<Complex, 3> v = transform((*modes)[static_cast<std::size_t>(k)]);
      for (std::size_t i = 0; i < N; ++i) tables[i].push(v[i]);
      if (k < first || k % 2 != 0) continue;
      bool converged = true;
      for (std::size_t i = 0; i < N; ++i) {
        r[i] = tables[i].evaluate(evaluation_times[0], k, scale_);
        if (!(r[i].truncation <= target)) converged = false;
      }
      if (converged) break;
    }
    add(out[0], r, flux_);
    return;
  }

  // A window: every term, then each time with as many as it needs.
  const std::vector<UnitModes>& modes = modes_for(window, last + 1);
  for (std::int32_t k = 0; k <= last; ++k) {
    const std::array<Complex, 3> v = transform(modes[static_cast<std::size_t>(k)]);
    for (std::size_t i = 0; i < N; ++i) tables[i].push(v[i]);
  }
  for (std::size_t j = 0; j < evaluation_times.size(); ++j) {
    std::array<InvertedValue, 3> r{};
    for (std::int32_t n = first; n <= last; n += 2) {
      bool converged = true;
      for (std::size_t i = 0; i < N; ++i) {
        r[i] = tables[i].evaluate(evaluation_times[j], n, scale_);
        if (!(r[i].truncation <= target)) converged = false;
      }
      if (converged) break;
    }
    add(out[j], r, flux_);
  }
}

AccurateValues AccurateEvaluator::at(double t, double x) {
  AccurateValues out;
  if (flux_) {
    out.Cflux = std::isnan(flux_factor_) ? kNaN : 0.0;
    out.Cflux_error = out.Cflux;
  }
  if (!(t > 0)) {
    out.Cm = problem_.initial.CM0;
    out.Cim = problem_.initial.CIM0;
    if (flux_ && !std::isnan(flux_factor_)) out.Cflux = problem_.initial.CM0;
    return out;
  }
  const bool flux_defined = flux_ && !std::isnan(flux_factor_);
  const bool saved_flux = flux_;
  flux_ = flux_defined;
  for (const AccuratePart& part : accurate_parts(problem_, t)) {
    Shifted sh{0.0, part.time};
    if (part.kind == AccuratePart::Kind::kInflow) sh = shifted_time(problem_, part.time, x);
    if (part.kind == AccuratePart::Kind::kOutlet) {
      sh = shifted_time(problem_, part.time, problem_.boundary.L - x);
    }
    const double times[1] = {sh.s};
    add_part(part, part.time, sh.shift, x, times, std::span<AccurateValues>(&out, 1));
  }
  flux_ = saved_flux;
  return out;
}

void AccurateEvaluator::along_curve(double x, std::span<const double> times,
                                    std::span<AccurateValues> out) {
  // Simple form for now: one point at a time.
  for (std::size_t j = 0; j < times.size(); ++j) out[j] = at(times[j], x);
}

}  // namespace tavo
