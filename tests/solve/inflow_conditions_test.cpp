// Pulses, exponential inputs and linear series through the accurate method and the moments,
// against references of the equilibrium convection-dispersion equation in long double: the
// closed forms of closed_forms.h and their exact time derivatives (a pulse's response is the
// derivative of the step response), adaptive quadrature of the step response (a ramp's response
// is its integral), and the decay closed form for an exponential input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "closed_forms.h"
#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/temporal_moments.h"

namespace tavo {
namespace {

using testing::EquilibriumColumn;

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A single-region column with equilibrium sorption: theta = Q = 0.4 (pore velocity 1),
// dispersion 1 / Pe, retardation R, no decay, semi-infinite.
TransportProblem column(double Pe, double R, InflowType inlet, const InflowConditions& inflow) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
  m.KM = (R - 1) * m.THETA / m.RHOb;
  m.Q = 0.4, m.D = 1.0 / Pe;
  pr.boundary.inflow = inlet;
  pr.boundary.outflow = OutflowType::semi_infinite;
  pr.inflow = build_inflow_terms(inflow, m.Q);
  return pr;
}

// Concentration inlet, unit pulse (integral 1): resident concentration, the time derivative of
// the Ogata-Banks step response. Also the flux-averaged concentration of a flux inlet.
long double pulse_resident(const EquilibriumColumn& c, long double x, long double t) {
  if (t <= 0) return 0;
  const long double a = (c.R * x - c.v * t) / (2 * std::sqrt(c.D * c.R * t));
  return c.R * x / (2 * std::sqrt(kPi * c.D * c.R * t * t * t)) * std::exp(-a * a);
}

// Concentration inlet, unit pulse: flux-averaged concentration, the exact time derivative of
// testing::first_type_flux.
long double pulse_flux(const EquilibriumColumn& c, long double x, long double t) {
  if (t <= 0) return 0;
  const long double root = std::sqrt(c.D * c.R * t);
  const long double a = (c.R * x - c.v * t) / (2 * root);
  const long double da = -(c.R * x + c.v * t) / (4 * t * root);
  const long double B = std::sqrt(c.D * c.R / (kPi * c.v * c.v));
  const long double e = std::exp(-a * a);
  return -e * da / std::sqrt(kPi) +
         B * e * (-0.5L / (t * std::sqrt(t)) - 2 * a * da / std::sqrt(t));
}

// The integral of f over [a, b] by adaptive Simpson quadrature with Richardson's correction, in
// long double, to an absolute tolerance.
long double simpson(const std::function<long double(long double)>& f, long double a, long double b,
                    long double fa, long double fm, long double fb, long double whole,
                    long double tolerance, int depth) {
  const long double m = (a + b) / 2, lm = (a + m) / 2, rm = (m + b) / 2;
  const long double flm = f(lm), frm = f(rm);
  const long double left = (m - a) / 6 * (fa + 4 * flm + fm);
  const long double right = (b - m) / 6 * (fm + 4 * frm + fb);
  const long double delta = left + right - whole;
  if (depth <= 0 || std::fabs(delta) <= 15 * tolerance) return left + right + delta / 15;
  return simpson(f, a, m, fa, flm, fm, left, tolerance / 2, depth - 1) +
         simpson(f, m, b, fm, frm, fb, right, tolerance / 2, depth - 1);
}

long double integral(const std::function<long double(long double)>& f, long double a,
                     long double b) {
  if (!(b > a)) return 0;
  const long double fa = f(a), fm = f((a + b) / 2), fb = f(b);
  return simpson(f, a, b, fa, fm, fb, (b - a) / 6 * (fa + 4 * fm + fb), 1e-15L, 40);
}

// Largest error, largest error over the estimate, estimates below the error, per quantity.
struct Tally {
  double worst = 0;        // relative to the case's scale
  double worst_ratio = 0;  // error / estimate
  int under = 0;
  int points = 0;
  void add(double value, double estimate, long double reference, double scale) {
    const double error = static_cast<double>(std::fabs(value - reference));
    worst = std::max(worst, error / scale);
    worst_ratio = std::max(worst_ratio, error / estimate);
    under += estimate >= error ? 0 : 1;
    ++points;
  }
  void print(const char* what) const {
    std::printf("%s: %d points, worst error %.2e of the scale, worst error/estimate %.3f\n", what,
                points, worst, worst_ratio);
  }
};

// Times across the arrival of the front at x (mobile advection time R x), and long after.
std::vector<double> times_at(double R, double x, double from) {
  std::vector<double> times;
  for (double f : {0.3, 0.6, 0.8, 0.9, 0.95, 1.0, 1.05, 1.1, 1.3, 1.7, 2.5, 4.0}) {
    if (from + f * R * x > from) times.push_back(from + f * R * x);
  }
  return times;
}

TEST(InflowConditions, PulseIsTheDerivativeOfTheStepResponse) {
  Tally resident, flux;
  const double mass = 0.8, start = 0.25;
  for (double Pe : {2.0, 20.0, 200.0, 2000.0}) {
    for (double R : {1.0, 4.0}) {
      for (InflowType inlet : {InflowType::concentration, InflowType::flux}) {
        InflowConditions inflow;
        inflow.dirac = {{mass, start}};
        const TransportProblem pr = column(Pe, R, inlet, inflow);
        const EquilibriumColumn col{1.0L, 1.0L / Pe, R, 0.0L};
        AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
        for (double x : {0.2, 1.0, 3.0}) {
          const std::vector<double> times = times_at(R, x, start);
          // The scale: the pulse's largest value, near its arrival.
          double peak = 0;
          for (double f = 0.5; f < 2.0; f += 0.001) {
            peak = std::max(peak,
                            static_cast<double>(mass / 0.4L * pulse_resident(col, x, f * R * x)));
          }
          std::vector<AccurateValues> values(times.size());
          eval.along_curve(x, times, values);
          for (std::size_t j = 0; j < times.size(); ++j) {
            const long double s = times[j] - start;
            const AccurateValues& v = values[j];
            const long double factor = mass / 0.4L;
            const std::string where = "Pe " + std::to_string(Pe) + " R " + std::to_string(R) +
                                      " inlet " + std::to_string(static_cast<int>(inlet)) + " x " +
                                      std::to_string(x) + " t " + std::to_string(times[j]);
            if (inlet == InflowType::concentration) {
              const long double ref = factor * pulse_resident(col, x, s);
              resident.add(v.Cm, v.Cm_error, ref, peak);
              EXPECT_LE(std::fabs(v.Cm - ref), 1e-10 * peak) << where;
              EXPECT_GE(v.Cm_error, std::fabs(v.Cm - ref)) << where;
              const long double ref_flux = factor * pulse_flux(col, x, s);
              flux.add(v.Cflux, v.Cflux_error, ref_flux, peak);
              EXPECT_LE(std::fabs(v.Cflux - ref_flux), 1e-10 * peak) << where;
              EXPECT_GE(v.Cflux_error, std::fabs(v.Cflux - ref_flux)) << where;
            } else {
              const long double ref = factor * pulse_resident(col, x, s);
              flux.add(v.Cflux, v.Cflux_error, ref, peak);
              EXPECT_LE(std::fabs(v.Cflux - ref), 1e-10 * peak) << where;
              EXPECT_GE(v.Cflux_error, std::fabs(v.Cflux - ref)) << where;
            }
          }
        }
      }
    }
  }
  resident.print("pulse, resident");
  flux.print("pulse, flux-averaged");
}

// A measured series linear between its points and held after the last: a sum of ramps, each
// the integral of the step response (Ogata-Banks, integrated by adaptive quadrature).
TEST(InflowConditions, LinearSeriesIsTheIntegralOfTheStepResponse) {
  Tally resident;
  const std::vector<double> t_points = {0.1, 0.4, 0.9, 1.3, 2.0};
  const std::vector<double> c_points = {0.5, 1.0, 1.0, 0.2, 0.2};
  for (double Pe : {5.0, 50.0, 500.0}) {
    for (double R : {1.0, 3.0}) {
      InflowConditions inflow;
      inflow.linear = {t_points, c_points};
      const TransportProblem pr = column(Pe, R, InflowType::concentration, inflow);
      const EquilibriumColumn col{1.0L, 1.0L / Pe, R, 0.0L};
      AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
      const auto U = [&](long double s) {
        return s <= 0 ? 0.0L : testing::first_type_resident(col, 0.7L, s);
      };
      for (double t : times_at(R, 0.7, 0.1)) {
        // c_0 U(t - t_0) + sum over the slope changes k_i of the integral of U up to t - t_i.
        long double ref = c_points[0] * U(t - t_points[0]);
        long double slope = 0;
        for (std::size_t i = 0; i < t_points.size(); ++i) {
          const long double next =
              i + 1 < t_points.size()
                  ? (static_cast<long double>(c_points[i + 1]) - c_points[i]) /
                        (static_cast<long double>(t_points[i + 1]) - t_points[i])
                  : 0.0L;
          ref += (next - slope) * integral(U, 0.0L, t - static_cast<long double>(t_points[i]));
          slope = next;
        }
        const AccurateValues v = eval.at(t, 0.7);
        resident.add(v.Cm, v.Cm_error, ref, 1.0);
        EXPECT_LE(std::fabs(v.Cm - ref), 1e-10) << "Pe " << Pe << " R " << R << " t " << t;
        EXPECT_GE(v.Cm_error, std::fabs(v.Cm - ref)) << "Pe " << Pe << " R " << R << " t " << t;
      }
    }
  }
  resident.print("linear series, resident");
}

// C = Ca + Cb e^(-lambda (t - start)) from start to end. With C = e^(-lambda t) W the column's
// equation for W is the one with decay -lambda R, whose step response is the decay closed form
// (van Genuchten and Alves) as long as lambda R < v^2 / (4 D).
TEST(InflowConditions, ExponentialInputMatchesTheDecayClosedForm) {
  Tally resident;
  const double Ca = 0.2, Cb = 1.0, lambda = 0.3, start = 0.1;
  for (double Pe : {10.0, 100.0, 1000.0}) {
    for (double R : {1.0, 3.0}) {
      for (double end : {2.0, std::numeric_limits<double>::infinity()}) {
        InflowConditions inflow;
        inflow.exponential = {{Ca, Cb, lambda, start, end}};
        const TransportProblem pr = column(Pe, R, InflowType::concentration, inflow);
        const EquilibriumColumn col{1.0L, 1.0L / Pe, R, 0.0L};
        const EquilibriumColumn growing{1.0L, 1.0L / Pe, R, -static_cast<long double>(lambda) * R};
        AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
        for (double x : {0.3, 1.0}) {
          const auto U = [&](long double s) {
            return s <= 0 ? 0.0L : testing::first_type_resident(col, x, s);
          };
          const auto W = [&](long double s) {
            return s <= 0 ? 0.0L : testing::first_type_resident(growing, x, s);
          };
          std::vector<double> times = times_at(R, x, start);
          times.push_back(end + 0.01);
          times.push_back(end + 1.0);
          for (double t : times) {
            if (!std::isfinite(t)) continue;
            const long double ref = Ca * (U(t - start) - U(t - end)) +
                                    Cb * std::exp(-lambda * (static_cast<long double>(t) - start)) *
                                        (W(t - start) - W(t - end));
            const AccurateValues v = eval.at(t, x);
            resident.add(v.Cm, v.Cm_error, ref, 1.0);
            const std::string where = "Pe " + std::to_string(Pe) + " R " + std::to_string(R) +
                                      " end " + std::to_string(end) + " x " + std::to_string(x) +
                                      " t " + std::to_string(t);
            EXPECT_LE(std::fabs(v.Cm - ref), 1e-10) << where;
            EXPECT_GE(v.Cm_error, std::fabs(v.Cm - ref)) << where;
          }
        }
      }
    }
  }
  resident.print("exponential input, resident");
}

// The fully loaded problem (both regions, kinetic sites, decay in all phases) with each condition
// alone, both inlet types and all three outlets. Reference: tests/data/
// inflow_conditions_reference.csv, an independent 40-digit solution of the transformed equations
// inverted with mpmath's Talbot contour (tests/reference/inflow_conditions_reference.py).
TEST(InflowConditions, MatchHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/inflow_conditions_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  Tally tally;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    std::string condition;
    int inflow = 0, outflow = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0, Cflux = 0;
    fields >> condition >> inflow >> outflow >> t >> x >> Cm >> Cim >> Cflux;
    ASSERT_TRUE(fields) << line;
    TransportProblem pr = testing::full_problem(inflow == 3 ? 1.0 : 0.0, outflow);
    pr.initial = {};
    pr.boundary.CL = 0;
    pr.histogram.steps.clear();
    InflowConditions conditions;
    if (condition == "dirac") conditions.dirac = {{0.6, 0.5}};
    if (condition == "exponential") conditions.exponential = {{0.2, 0.8, 0.3, 1.0, 6.0}};
    if (condition == "linear") conditions.linear = {{0, 2, 4}, {0, 1, 0.5}};
    pr.inflow = build_inflow_terms(conditions, pr.model.Q);
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    const AccurateValues v = eval.at(t, x);
    const std::string where = condition + " inflow " + std::to_string(inflow) + " outflow " +
                              std::to_string(outflow) + " t " + std::to_string(t) + " x " +
                              std::to_string(x);
    for (auto [value, error, reference] :
         {std::tuple{v.Cm, v.Cm_error, Cm}, std::tuple{v.Cim, v.Cim_error, Cim},
          std::tuple{v.Cflux, v.Cflux_error, Cflux}}) {
      EXPECT_LE(std::fabs(value - reference), 1e-10) << where;
      // The reference is given to 20 digits: its own rounding is below 1e-19.
      EXPECT_GE(error + 1e-17, std::fabs(value - reference)) << where;
      tally.add(value, error + 1e-17, reference, 1.0);
    }
  }
  EXPECT_GE(tally.points, 300);
  tally.print("full model, each condition");
}

// Mass balance: the solute a pulse brings in all leaves through the outlet (no decay), so the
// zeroth moment of the flux-averaged curve there is M / Q whatever the transport in between.
TEST(InflowConditions, PulseMassLeavesThroughTheOutlet) {
  const double mass = 1.7;
  const struct {
    const char* what;
    TransportProblem problem;
    double x;
  } cases[] = {
      {"semi-infinite, concentration inlet", column(50.0, 2.0, InflowType::concentration, {}), 1.0},
      {"semi-infinite, flux inlet", column(5.0, 1.0, InflowType::flux, {}), 2.0},
      {"mobile-immobile with kinetic sites, zero-gradient outlet", testing::full_problem(1, 2),
       3.0},
      {"mobile-immobile with kinetic sites, semi-infinite", testing::full_problem(0, 1), 1.5},
  };
  for (const auto& c : cases) {
    TransportProblem pr = c.problem;
    ModelParameters& m = pr.model;
    m.LM = m.LM1 = m.LM2 = m.LIM = m.LIM1 = m.LIM2 = 0;
    pr.initial = {};
    pr.histogram.steps.clear();
    InflowConditions inflow;
    inflow.dirac = {{mass, 0.5}};
    pr.inflow = build_inflow_terms(inflow, m.Q);
    const PositionMoments moments = temporal_moments(pr, c.x);
    ASSERT_TRUE(moments.finite) << c.what;
    EXPECT_NEAR(moments.flux.zeroth * m.Q, mass, 1e-10 * mass) << c.what;
    std::printf("%s: Q * zeroth moment - M = %.2e\n", c.what, moments.flux.zeroth * m.Q - mass);
  }
}

// Without decay all that enters leaves: the zeroth moment of the flux-averaged curve at the
// outlet is the integral of the inflow concentration over time (a triangle's area, Cb / lambda).
TEST(InflowConditions, ZerothMomentIsTheIntegralOfTheInflow) {
  InflowConditions triangle, decaying, both;
  triangle.linear = {{1, 2, 4}, {0, 2, 0}};             // area 3
  decaying.exponential = {{0.0, 1.5, 0.5, 2.0, kInf}};  // area 3
  both = triangle;
  both.exponential = decaying.exponential;
  const struct {
    const char* what;
    InflowConditions inflow;
    double integral;
  } cases[] = {
      {"linear series", triangle, 3.0}, {"exponential input", decaying, 3.0}, {"both", both, 6.0}};
  for (const auto& c : cases) {
    for (std::int32_t outflow : {1, 2}) {
      TransportProblem pr = testing::full_problem(1, outflow);
      ModelParameters& m = pr.model;
      m.LM = m.LM1 = m.LM2 = m.LIM = m.LIM1 = m.LIM2 = 0;
      pr.initial = {};
      pr.histogram.steps.clear();
      pr.inflow = build_inflow_terms(c.inflow, m.Q);
      const PositionMoments moments = temporal_moments(pr, 3.0);
      ASSERT_TRUE(moments.finite) << c.what;
      EXPECT_NEAR(moments.flux.zeroth, c.integral, 1e-10 * c.integral)
          << c.what << ", outflow " << outflow;
    }
  }
  // A series that holds a value other than zero never ends: no moments.
  InflowConditions held;
  held.linear = {{1, 2}, {0, 1}};
  TransportProblem pr = testing::full_problem(1, 1);
  pr.initial = {};
  pr.histogram.steps.clear();
  pr.inflow = build_inflow_terms(held, pr.model.Q);
  EXPECT_FALSE(temporal_moments(pr, 3.0).finite);
}

}  // namespace
}  // namespace tavo
