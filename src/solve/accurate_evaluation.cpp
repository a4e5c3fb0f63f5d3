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

// Positions of a profile computed side by side: enough series for the processor to overlap
// their rhombus rules, few enough for their tables to stay in cache.
constexpr std::size_t kProfileBatch = 16;

// Inflow steps whose time since the step is at least this fraction of the time since zero are
// inverted in the window of the latter: T / t stays below 2.5, where 41 terms still converge to
// the target (checked against closed forms up to Peclet 5000).
constexpr double kSharedWindowFraction = 0.7;

// Series in one batch at most: a batch's storage (tables, fractions, terms) grows with its series,
// so the times of a curve and the parts of a point (one per inflow step) are taken this many at a
// time, whatever the number of steps. Parts are added to a point in their order either way.
constexpr std::size_t kBatchSeries = 1 << 14;

// Unit modes kept for at most this many windows between batches (a batch's jobs point into the
// cache, so it is only trimmed before a batch starts).
constexpr std::size_t kCachedWindows = 128;

// A bound, relative to the concentration scale, on a response before its delay (see
// kDelayWidths): such a series is not summed, and this is its error.
constexpr double kResponseBeforeDelay = 1e-30;

// Terms a problem with a pulse input may use at least: a pulse's response, the derivative of a
// step response, is sharper than it, and at Peclet numbers in the thousands its series reaches
// the target only after 25 terms (checked against the closed form).
constexpr std::int32_t kPulseTerms = 25;
static_assert(kPulseTerms <= kMaxAccurateTerms);

}  // namespace

double response_delay(const TransportProblem& problem, double distance) {
  const ModelParameters& m = problem.model;
  if (!(m.Q > 0) || !(distance > 0) || first_growth_rate(m).name != nullptr) return 0.0;
  const double delay = advection_time(m, distance) - kDelayWidths * dispersion_width(m, distance);
  return std::isfinite(delay) && delay > 0 ? delay : 0.0;
}

GrowthRate first_growth_rate(const ModelParameters& m) {
  const GrowthRate rates[] = {{"LM", m.LM},   {"LM1", m.LM1},   {"LM2", m.LM2},
                              {"LIM", m.LIM}, {"LIM1", m.LIM1}, {"LIM2", m.LIM2}};
  for (const GrowthRate& rate : rates) {
    if (rate.value < 0) return rate;
  }
  return {};
}

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

// Where g, increasing right of `pole` (kNone: no pole) and tending to -infinity there, reaches
// `level`, when that lies right of zero; 0 when it does not, NaN when g never reaches it.
template <class G>
double rightmost_root(const G& g, double pole, double level) {
  double lo = std::max(pole, 0.0);
  // Just right of zero: a site term without sites is 0 / 0 where its pole is at 0.
  if (pole < 0.0 && g(std::numeric_limits<double>::denorm_min()) >= level) return 0.0;
  double step = std::max(1.0, std::fabs(lo));
  double hi = lo + step;
  while (!(g(hi) >= level)) {
    step *= 2.0;
    hi = lo + step;
    if (!std::isfinite(hi)) return kNaN;
  }
  // Bisection down to adjacent doubles; the upper end, right of the root, is kept.
  for (int i = 0; i < 2200; ++i) {
    const double mid = lo + 0.5 * (hi - lo);
    if (mid <= lo || mid >= hi) break;
    if (g(mid) < level) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

}  // namespace

std::vector<std::pair<double, double>> merged_steps(std::vector<std::pair<double, double>> steps) {
  for (auto& step : steps) step.first = std::max(step.first, 0.0);
  std::sort(steps.begin(), steps.end());
  std::vector<std::pair<double, double>> merged;
  for (std::size_t i = 0; i < steps.size();) {
    double weight = 0;
    std::size_t j = i;
    for (; j < steps.size() && steps[j].first == steps[i].first; ++j) weight += steps[j].second;
    if (weight != 0) merged.emplace_back(steps[i].first, weight);
    i = j;
  }
  return merged;
}

double growth_abscissa(const TransportProblem& problem, SolutionPart kind) {
  const ModelParameters& m = problem.model;
  if (first_growth_rate(m).name == nullptr) return 0.0;
  const RegionCoefficients c = region_coefficients(m);
  const double theta_m = c.theta_m, am = c.am, aim = c.aim;
  const double sites_m = c.sites_m, sites_im = c.sites_im;
  if (!(am > 0) || !(aim >= 0) || !(sites_m >= 0) || !(sites_im >= 0) || !(m.D > 0) ||
      !(theta_m > 0)) {
    return kNaN;
  }
  const auto terms = [&](double p) {
    return region_terms(problem, Complex{p, 0.0}, ExchangeForm::kExact);
  };
  const bool empty = immobile_region_is_empty(m);
  // Poles of the kinetic sites' terms (of Wm and Gim, and of the initial values' sources).
  bool stepped_m = false, stepped_im = false;  // rate-limited sources that step in depth
  for (const DepthStep& step : problem.steps) {
    stepped_m = stepped_m || step.initial.SM20 != 0 || step.sources.GM2 != 0;
    stepped_im = stepped_im || step.initial.SIM20 != 0 || step.sources.GIM2 != 0;
  }
  const double site_pole_m =
      m.km2 != 0 && (sites_m != 0 || problem.initial.SM20 != 0 || problem.sources.GM2 != 0 ||
                     problem.profiles.SM20.any() || stepped_m)
          ? -(m.km2 + m.LM2)
          : kNone;
  const double site_pole_im =
      !empty && m.kim2 != 0 &&
              (sites_im != 0 || problem.initial.SIM20 != 0 || problem.sources.GIM2 != 0 ||
               problem.profiles.SIM20.any() || stepped_im)
          ? -(m.kim2 + m.LIM2)
          : kNone;
  const double gim_pole = !empty && m.kim2 != 0 && sites_im != 0 ? -(m.kim2 + m.LIM2) : kNone;
  const double gim_zero =
      empty ? kNone : rightmost_root([&](double p) { return terms(p).Gim.re; }, gim_pole, 0.0);
  double wm_pole = m.km2 != 0 && sites_m != 0 ? -(m.km2 + m.LM2) : kNone;
  if (!empty && m.ALFA != 0) wm_pole = std::max(wm_pole, gim_zero);
  const auto wm = [&](double p) { return terms(p).Wm.re; };
  // The inlet and outlet responses: the branch point of sqrt(Q^2 + 4 D thetam Wm).
  const double branch = rightmost_root(wm, wm_pole, -m.Q * m.Q / (4.0 * theta_m * m.D));
  double out = 0.0;
  const auto include = [&](double v) {
    out = std::isnan(v) || std::isnan(out) ? kNaN : std::max(out, v);
  };
  include(branch);
  include(gim_zero);
  if (kind != SolutionPart::kStep) {
    // The initial values' particular solution: its pole where Wm = 0, and the sites' poles.
    include(rightmost_root(wm, wm_pole, 0.0));
    include(site_pole_m);
    include(site_pole_im);
  }
  return out;
}

double concentration_scale(const TransportProblem& problem) {
  double scale = std::fabs(problem.initial.CM0) + std::fabs(problem.initial.CIM0) +
                 std::fabs(problem.initial.SM20) + std::fabs(problem.initial.SIM20);
  if (problem.boundary.outflow == OutflowType::fixed_concentration) {
    scale += std::fabs(problem.boundary.CL);
  }
  for (const InflowStep& step : problem.histogram.steps) scale += std::fabs(step.DCSTEP);
  if (problem.profiles.any()) {
    const InitialProfiles& e = problem.profiles;
    scale +=
        std::fabs(e.CM0.Cb) + std::fabs(e.CIM0.Cb) + std::fabs(e.SM20.Cb) + std::fabs(e.SIM20.Cb);
  }
  for (const DepthStep& step : problem.steps) {
    const InitialValues& i = step.initial;
    scale += std::fabs(i.CM0) + std::fabs(i.CIM0) + std::fabs(i.SM20) + std::fabs(i.SIM20);
  }
  return scale + problem.inflow.scale;
}

double time_scale(PartCause cause, double since) {
  if (cause == PartCause::kDirac) return 1.0 / since;
  if (cause == PartCause::kRamp || is_production(cause)) return since;
  return 1.0;
}

bool is_production(PartCause cause) {
  switch (cause) {
    case PartCause::kGM:
    case PartCause::kGM1:
    case PartCause::kGM2:
    case PartCause::kGIM:
    case PartCause::kGIM1:
    case PartCause::kGIM2:
      return true;
    default:
      return false;
  }
}

double unit_scale(const ModelParameters& m, PartCause cause) {
  switch (cause) {
    case PartCause::kSM20:
    case PartCause::kSIM20:
    case PartCause::kGM1:
    case PartCause::kGM2:
    case PartCause::kGIM1:
    case PartCause::kGIM2:
    case PartCause::kSM20Profile:
    case PartCause::kSIM20Profile:
      return std::max(1.0, std::fabs(m.RHOb / m.THETA));
    default:
      return 1.0;
  }
}

namespace {

// The initial value that is the cause of a part, and the part's weight.
double initial_value(const TransportProblem& problem, PartCause cause) {
  switch (cause) {
    case PartCause::kCM0:
      return problem.initial.CM0;
    case PartCause::kCIM0:
      return problem.initial.CIM0;
    case PartCause::kSM20:
      return problem.initial.SM20;
    case PartCause::kSIM20:
      return problem.initial.SIM20;
    case PartCause::kCL:
      return problem.boundary.CL;
    case PartCause::kStep:
    case PartCause::kDirac:
    case PartCause::kRamp:
    case PartCause::kExponential:
      break;
    case PartCause::kGM:
      return problem.sources.GM;
    case PartCause::kGM1:
      return problem.sources.GM1;
    case PartCause::kGM2:
      return problem.sources.GM2;
    case PartCause::kGIM:
      return problem.sources.GIM;
    case PartCause::kGIM1:
      return problem.sources.GIM1;
    case PartCause::kGIM2:
      return problem.sources.GIM2;
    case PartCause::kCM0Profile:
    case PartCause::kCIM0Profile:
    case PartCause::kSM20Profile:
    case PartCause::kSIM20Profile:
      break;
  }
  return 0.0;
}

// The change of the uniform source `cause` at a step in depth.
double step_value(const DepthStep& step, PartCause cause) {
  TransportProblem alone;
  alone.initial = step.initial;
  alone.sources = step.sources;
  return initial_value(alone, cause);
}

// The weight of the layered part of `cause`: the sum of the sizes of its steps; 0 when the
// source does not step in depth.
double layer_weight(const TransportProblem& problem, PartCause cause) {
  double weight = 0;
  for (const DepthStep& step : problem.steps) weight += std::fabs(step_value(step, cause));
  return weight;
}

// The place of a uniform source among kSourceCauses (0 for the other causes, which have no
// particular solution of their own).
std::size_t source_slot(PartCause cause) {
  for (std::size_t c = 0; c < kSourceCauseCount; ++c) {
    if (kSourceCauses[c] == cause) return c;
  }
  return 0;
}

// The problem whose only cause is a unit value of the uniform source `cause`.
void set_unit_source(TransportProblem& unit, PartCause cause) {
  unit.initial = {};
  unit.sources = {};
  switch (cause) {
    case PartCause::kCM0:
      unit.initial.CM0 = 1.0;
      break;
    case PartCause::kCIM0:
      unit.initial.CIM0 = 1.0;
      break;
    case PartCause::kSM20:
      unit.initial.SM20 = 1.0;
      break;
    case PartCause::kSIM20:
      unit.initial.SIM20 = 1.0;
      break;
    case PartCause::kGM:
      unit.sources.GM = 1.0;
      break;
    case PartCause::kGM1:
      unit.sources.GM1 = 1.0;
      break;
    case PartCause::kGM2:
      unit.sources.GM2 = 1.0;
      break;
    case PartCause::kGIM:
      unit.sources.GIM = 1.0;
      break;
    case PartCause::kGIM1:
      unit.sources.GIM1 = 1.0;
      break;
    case PartCause::kGIM2:
      unit.sources.GIM2 = 1.0;
      break;
    case PartCause::kCL:
    case PartCause::kStep:
    case PartCause::kDirac:
    case PartCause::kRamp:
    case PartCause::kExponential:
    case PartCause::kCM0Profile:
    case PartCause::kCIM0Profile:
    case PartCause::kSM20Profile:
    case PartCause::kSIM20Profile:
      break;
  }
}

// The exponential profile that is the cause of a kProfile part.
template <class Profiles>
auto& profile_of(Profiles& profiles, std::size_t slot) {
  switch (slot) {
    case 0:
      return profiles.CM0;
    case 1:
      return profiles.CIM0;
    case 2:
      return profiles.SM20;
    default:
      return profiles.SIM20;
  }
}

// The place of a profile's cause among kProfileCauses.
std::size_t profile_slot(PartCause cause) {
  for (std::size_t c = 0; c < kProfileCauseCount; ++c) {
    if (kProfileCauses[c] == cause) return c;
  }
  return 0;
}

}  // namespace

double production_scale(const TransportProblem& problem) {
  double scale = 0;
  for (PartCause cause : kSourceCauses) {
    if (is_production(cause)) {
      scale += (std::fabs(initial_value(problem, cause)) + layer_weight(problem, cause)) *
               unit_scale(problem.model, cause);
    }
  }
  return scale;
}

namespace {

// The condition number of Wm at p: the sum of the sizes of its terms over its size. Wm is a sum,
// so its rounding is relative to the largest term; where the terms nearly cancel (growth against
// decay and storage), the characteristic roots carry that rounding, and x r1 far downstream.
double wm_condition(const ModelParameters& m, const RegionTerms& terms, Complex p) {
  const RegionCoefficients c = region_coefficients(m);
  const double alpha = terms.alpha;
  const Complex site_rate_m = p + real(m.km2) + real(m.LM2);
  const Complex site_rate_im = p + real(m.kim2) + real(m.LIM2);
  const double sites_m =
      std::fabs(c.sites_m * m.km2) * size_of(p + real(m.LM2)) / size_of(site_rate_m);
  const double sites_im =
      std::fabs(c.sites_im * m.kim2) * size_of(p + real(m.LIM2)) / size_of(site_rate_im);
  // The exchange alpha (Gim - alpha) / Gim (ExchangeForm::kExact): Gim - alpha summed from its
  // terms, Gim with alpha.
  const double rest_terms = std::fabs(c.aim) * size_of(p) + std::fabs(c.theta_im * m.LIM) +
                            std::fabs(c.instant_im * m.LIM1) + sites_im;
  const double gim_terms = std::fabs(alpha) + rest_terms;
  const double exchange =
      std::fabs(alpha) * rest_terms / size_of(terms.Gim) * (1.0 + gim_terms / size_of(terms.Gim));
  const double wm_terms = std::fabs(c.am) * size_of(p) + std::fabs(c.theta_m * m.LM) +
                          std::fabs(c.instant_m * m.LM1) + sites_m + exchange;
  const double condition = wm_terms / size_of(terms.Wm);
  return std::isfinite(condition) ? condition : 0.0;
}

}  // namespace

const AccurateEvaluator::WindowModes& AccurateEvaluator::modes_for(const InversionWindow& window) {
  const std::pair<double, double> key{window.T, window.gamma};
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  WindowModes modes;
  modes.unit.reserve(2 * kMaxAccurateTerms + 1);
  modes.initial.reserve(2 * kMaxAccurateTerms + 1);
  for (std::int32_t k = 0; k <= 2 * max_terms_; ++k) {
    const Complex p = window_variable(window, k);
    modes.unit.push_back(unit_modes(problem_, p));
    const UnitModes& unit = modes.unit.back();
    modes.sizes.push_back(
        {size_of(unit.r1), size_of(unit.r2), size_of(p),
         1.0 + wm_condition(problem_.model, region_terms(problem_, p, ExchangeForm::kExact), p)});
    InitialModes initial;
    for (std::size_t c = 0; c < unit_initial_.size(); ++c) {
      if (initial_value(problem_, kSourceCauses[c]) == 0) continue;
      const RegionTerms terms = region_terms(unit_initial_[c], p, ExchangeForm::kExact);
      initial.cp[c] = terms.cp;
      initial.Eim[c] = terms.Eim;
    }
    modes.initial.push_back(initial);
    if (layered_) {
      LayerModes layers;
      for (std::size_t c = 0; c < kSourceCauseCount; ++c) {
        if (unit_layers_[c].steps.empty()) continue;
        const RegionTerms terms = region_terms(unit_layers_[c], p, ExchangeForm::kExact);
        for (const SourceStep& jump : terms.jumps) {
          layers.steps[c].push_back(
              particular_step(jump.a, jump.Nm, jump.Nim, terms, unit.r1, unit.r2));
        }
      }
      modes.layers.push_back(std::move(layers));
    }
    if (!problem_.profiles.any()) continue;
    ProfileModes profile;
    for (std::size_t c = 0; c < kProfileCauseCount; ++c) {
      if (!profile_of(problem_.profiles, c).any()) continue;
      const RegionTerms terms = region_terms(unit_profiles_[c], p, ExchangeForm::kExact);
      const DepthSource& source = terms.depth.front();
      profile.term[c] = particular_term(source, terms, problem_.model.Q, problem_.model.D);
      // The denominator's rounding, relative to its terms, is the particular solution's.
      const ModelParameters& m = problem_.model;
      const Complex mu2 = source.mu * source.mu;
      const Complex denominator = terms.Wm - (terms.theta_m * m.D) * mu2 + m.Q * source.mu;
      const double sum = size_of(terms.Wm) + std::fabs(terms.theta_m * m.D) * size_of(mu2) +
                         std::fabs(m.Q) * size_of(source.mu);
      const double condition = sum / size_of(denominator);
      profile.condition[c] = std::isfinite(condition) ? condition : 0.0;
    }
    modes.profiles.push_back(profile);
  }
  return cache_.emplace(key, std::move(modes)).first->second;
}

namespace {

// The transform values of one part at one set of modes: mobile, immobile, flux-averaged.
struct PartTransform {
  SolutionPart kind = SolutionPart::kUniform;
  PartCause cause = PartCause::kStep;
  double rate = 0;  // of an exponential input
  double x = 0;
  double shift = 0;
  double flux_factor = 0;
  bool flux = false;  // Cflux asked for

  // The part's exponential modes at the modes m (the uniform part has none).
  PartModes part_modes(const UnitModes& m) const {
    switch (kind) {
      case SolutionPart::kUniform:
        break;
      case SolutionPart::kInitialInflow:
      case SolutionPart::kStep:
        return inflow_modes(m, x, shift);
      case SolutionPart::kOutlet:
        return outlet_modes(m, x, shift);
      case SolutionPart::kProfile:
      case SolutionPart::kLayers:
        break;
    }
    return PartModes{};
  }

  // The condition number of the values: the size of the terms summed in the exponents w1, w2,
  // whose rounding the values carry (far downstream x r1 and p shift are large and nearly
  // cancel).
  double condition(const RootSizes& s, double L, bool two_modes) const {
    if (kind == SolutionPart::kUniform) return 0.0;
    const double delay = std::fabs(shift) * s.p;
    const bool outlet = kind == SolutionPart::kOutlet;
    double c = s.roots * (std::fabs(x) * s.r1 + (outlet ? L * s.r2 : 0.0)) + delay;
    if (two_modes) {
      c = std::max(c, s.roots * (std::fabs(x - L) * s.r2 + (outlet ? 0.0 : L * s.r1)) + delay);
    }
    return c;
  }

  // The values from the part's modes and their exponentials e^(w1), e^(w2); `cp` and `Eim` are
  // those of the part's initial value alone.
  // `flux_terms` is set to the size of the terms summed in the flux-averaged value.
  std::array<Complex, 3> operator()(const UnitModes& m, Complex cp, Complex Eim,
                                    const PartModes& modes, Complex exp_w1, Complex exp_w2,
                                    double& flux_terms) const {
    PartValues v;
    Complex c{1.0, 0.0};
    switch (kind) {
      case SolutionPart::kUniform: {
        UnitModes alone = m;
        alone.cp = cp;
        alone.Eim = Eim;
        v = uniform_part(alone);
        break;
      }
      case SolutionPart::kInitialInflow:
        v = part_values(m, modes, exp_w1, exp_w2);
        c = negate(cp);
        break;
      case SolutionPart::kStep:
        v = part_values(m, modes, exp_w1, exp_w2);
        c = cause == PartCause::kStep ? m.unit_step : inflow_term(unit_term(), m.p);
        break;
      case SolutionPart::kOutlet:
        v = part_values(m, modes, exp_w1, exp_w2);
        c = cause == PartCause::kCL ? m.inverse_p : negate(cp);
        break;
      case SolutionPart::kProfile:
      case SolutionPart::kLayers:
        break;
    }
    const Complex mobile = c * v.mobile;
    const Complex immobile = c * v.immobile;
    if (!flux) return {mobile, immobile, Complex{}};
    flux_terms = size_of(c) * (v.mobile_terms + std::fabs(flux_factor) * v.slope_terms);
    return {mobile, immobile, mobile - flux_factor * (c * v.mobile_dx)};
  }

  // The values of a profile's part: its particular solution `term` at x, and the inlet and
  // outlet responses that meet the boundary conditions with it (at the inlet Q C - flag
  // theta_m D C' = 0, at the outlet the value or the slope at L zero). `condition` is set to the
  // values' condition number: the parts' sizes over the sum's, times the rounding of the roots
  // and of the particular solution's denominator (`term_condition`).
  std::array<Complex, 3> profile(const UnitModes& m, const ParticularTerm& term,
                                 double term_condition, double theta_m_D, double Q,
                                 const RootSizes& sizes, double& condition,
                                 double& flux_terms) const {
    double sum = 0;
    const PartValues v = depth_response(m, term, x, theta_m_D, Q, &sum);
    double structure = sizes.roots * std::fabs(x) * sizes.r1;
    if (m.form == MobileForm::kTwoModes) {
      structure = std::max(
          structure, sizes.roots * (std::fabs(x - m.L) * sizes.r2 + m.L * (sizes.r1 + sizes.r2)));
    }
    const double cancellation = std::min(sum / size_of(v.mobile), 1e300);
    condition =
        structure + (std::isfinite(cancellation) ? cancellation : 1e300) * (1.0 + term_condition);
    if (!flux) return {v.mobile, v.immobile, Complex{}};
    flux_terms = v.mobile_terms + std::fabs(flux_factor) * v.slope_terms;
    return {v.mobile, v.immobile, v.mobile - flux_factor * v.mobile_dx};
  }

  // The values of a layered source's part: the particular solutions of its steps at x, with
  // the inlet and outlet responses that meet the boundary conditions with them, as profile()
  // forms them. The exponents reach from each step to x and from the inlet to each step.
  std::array<Complex, 3> layers(const UnitModes& m, std::span<const ParticularStep> steps,
                                double theta_m_D, double Q, const RootSizes& sizes,
                                double& condition, double& flux_terms) const {
    double sum = 0;
    const PartValues v = depth_response(m, {}, steps, x, theta_m_D, Q, &sum);
    double reach = std::fabs(x);
    for (const ParticularStep& s : steps) reach = std::max(reach, std::fabs(x - s.a) + s.a);
    if (m.form == MobileForm::kTwoModes) reach += m.L;
    const double structure = sizes.roots * reach * (sizes.r1 + sizes.r2);
    const double cancellation = std::min(sum / size_of(v.mobile), 1e300);
    condition = structure + (std::isfinite(cancellation) ? cancellation : 1e300);
    if (!flux) return {v.mobile, v.immobile, Complex{}};
    flux_terms = v.mobile_terms + std::fabs(flux_factor) * v.slope_terms;
    return {v.mobile, v.immobile, v.mobile - flux_factor * v.mobile_dx};
  }

  // The inflow term of unit weight whose inlet response this part is.
  InflowTerm unit_term() const {
    switch (cause) {
      case PartCause::kDirac:
        return {InflowKind::dirac, 0.0, 1.0, 0.0, 0.0};
      case PartCause::kRamp:
        return {InflowKind::ramp, 0.0, 1.0, 0.0, 0.0};
      case PartCause::kExponential:
        return {InflowKind::exponential, 0.0, 0.0, 1.0, rate};
      default:
        return {InflowKind::step, 0.0, 1.0, 0.0, 0.0};
    }
  }
};

}  // namespace

// One time a series serves: the output it adds to, the shifted time, and the weight of the
// value (the increment of an inflow step; 1 for the other parts).
struct ServedTime {
  std::size_t index = 0;
  std::size_t part = 0;  // the part's place among the point's parts
  SeriesTime at;
  double scale = 1;   // a bound on the part's function at this time
  double target = 0;  // the truncation estimate sought
  double weight = 1;
  bool shared = false;  // in a window shared with an earlier step (see kSharedWindowFraction)
};

// Series of one part over one window (inflow steps with equal shifts share it: each is the unit
// step response at its own time).
struct AccurateEvaluator::Job {
  PartTransform transform;
  const WindowModes* modes = nullptr;
  std::vector<ServedTime> times;
  InversionWindow window;
  std::size_t lane = 0;   // the bank lane of its first quantity
  std::size_t entry = 0;  // the fraction entry of its first time's first quantity
  std::vector<std::array<InvertedValue, 3>> results;
  std::vector<unsigned char> converged;
  bool active = true;
  double shift = 0;
};

AccurateEvaluator::AccurateEvaluator(const TransportProblem& problem,
                                     const AccurateInversionOptions& options, bool flux,
                                     LaneArithmetic arithmetic)
    : problem_(problem),
      options_(options),
      exponential_lanes_(arithmetic),
      bank_(arithmetic),
      fractions_(arithmetic) {
  const ModelParameters& m = problem.model;
  theta_m_D_ = region_coefficients(m).theta_m * m.D;
  flux_factor_ = flux_factor(m);
  flux_ = flux && !std::isnan(flux_factor_);
  problem_scale_ = concentration_scale(problem);
  production_scale_ = production_scale(problem);

  // Every part a point may need, each with the time of its cause, in a fixed order.
  for (PartCause cause : kSourceCauses) {
    const double value = initial_value(problem, cause);
    if (value == 0) continue;
    parts_.push_back({SolutionPart::kUniform, cause, 0.0, value, 0.0});
    parts_.push_back({SolutionPart::kInitialInflow, cause, 0.0, value, 0.0});
  }
  for (std::size_t c = 0; c < kProfileCauseCount; ++c) {
    const ExponentialProfile& e = profile_of(problem.profiles, c);
    if (e.any()) parts_.push_back({SolutionPart::kProfile, kProfileCauses[c], 0.0, e.Cb, 0.0});
  }
  for (std::size_t c = 0; c < kSourceCauseCount; ++c) {
    const PartCause cause = kSourceCauses[c];
    const double weight = layer_weight(problem, cause);
    if (weight == 0) continue;
    parts_.push_back({SolutionPart::kLayers, cause, 0.0, weight, 0.0});
    TransportProblem& unit = unit_layers_[c];
    unit.model = problem.model;
    unit.boundary = problem.boundary;
    for (const DepthStep& step : problem.steps) {
      const double value = step_value(step, cause);
      if (value == 0) continue;
      DepthStep alone{step.depth, {}, {}};
      TransportProblem into;
      set_unit_source(into, cause);
      // The unit source's one nonzero value, scaled to this step's share of the weight.
      const double share = value / weight;
      alone.initial = {into.initial.CM0 * share, into.initial.CIM0 * share,
                       into.initial.SM20 * share, into.initial.SIM20 * share};
      for (const SourceField& field : source_fields()) {
        alone.sources.*field.rate = into.sources.*field.rate * share;
      }
      unit.steps.push_back(alone);
    }
    layered_ = true;
  }
  // Steps at or before time zero act from time zero; steps starting at the same time are one.
  // The other inflow terms' steps (an exponential input's constant) join them.
  std::vector<std::pair<double, double>> steps;
  steps.reserve(problem.histogram.steps.size());
  for (const InflowStep& step : problem.histogram.steps) {
    steps.emplace_back(step.TSTEP, step.DCSTEP);
  }
  for (const InflowTerm& term : problem.inflow.terms) {
    if (term.kind == InflowKind::step || term.kind == InflowKind::exponential) {
      steps.emplace_back(term.start, term.amount);
    }
  }
  for (const auto& [start, weight] : merged_steps(std::move(steps))) {
    parts_.push_back({SolutionPart::kStep, PartCause::kStep, start, weight, 0.0});
  }
  for (const InflowTerm& term : problem.inflow.terms) {
    const double start = std::max(term.start, 0.0);
    if (term.kind == InflowKind::dirac && term.amount != 0) {
      parts_.push_back({SolutionPart::kStep, PartCause::kDirac, start, term.amount, 0.0});
    } else if (term.kind == InflowKind::ramp && term.amount != 0) {
      parts_.push_back({SolutionPart::kStep, PartCause::kRamp, start, term.amount, 0.0});
    } else if (term.kind == InflowKind::exponential && term.decaying != 0) {
      parts_.push_back(
          {SolutionPart::kStep, PartCause::kExponential, start, term.decaying, term.rate});
    }
  }
  if (problem.boundary.outflow == OutflowType::fixed_concentration) {
    if (problem.boundary.CL != 0) {
      parts_.push_back({SolutionPart::kOutlet, PartCause::kCL, 0.0, problem.boundary.CL, 0.0});
    }
    for (PartCause cause : kSourceCauses) {
      const double value = initial_value(problem, cause);
      if (value != 0) parts_.push_back({SolutionPart::kOutlet, cause, 0.0, value, 0.0});
    }
  }
  for (std::size_t c = 0; c < unit_initial_.size(); ++c) {
    TransportProblem& unit = unit_initial_[c];
    unit.model = problem.model;
    unit.boundary = problem.boundary;
    set_unit_source(unit, kSourceCauses[c]);
  }
  for (std::size_t c = 0; c < kProfileCauseCount; ++c) {
    TransportProblem& unit = unit_profiles_[c];
    unit.model = problem.model;
    unit.boundary = problem.boundary;
    profile_of(unit.profiles, c) = {1.0, profile_of(problem.profiles, c).lambda};
  }
  max_terms_ = options.max_terms;
  for (const Part& part : parts_) {
    if (part.cause == PartCause::kDirac) max_terms_ = std::max(max_terms_, kPulseTerms);
  }
  growth_ = first_growth_rate(m).name != nullptr;
  for (SolutionPart kind :
       {SolutionPart::kUniform, SolutionPart::kInitialInflow, SolutionPart::kStep,
        SolutionPart::kOutlet, SolutionPart::kProfile, SolutionPart::kLayers}) {
    abscissa_[static_cast<std::size_t>(kind)] = growth_abscissa(problem, kind);
  }
}

AccurateEvaluator::~AccurateEvaluator() = default;

const InversionWindow& AccurateEvaluator::window_for(double t, double shift) {
  // Well inside the last window's range, ladder_window's logarithm cannot round to another rung:
  // the same window without the logarithm and the power.
  constexpr double kMargin = 1e-12;
  if (!(t > window_low_ && t < window_high_ && shift == window_.shift)) {
    window_ = ladder_window(t, options_, shift);
    const double last = window_.T / kWindowHalfPeriod;
    window_low_ = last / kWindowRatio * (1.0 + kMargin);
    window_high_ = last * (1.0 - kMargin);
  }
  return window_;
}

void AccurateEvaluator::start_batch() {
  job_count_ = 0;
  job_index_.clear();
  terms_.clear();
  if (cache_.size() > kCachedWindows) cache_.clear();
}

void AccurateEvaluator::add_jobs(SolutionPart kind, PartCause cause, double rate, double start,
                                 double weight, double x, std::span<const double> times,
                                 std::size_t offset) {
  double distance = 0;
  if (kind == SolutionPart::kInitialInflow || kind == SolutionPart::kStep) distance = x;
  if (kind == SolutionPart::kOutlet) distance = problem_.boundary.L - x;
  const double delay = kind == SolutionPart::kUniform ? 0.0 : response_delay(problem_, distance);
  const double width = delay > 0 ? dispersion_width(problem_.model, distance) : 0.0;
  for (std::size_t j = 0; j < times.size(); ++j) {
    const double since = times[j] - start;
    if (!(since > 0)) continue;
    if (delay > 0 && since <= delay) {
      // The response has not arrived: nothing to sum, only its bound to add.
      const double bound = kResponseBeforeDelay * std::fabs(weight) *
                           unit_scale(problem_.model, cause) * time_scale(cause, since);
      terms_.push_back({offset + j, part_, {0.0, 0.0, 0.0, bound, bound, flux_ ? bound : 0.0}});
      continue;
    }
    // The series starts at least one dispersion width before the time it is evaluated at.
    const double shift = delay > 0 ? std::max(0.0, std::min(delay, since - width)) : 0.0;
    const double s = since - shift;
    // An inflow step late in the history shares the window of the time since zero, where its
    // series still converges, so that the steps of one time share one table.
    const double longest = times[j] - shift;
    const bool share = kind == SolutionPart::kStep && s >= kSharedWindowFraction * longest;
    const double abscissa = abscissa_[static_cast<std::size_t>(kind)];
    const InversionWindow window =
        window_for(share ? longest : s, std::isnan(abscissa) ? 0.0 : abscissa);
    add_series(kind, cause, rate, x, shift, window, series_time(window, s), weight, offset + j,
               part_, share);
  }
  ++part_;
}

void AccurateEvaluator::add_series(SolutionPart kind, PartCause cause, double rate, double x,
                                   double shift, const InversionWindow& window,
                                   const SeriesTime& at, double weight, std::size_t index,
                                   std::size_t part, bool shared) {
  // The job of the same transform, shift and window, or a new one (the objects are reused from
  // call to call, keeping their storage). The uniform part does not depend on x: positions
  // share it.
  const bool any_x = kind == SolutionPart::kUniform;
  const auto serves = [&](const Job& job) {
    return job.transform.kind == kind && job.transform.cause == cause &&
           job.transform.rate == rate && job.shift == shift && job.window.T == window.T &&
           job.window.gamma == window.gamma && (any_x || job.transform.x == x);
  };
  // Neighbouring times mostly fall into the job of the time before; the others are looked up.
  const JobKey key{static_cast<int>(kind), static_cast<int>(cause), rate, shift, window.T,
                   window.gamma,           any_x ? 0.0 : x};
  std::size_t i = job_count_;
  if (last_job_ < job_count_ && serves(jobs_[last_job_])) {
    i = last_job_;
  } else if (const auto found = job_index_.find(key); found != job_index_.end()) {
    i = found->second;
  }
  last_job_ = i;
  if (i == job_count_) {
    job_index_.emplace(key, i);
    if (job_count_ == jobs_.size()) jobs_.emplace_back();
    Job& job = jobs_[job_count_++];
    job.transform = PartTransform{kind, cause, rate, x, shift, flux_factor_, flux_};
    job.shift = shift;
    job.modes = &modes_for(window);
    job.window = window;
    job.times.clear();
    job.active = true;
  }
  // Every part is summed to the same share of the problem's concentration scale, so each unit
  // step response to that share divided by its weight.
  // A growing response is bounded by e^(abscissa t) times its mode at the abscissa, e^(r1 x) with
  // r1 at most Q / (2 thetam D) there (the branch point), over the distance it travels.
  double growth = 1.0;
  if (growth_) {
    const double abscissa = abscissa_[static_cast<std::size_t>(kind)];
    const ModelParameters& m = problem_.model;
    double distance = 0.0;
    if (kind == SolutionPart::kInitialInflow || kind == SolutionPart::kStep ||
        kind == SolutionPart::kProfile || kind == SolutionPart::kLayers) {
      distance = x;
    }
    if (kind == SolutionPart::kOutlet) distance = problem_.boundary.L - x;
    const double mode = abscissa > 0 && m.Q > 0 ? m.Q / (2.0 * theta_m_D_) : 0.0;
    growth = std::exp(abscissa * at.t + mode * std::fabs(distance));
  }
  // The problem's scale and a production rate's response grow with the time since zero; a
  // production rate's response is bounded over the window, up to 2T past the time. A pulse's
  // response is no concentration: its share is its own size at this time.
  const double since = at.t + shift;
  const double own = cause == PartCause::kDirac ? std::fabs(weight) * time_scale(cause, since) : 0;
  const double scale = problem_scale_ + production_scale_ * since + own;
  const double target = options_.target * scale * growth / std::fabs(weight);
  const double duration = is_production(cause) ? 2.0 * window.T + since : time_scale(cause, since);
  jobs_[i].times.push_back({index, part, at, unit_scale(problem_.model, cause) * duration * growth,
                            target, weight, shared});
}

void AccurateEvaluator::run_jobs(std::span<AccurateValues> out) {
  const std::span<Job> jobs(jobs_.data(), job_count_);
  const std::size_t quantities = flux_ ? 3 : 2;
  for (Job& job : jobs) {
    job.results.assign(job.times.size(), {});
    job.converged.assign(job.times.size(), 0);
  }
  const std::int32_t first = 2 * options_.min_terms;
  const std::int32_t last = 2 * max_terms_;
  // Every quantity of every job has a table in the bank, and every time of a job a continued
  // fraction of each; a job's tables, and the fractions of a time, are left behind once they
  // have converged.
  std::size_t lanes = 0;
  fractions_.clear();
  for (Job& job : jobs) {
    job.lane = lanes;
    lanes += quantities;
    job.entry = fractions_.size();
    for (const ServedTime& time : job.times) {
      for (std::size_t i = 0; i < quantities; ++i) {
        fractions_.add(job.lane + i, time.at, job.window.tolerance, time.scale);
      }
    }
  }
  bank_.reset(lanes);
  // Active lanes and entries counted per block of PadeLanes::kBlock: a block is computed while
  // its count is not zero.
  const auto block_counts = [](std::vector<std::uint32_t>& counts, std::size_t n) {
    counts.assign((n + PadeLanes::kBlock - 1) / PadeLanes::kBlock, 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[i / PadeLanes::kBlock];
  };
  const auto retire = [](std::vector<std::uint32_t>& counts, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) --counts[i / PadeLanes::kBlock];
  };
  block_counts(active_lanes_, lanes);
  block_counts(active_entries_, fractions_.size());
  for (std::int32_t k = 0; k <= last; ++k) {
    // One value of every active series (their exponentials taken together), then the rhombus
    // rules of all of them side by side.
    const auto K = static_cast<std::size_t>(k);
    std::size_t active = 0;
    for (const Job& job : jobs) active += job.active ? 1 : 0;
    if (active == 0) break;
    part_modes_.resize(active);
    exponential_lanes_.resize(2 * active);
    active = 0;
    for (const Job& job : jobs) {
      if (!job.active) continue;
      const PartModes& modes = part_modes_[active] = job.transform.part_modes(job.modes->unit[K]);
      exponential_lanes_.set(2 * active, modes.w1);
      exponential_lanes_.set(2 * active + 1, modes.w2);
      ++active;
    }
    exponential_lanes_.compute();
    active = 0;
    for (const Job& job : jobs) {
      if (!job.active) continue;
      // The uniform source's own cp and Eim (unused by the other causes).
      std::array<Complex, 3> v;
      double condition = 0;
      double flux_terms = 0;
      if (job.transform.kind == SolutionPart::kLayers) {
        const std::size_t c = source_slot(job.transform.cause);
        v = job.transform.layers(job.modes->unit[K], job.modes->layers[K].steps[c], theta_m_D_,
                                 problem_.model.Q, job.modes->sizes[K], condition, flux_terms);
      } else if (job.transform.kind == SolutionPart::kProfile) {
        const std::size_t c = profile_slot(job.transform.cause);
        const ProfileModes& profile = job.modes->profiles[K];
        v = job.transform.profile(job.modes->unit[K], profile.term[c], profile.condition[c],
                                  theta_m_D_, problem_.model.Q, job.modes->sizes[K], condition,
                                  flux_terms);
      } else {
        const std::size_t c = source_slot(job.transform.cause);
        const InitialModes& initial = job.modes->initial[K];
        v = job.transform(job.modes->unit[K], initial.cp[c], initial.Eim[c], part_modes_[active],
                          exponential_lanes_.get(2 * active),
                          exponential_lanes_.get(2 * active + 1), flux_terms);
        condition = job.transform.condition(job.modes->sizes[K], problem_.boundary.L,
                                            part_modes_[active].two_modes);
      }
      ++active;
      for (std::size_t i = 0; i < quantities; ++i) bank_.set_value(job.lane + i, v[i], condition);
      if (quantities == 3) {
        // Cflux = Cm - (theta_m D / Q) Cm' cancels where dispersion balances advection (at a
        // flux inlet, down to the inflow itself): it carries the rounding of all its terms.
        bank_.add_noise(job.lane + 2, flux_terms * (condition + kRoundingUnits / kConditionUnits));
      }
    }
    bank_.push([&](std::size_t base) { return active_lanes_[base / PadeLanes::kBlock] != 0; });
    if (k < first || k % 2 != 0) continue;
    fractions_.advance(
        bank_, k, [&](std::size_t base) { return active_entries_[base / PadeLanes::kBlock] != 0; });
    fractions_.estimate(bank_, k);
    for (Job& job : jobs) {
      if (!job.active) continue;
      bool all = true;
      for (std::size_t j = 0; j < job.times.size(); ++j) {
        if (job.converged[j]) continue;
        const double target = job.times[j].target;
        bool done = true;
        const std::size_t entry = job.entry + j * quantities;
        for (std::size_t i = 0; i < quantities; ++i) {
          job.results[j][i] =
              settle_fraction(bank_.coefficients(job.lane + i, job.window.tolerance),
                              job.times[j].at, fractions_.estimated(entry + i), job.times[j].scale);
          if (!(job.results[j][i].truncation <= target)) done = false;
        }
        job.converged[j] = done ? 1 : 0;
        if (done) retire(active_entries_, entry, quantities);
        all = all && done;
      }
      if (all) {
        job.active = false;
        retire(active_lanes_, job.lane, quantities);
      }
    }
  }
  // A series that did not converge in a shared window gets another chance in its own.
  retries_.clear();
  for (const Job& job : jobs) {
    for (std::size_t j = 0; j < job.times.size(); ++j) {
      if (job.times[j].shared && !job.converged[j]) retries_.push_back({&job, j});
    }
  }
  for (const Job& job : jobs) {
    for (std::size_t j = 0; j < job.times.size(); ++j) {
      if (job.times[j].shared && !job.converged[j]) continue;
      const std::array<InvertedValue, 3>& r = job.results[j];
      const double w = job.times[j].weight;
      terms_.push_back(
          {job.times[j].index,
           job.times[j].part,
           {w * r[0].value, w * r[1].value, flux_ ? w * r[2].value : 0.0, std::fabs(w) * r[0].error,
            std::fabs(w) * r[1].error, flux_ ? std::fabs(w) * r[2].error : 0.0}});
    }
  }
  if (retries_.empty()) return;
  std::vector<ServedTime> again;
  std::vector<PartTransform> parts;
  std::vector<double> shifts;
  // Copied out first: the jobs below reuse, and may reallocate, the storage retries_ points into.
  for (const auto& [job, j] : retries_) {
    again.push_back(job->times[j]);
    parts.push_back(job->transform);
    shifts.push_back(job->window.shift);
  }
  retries_.clear();
  job_count_ = 0;
  job_index_.clear();
  for (std::size_t r = 0; r < again.size(); ++r) {
    const InversionWindow window = ladder_window(again[r].at.t, options_, shifts[r]);
    add_series(parts[r].kind, parts[r].cause, parts[r].rate, parts[r].x, parts[r].shift, window,
               series_time(window, again[r].at.t), again[r].weight, again[r].index, again[r].part,
               false);
  }
  run_jobs(out);
}

void AccurateEvaluator::add_terms(std::span<AccurateValues> out) {
  // Each point's parts added in the order of the parts, whatever order their series were
  // computed in: a point gives the same bits alone, along its curve and in its profile.
  std::sort(terms_.begin(), terms_.end(), [](const Term& a, const Term& b) {
    return a.index != b.index ? a.index < b.index : a.part < b.part;
  });
  for (const Term& term : terms_) {
    AccurateValues& o = out[term.index];
    o.Cm += term.values[0];
    o.Cim += term.values[1];
    o.Cm_error += term.values[3];
    o.Cim_error += term.values[4];
    if (flux_) {
      o.Cflux += term.values[2];
      o.Cflux_error += term.values[5];
    }
  }
  terms_.clear();
}

AccurateValues AccurateEvaluator::at(double t, double x) {
  AccurateValues out;
  along_curve(x, std::span<const double>(&t, 1), std::span<AccurateValues>(&out, 1));
  return out;
}

void AccurateEvaluator::along_curve(double x, std::span<const double> times,
                                    std::span<AccurateValues> out) {
  for (std::size_t first = 0; first < times.size(); first += kBatchSeries) {
    const std::size_t count = std::min(kBatchSeries, times.size() - first);
    const std::span<const double> some = times.subspan(first, count);
    const std::span<AccurateValues> into = out.subspan(first, count);
    if (!start_points(some, 0, into, x)) continue;
    const std::size_t parts = std::max<std::size_t>(1, kBatchSeries / count);
    for (std::size_t part = 0; part < parts_.size(); part += parts) {
      start_batch();
      add_parts(x, some, 0, part, std::min(parts_.size(), part + parts));
      run_jobs(into);
      add_terms(into);
    }
  }
}

void AccurateEvaluator::along_profile(double t, std::span<const double> positions,
                                      std::span<AccurateValues> out) {
  const std::span<const double> time(&t, 1);
  for (std::size_t first = 0; first < positions.size(); first += kProfileBatch) {
    const std::size_t count = std::min(kProfileBatch, positions.size() - first);
    const std::span<AccurateValues> into = out.subspan(first, count);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      any = start_points(time, i, into, positions[first + i]) || any;
    }
    if (!any) continue;
    const std::size_t parts = std::max<std::size_t>(1, kBatchSeries / count);
    for (std::size_t part = 0; part < parts_.size(); part += parts) {
      start_batch();
      for (std::size_t i = 0; i < count; ++i) {
        add_parts(positions[first + i], time, i, part, std::min(parts_.size(), part + parts));
      }
      run_jobs(into);
      add_terms(into);
    }
  }
}

void AccurateEvaluator::add_parts(double x, std::span<const double> times, std::size_t offset,
                                  std::size_t first, std::size_t last) {
  part_ = first;
  for (std::size_t i = first; i < last; ++i) {
    const Part& p = parts_[i];
    add_jobs(p.kind, p.cause, p.rate, p.start, p.weight, x, times, offset);
  }
}

bool AccurateEvaluator::start_points(std::span<const double> times, std::size_t offset,
                                     std::span<AccurateValues> out, double x) {
  const bool flux_undefined = std::isnan(flux_factor_);
  double last_time = 0;
  for (std::size_t j = 0; j < times.size(); ++j) {
    AccurateValues& o = out[offset + j];
    o = AccurateValues{};
    if (flux_ || flux_undefined) {
      o.Cflux = flux_undefined ? kNaN : 0.0;
      o.Cflux_error = o.Cflux;
    }
    if (!(times[j] > 0)) {
      const InitialValues initial = initial_at(problem_, x);
      o.Cm = initial.CM0;
      o.Cim = initial.CIM0;
      if (flux_) {
        // C - (thetam D / Q) dC/dx of the initial profile.
        const ExponentialProfile& e = problem_.profiles.CM0;
        o.Cflux = initial.CM0 +
                  (e.any() ? flux_factor_ * e.lambda * e.Cb * std::exp(-e.lambda * x) : 0.0);
      }
    }
    last_time = std::max(last_time, times[j]);
  }
  return last_time > 0;
}

}  // namespace tavo
