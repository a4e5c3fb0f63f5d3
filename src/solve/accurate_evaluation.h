// Concentrations to about ten digits with an error estimate on every value (the accurate
// method), and the flux-averaged mobile concentration Cflux = Cm - (thetam D / Q) dCm/dx.
//
// The solution at (t, x) is split into parts, each inverted at its own time since its cause, so
// that no delay factor of an inflow step reaches a series: the initial values' uniform part and
// their share entering through the inlet, at t; the unit inflow step response at t - TSTEP for
// each step (weighted by its increment; steps at or before time zero act from zero); the outlet
// response at t. Inlet and outlet responses arrive no earlier than the mobile advection time
// minus twelve dispersion widths (before it they are below 1e-30 of their scale), so that much
// delay is taken out of their transforms, and each series sees a front no sharper than a twelfth
// of its time.
//
// Series of one transform whose times fall into one window of the ladder share one table: the
// times of a breakthrough curve, and the inflow steps of one time. A point then costs a few
// short recurrences.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "inversion/accurate_inversion.h"
#include "inversion/pade_lanes.h"
#include "laplace/exponential_lanes.h"
#include "laplace/transformed_concentration.h"
#include "laplace/transformed_parts.h"
#include "model/transport_problem.h"

namespace tavo {

struct AccurateValues {
  double Cm = 0, Cim = 0;
  double Cflux = std::numeric_limits<double>::quiet_NaN();  // NaN when Q = 0 or not asked for
  double Cm_error = 0, Cim_error = 0;
  double Cflux_error = std::numeric_limits<double>::quiet_NaN();
};

// The parts of the solution: the uniform part of the initial values, their share entering
// through the inlet (-cp times the inlet response), the unit inflow step response (one per step,
// at the time since the step, weighted by its increment), and the outlet response. Every part is
// computed for a unit concentration and weighted afterwards: the initial-value parts once for
// each nonzero initial value or production rate (a uniform source), the outlet response once for
// CL and once for each uniform source.
// Values and estimates are then proportional to the concentrations to the last bits.
// An initial value that varies in depth is one part of its own (kProfile): its particular
// solution at x with its shares through the inlet and the outlet, inverted together at t, since
// apart they grow with time and cancel (an exponential profile carried downstream grows where it
// is seen).
// A uniform source given in layers (an initial value or a production rate) has its first
// layer's value in the uniform parts and its steps in depth as one part of its own (kLayers,
// caused by the source, weighted by the sum of the steps' sizes), inverted together at t with
// their shares through the inlet and the outlet.
enum class SolutionPart { kUniform, kInitialInflow, kStep, kOutlet, kProfile, kLayers };
inline constexpr std::size_t kSolutionPartCount = 6;

// The value a part is the unit response to: an initial value, the outlet concentration, an
// inflow step, another inflow term (the inlet response times the term's transform at unit
// weight: 1 for a pulse, 1 / p^2 for a ramp, 1 / (p + rate) for an exponential's decaying part),
// or a production rate.
enum class PartCause {
  kCM0,
  kCIM0,
  kSM20,
  kSIM20,
  kCL,
  kStep,
  kDirac,
  kRamp,
  kExponential,
  kGM,
  kGM1,
  kGM2,
  kGIM,
  kGIM1,
  kGIM2,
  kCM0Profile,
  kCIM0Profile,
  kSM20Profile,
  kSIM20Profile
};

// The exponential parts of the initial values, each the cause of a kProfile part weighted by
// its Cb, in the order of InitialProfiles.
inline constexpr std::size_t kProfileCauseCount = 4;
inline constexpr PartCause kProfileCauses[kProfileCauseCount] = {
    PartCause::kCM0Profile, PartCause::kCIM0Profile, PartCause::kSM20Profile,
    PartCause::kSIM20Profile};

// The uniform sources, each the cause of a uniform part and of its share through the boundaries:
// the initial values, then the production rates.
inline constexpr std::size_t kSourceCauseCount = 10;
inline constexpr PartCause kSourceCauses[kSourceCauseCount] = {
    PartCause::kCM0, PartCause::kCIM0, PartCause::kSM20, PartCause::kSIM20, PartCause::kGM,
    PartCause::kGM1, PartCause::kGM2,  PartCause::kGIM,  PartCause::kGIM1,  PartCause::kGIM2};

// Whether `cause` is a production rate: its response grows with the time since zero.
bool is_production(PartCause cause);

// A bound on the unit response to `cause` (before growth), sizing its error estimate's floors:
// 1 for a concentration, RHOb / THETA for a sorbed one, which may desorb into less water. For a
// production rate, the same per unit time: the bound at time t is t times it.
double unit_scale(const ModelParameters& m, PartCause cause);

// The production rates' share of the concentration scale per unit time: the sum of each rate
// times its unit_scale. At time t the problem's scale is concentration_scale + t times it.
double production_scale(const TransportProblem& problem);

// The factor by which the unit response to `cause` grows or shrinks with the time `since` its
// start: a unit ramp's response is at most `since`, a unit pulse's is taken as 1 / since (the
// derivative of a step response that rises by at most 1 in that time, at its own time scale).
double time_scale(PartCause cause, double since);

// The problem's concentration scale: the initial and outlet concentrations and every inflow
// increment. Each part's series is summed until its truncation estimate, weighted, is below the
// target's share of it.
double concentration_scale(const TransportProblem& problem);

// The delay that can be taken out of a response travelling `distance` downstream: the mobile
// advection time minus twelve dispersion widths, or 0. Always 0 with a growth rate: a response
// that grows may be large before it arrives.
double response_delay(const TransportProblem& problem, double distance);

// The first of the six decay rates that is negative (a growth rate), by its deck name; none
// when every rate is a decay rate or zero.
struct GrowthRate {
  const char* name = nullptr;
  double value = 0;
};
GrowthRate first_growth_rate(const ModelParameters& m);

// Where a part's transform has its rightmost singularity, when it lies right of zero: the
// function then grows like e^(abscissa t), and its series' line is moved right by as much.
// 0 when nothing lies right of zero (always without a growth rate). NaN when it cannot be
// located: the singularities stay on the real axis only while the water and sorption capacities
// are not negative.
//
// The singularities all lie on the real axis (Wm and Gim map the upper half plane into itself),
// at the poles of the kinetic sites, the zeros of Gim, and where Wm reaches 0 (the uniform part's
// pole) or -Q^2 / (4 thetam D) (the branch point of the semi-infinite column, right of every
// eigenvalue of a finite one); Wm increases right of its own poles, so each is found by
// bisection. The unit step and a fixed outlet concentration add a pole at 0.
double growth_abscissa(const TransportProblem& problem, SolutionPart kind);

// Inflow steps (start, increment) as the accurate method inverts them: a step at or before time
// zero acts from zero, steps starting at the same time are one, and increments that add up to
// zero are left out; sorted by start.
std::vector<std::pair<double, double>> merged_steps(std::vector<std::pair<double, double>> steps);

// The sizes |r1|, |r2| and |p| (sums of the parts' magnitudes) at one Laplace variable, and
// 1 + the condition number of Wm, which the roots carry: what the condition number of a part's
// transform value is formed from.
struct RootSizes {
  double r1 = 0, r2 = 0, p = 0, roots = 1;
};

class AccurateEvaluator {
 public:
  // `flux`: also compute Cflux (NaN when Q = 0). `options` must be valid (invalid_reason);
  // `arithmetic` chooses the vector instructions of the exponentials and the tables (every
  // choice gives the same bits).
  AccurateEvaluator(const TransportProblem& problem, const AccurateInversionOptions& options,
                    bool flux, LaneArithmetic arithmetic = LaneArithmetic::best);
  ~AccurateEvaluator();
  AccurateEvaluator(const AccurateEvaluator&) = delete;
  AccurateEvaluator& operator=(const AccurateEvaluator&) = delete;

  // Every value at time t (t <= 0 gives the initial values) and position x.
  AccurateValues at(double t, double x);

  // Every value at position x and each of `times` (any order), written to `out`. The series of
  // one part whose times fall into one window share one table.
  void along_curve(double x, std::span<const double> times, std::span<AccurateValues> out);

  // Every value at time t and each of `positions`, written to `out`. The series of all
  // positions are computed side by side.
  void along_profile(double t, std::span<const double> positions, std::span<AccurateValues> out);

 private:
  struct Job;
  // The modes at the Laplace variables of one window, and the particular solution cp and the
  // immobile source term Eim of each uniform source alone (a unit CM0, CIM0, SM20, SIM20 or
  // production rate, in the order of kSourceCauses).
  struct InitialModes {
    std::array<Complex, kSourceCauseCount> cp{}, Eim{};
  };
  // The particular solution of each exponential profile alone (Cb = 1), in the order of
  // kProfileCauses, and the condition number of its denominator.
  struct ProfileModes {
    std::array<ParticularTerm, kProfileCauseCount> term{};
    std::array<double, kProfileCauseCount> condition{};
  };
  // The particular solutions of each layered source's steps (of its unit problem in
  // unit_layers_), in the order of kSourceCauses.
  struct LayerModes {
    std::array<std::vector<ParticularStep>, kSourceCauseCount> steps{};
  };
  struct WindowModes {
    std::vector<UnitModes> unit;
    std::vector<InitialModes> initial;
    std::vector<ProfileModes> profiles;  // empty without profiles
    std::vector<LayerModes> layers;      // empty without values in layers
    std::vector<RootSizes> sizes;        // at each variable
  };

  const WindowModes& modes_for(const InversionWindow& window);
  // ladder_window(t, options, shift), remembering the last one.
  const InversionWindow& window_for(double t, double shift);
  void start_batch();
  void add_jobs(SolutionPart kind, PartCause cause, double rate, double start, double weight,
                double x, std::span<const double> times, std::size_t offset);
  void add_series(SolutionPart kind, PartCause cause, double rate, double x, double shift,
                  const InversionWindow& window, const SeriesTime& at, double weight,
                  std::size_t index, std::size_t part, bool shared);
  void add_terms(std::span<AccurateValues> out);
  // The values of the points at `times` (from `offset` in out) set to those before any part is
  // added (the initial values where t <= 0); whether any time is positive.
  bool start_points(std::span<const double> times, std::size_t offset,
                    std::span<AccurateValues> out, double x);
  // The series of parts_[first, last) at position x and each of `times`.
  void add_parts(double x, std::span<const double> times, std::size_t offset, std::size_t first,
                 std::size_t last);
  void run_jobs(std::span<AccurateValues> out);

  const TransportProblem& problem_;
  AccurateInversionOptions options_;
  std::int32_t max_terms_ = 0;  // the options' max_terms, or kPulseTerms with a pulse
  bool flux_;                   // Cflux asked for and defined
  double theta_m_D_;            // thetam D
  double flux_factor_;          // thetam D / Q, NaN when Q = 0
  double problem_scale_;        // concentration_scale
  double production_scale_;     // production_scale
  bool growth_;                 // some rate is negative
  std::array<double, kSolutionPartCount> abscissa_{};  // growth_abscissa of each part
  // Unit modes at the Laplace variables of recently used windows, keyed by T and gamma.
  std::map<std::pair<double, double>, WindowModes> cache_;
  // The problem with one unit source (an initial value or a production rate) and no inflow, for
  // each of kSourceCauses.
  std::array<TransportProblem, kSourceCauseCount> unit_initial_;
  // The problem with one exponential profile of unit Cb (and the deck's lambda), for the
  // particular solution of each profile alone; in the order of kProfileCauses.
  std::array<TransportProblem, kProfileCauseCount> unit_profiles_;
  // The problem whose only sources are the steps in depth of one layered source, divided by its
  // part's weight; in the order of kSourceCauses.
  std::array<TransportProblem, kSourceCauseCount> unit_layers_;
  bool layered_ = false;  // some source is given in layers
  // Work storage kept from call to call.
  std::vector<Job> jobs_;
  std::size_t job_count_ = 0;
  std::size_t last_job_ = 0;  // the job the last series went to
  std::size_t part_ = 0;      // the place of the part being added among a point's parts
  // What each series adds to its point (Cm, Cim, Cflux and their errors), summed in part order.
  struct Term {
    std::size_t index = 0;
    std::size_t part = 0;
    std::array<double, 6> values{};
  };
  std::vector<Term> terms_;
  InversionWindow window_;  // the last ladder window, serving window_low_ < t < window_high_
  double window_low_ = 0, window_high_ = 0;
  ExponentialLanes exponential_lanes_;
  std::vector<PartModes> part_modes_;
  PadeLanes bank_;
  FractionLanes fractions_;
  std::vector<std::uint32_t> active_lanes_;    // per block of bank lanes
  std::vector<std::uint32_t> active_entries_;  // per block of fraction entries
  // Every part of the solution, in the order they are added to a point.
  struct Part {
    SolutionPart kind;
    PartCause cause;
    double start;   // the time of its cause
    double weight;  // the concentration it is the unit response to
    double rate;    // the decay rate of an exponential input's part; 0 for the others
  };
  std::vector<Part> parts_;
  using JobKey = std::tuple<int, int, double, double, double, double, double>;
  std::map<JobKey, std::size_t> job_index_;
  std::vector<std::pair<const Job*, std::size_t>> retries_;
};

}  // namespace tavo
