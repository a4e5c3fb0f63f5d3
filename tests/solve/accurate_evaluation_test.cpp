#include "solve/accurate_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "closed_forms.h"
#include "laplace/full_problem.h"
#include "solve/evaluation.h"

namespace tavo {
namespace {

using testing::EquilibriumColumn;

// A single-region column with equilibrium sorption: theta = 0.4, retardation R, pore velocity
// 1, dispersion 1/Pe over a unit length, decay mu in the water.
TransportProblem equilibrium_problem(double Pe, double R, double mu, double inflow_flag,
                                     std::vector<double> tstep, std::vector<double> dcstep) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
  m.KM = (R - 1) * m.THETA / m.RHOb;
  m.Q = 0.4, m.D = 1.0 / Pe, m.LM = mu;
  pr.boundary.outflow = OutflowType::semi_infinite;
  pr.boundary.inflow = inflow_flag > 0 ? InflowType::flux : InflowType::concentration;
  pr.boundary.L = 1;
  for (std::size_t i = 0; i < tstep.size(); ++i) {
    pr.histogram.steps.push_back({tstep[i], dcstep[i], 0.0});
  }
  return pr;
}

struct Tally {
  std::vector<double> errors, ratios;
  int underestimated = 0;
  double worst = 0;
  void add(double value, double error_estimate, long double reference) {
    const double error = static_cast<double>(std::fabs(value - reference));
    errors.push_back(error);
    ratios.push_back(error_estimate / std::max(error, 1e-17));
    if (!(error_estimate >= error)) ++underestimated;
    worst = std::max(worst, error);
  }
  double median(std::vector<double> v) const {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

// Unit pulses (steps +1 at 0 and -1 at the pulse end) over Peclet numbers 1 to 5000,
// retardation 1 to 20, both inlet types, with and without decay; times across the front, and
// right after the pulse ends. References: the closed forms of closed_forms.h (Ogata-Banks, the
// third-type solution and its flux-averaged form, the decay solution), superposed.
TEST(AccurateEvaluation, MatchesClosedFormsUpToPeclet5000) {
  Tally resident, flux;
  for (double Pe : {1.0, 10.0, 100.0, 700.0, 2000.0, 5000.0}) {
    for (double R : {1.0, 5.0, 20.0}) {
      for (double flag : {0.0, 1.0}) {
        for (double mu : {0.0, 0.05}) {
          if (flag == 1.0 && mu != 0.0) continue;  // no closed form at hand
          const double pulse = 0.5 * R;
          const TransportProblem pr = equilibrium_problem(Pe, R, mu, flag, {0.0, pulse}, {1, -1});
          const EquilibriumColumn col{1.0L, 1.0L / Pe, R, mu / 0.4L * 0.4L};
          AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
          for (double x : {0.0, 0.1, 0.5, 1.0}) {
            const double t0 = R * std::max(x, 0.1);
            std::vector<double> times = {pulse + 0.001, pulse + 0.1};
            for (double ft : {0.01, 0.5, 0.9, 0.98, 1.0, 1.02, 1.1, 1.5, 2.0, 3.0, 5.0}) {
              times.push_back(ft * t0);
            }
            for (double t : times) {
              const AccurateValues v = eval.at(t, x);
              auto U = [&](long double s, bool flux_averaged) -> long double {
                if (s <= 0) return 0;
                if (flag == 0.0) {
                  return flux_averaged ? testing::first_type_flux(col, x, s)
                                       : testing::first_type_resident(col, x, s);
                }
                return flux_averaged ? testing::first_type_resident(col, x, s)
                                     : testing::third_type_resident(col, x, s);
              };
              const long double ref_m = U(t, false) - U(t - pulse, false);
              resident.add(v.Cm, v.Cm_error, ref_m);
              EXPECT_LE(std::fabs(v.Cm - ref_m), 1e-10 * std::max(1.0L, std::fabs(ref_m)))
                  << "Pe " << Pe << " R " << R << " flag " << flag << " mu " << mu << " x " << x
                  << " t " << t << " Cm " << v.Cm << " ref " << static_cast<double>(ref_m);
              if (mu == 0.0) {
                const long double ref_f = U(t, true) - U(t - pulse, true);
                flux.add(v.Cflux, v.Cflux_error, ref_f);
                EXPECT_LE(std::fabs(v.Cflux - ref_f), 1e-10 * std::max(1.0L, std::fabs(ref_f)))
                    << "Pe " << Pe << " R " << R << " flag " << flag << " x " << x << " t " << t
                    << " Cflux " << v.Cflux << " ref " << static_cast<double>(ref_f);
              }
            }
          }
        }
      }
    }
  }
  for (const Tally* t : {&resident, &flux}) {
    std::printf(
        "points %zu, worst error %.2e, median error %.2e, estimate below error at %d, "
        "median estimate/error %.1f\n",
        t->errors.size(), t->worst, t->median(t->errors), t->underestimated, t->median(t->ratios));
    EXPECT_LE(t->underestimated, static_cast<int>(t->errors.size() / 1000));
    EXPECT_LE(t->median(t->ratios), 100.0);
  }
}

// Every value of a point, to the bit, whether it is computed alone, along its curve or in its
// profile: the parts of a point are added in one order, and the lanes compute each series the
// same way in any batch.
void expect_same_bits(const AccurateValues& a, const AccurateValues& b, const std::string& where) {
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  EXPECT_TRUE(same(a.Cm, b.Cm)) << where;
  EXPECT_TRUE(same(a.Cim, b.Cim)) << where;
  EXPECT_TRUE(same(a.Cflux, b.Cflux)) << where;
  EXPECT_TRUE(same(a.Cm_error, b.Cm_error)) << where;
  EXPECT_TRUE(same(a.Cim_error, b.Cim_error)) << where;
  EXPECT_TRUE(same(a.Cflux_error, b.Cflux_error)) << where;
}

TEST(AccurateEvaluation, SideBySideEqualsOnePointAtATime) {
  for (std::int32_t outflow : {1, 2, 3}) {
    const TransportProblem pr = testing::full_problem(1.0, outflow);
    AccurateEvaluator batch(pr, AccurateInversionOptions{}, true);
    AccurateEvaluator single(pr, AccurateInversionOptions{}, true);
    std::vector<double> positions;
    for (int i = 0; i <= 30; ++i) positions.push_back(0.1 * i);
    std::vector<AccurateValues> profile(positions.size());
    batch.along_profile(4.0, positions, profile);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      expect_same_bits(profile[i], single.at(4.0, positions[i]),
                       "profile " + std::to_string(outflow) + " " + std::to_string(positions[i]));
    }
    std::vector<double> times;
    for (int i = 0; i <= 40; ++i) times.push_back(0.25 * i);
    std::vector<AccurateValues> curve(times.size());
    batch.along_curve(1.5, times, curve);
    for (std::size_t i = 0; i < times.size(); ++i) {
      expect_same_bits(curve[i], single.at(times[i], 1.5),
                       "curve " + std::to_string(outflow) + " " + std::to_string(times[i]));
    }
  }
}

// Finite columns at Peclet numbers far beyond the double range of e^(Pe): away from the outlet
// the finite-domain solution equals the semi-infinite one to far below 1e-15, so the reference
// is again the Ogata-Banks closed form (closed_forms.h). The amplitudes' huge and tiny factors
// must meet in the exponents, not as inf * 0.
TEST(AccurateEvaluation, FiniteColumnsAtExtremePeclet) {
  for (OutflowType outflow : {OutflowType::zero_gradient, OutflowType::fixed_concentration}) {
    for (double Pe : {1e4, 1e5}) {
      // Unit velocity, column length 8; the Peclet number of the whole column is Pe.
      TransportProblem pr = equilibrium_problem(Pe / 8.0, 2.0, 0.0, 0.0, {0.0}, {1.0});
      pr.boundary.outflow = outflow;
      pr.boundary.L = 8;
      const EquilibriumColumn col{1.0L, 8.0L / Pe, 2.0L, 0.0L};
      AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
      for (double x : {0.5, 2.0, 4.0}) {
        for (double ft : {0.9, 0.99, 1.0, 1.01, 1.1, 2.0}) {
          const double t = ft * 2.0 * x;
          const AccurateValues v = eval.at(t, x);
          const long double ref = testing::first_type_resident(col, x, t);
          EXPECT_LE(std::fabs(v.Cm - ref), 1e-10) << Pe << " " << x << " " << t;
          EXPECT_GE(v.Cm_error, std::fabs(v.Cm - ref)) << Pe << " " << x << " " << t;
          EXPECT_TRUE(std::isfinite(v.Cim) && std::isfinite(v.Cflux));
        }
      }
    }
  }
}

// The engine's accurate method: any list of points on several threads gives each point what the
// evaluator gives it alone; the classic method's error columns are its distance from those.
TEST(AccurateEvaluation, EngineAnswersWithTheAccurateMethod) {
  const TransportProblem pr = testing::full_problem(0.0, 2);
  std::vector<PointRequest> requests;
  for (double t : {0.0, 0.7, 3.001, 9.0}) {
    for (double x : {0.0, 1.3, 3.0}) requests.push_back({t, x});
  }
  EvaluationOptions options;
  options.inversion.method = InversionMethod::accurate;
  options.flux = true;
  options.errors = true;
  options.threads = 2;
  const std::vector<PointResult> accurate = evaluate_points(pr, requests, options);
  options.inversion.method = InversionMethod::classic;
  const std::vector<PointResult> classic = evaluate_points(pr, requests, options);
  AccurateEvaluator alone(pr, AccurateInversionOptions{}, true);
  ASSERT_EQ(accurate.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const AccurateValues v = alone.at(requests[i].time, requests[i].position);
    EXPECT_EQ(accurate[i].Cm, v.Cm);
    EXPECT_EQ(accurate[i].Cim_error, v.Cim_error);
    EXPECT_EQ(accurate[i].Cflux, v.Cflux);
    EXPECT_EQ(classic[i].Cm_error, std::fabs(classic[i].Cm - v.Cm));
    EXPECT_EQ(classic[i].Cflux_error, std::fabs(classic[i].Cflux - v.Cflux));
  }
}

// A curve whose times span more windows than the evaluator keeps between batches.
TEST(AccurateEvaluation, CurveOverManyWindows) {
  const TransportProblem pr = equilibrium_problem(100.0, 2.0, 0.0, 0.0, {0.0, 1.0}, {1.0, -1.0});
  std::vector<double> times;
  for (double t = 1e-3; t < 1e7; t *= 1.1) times.push_back(t);
  std::vector<AccurateValues> curve(times.size());
  AccurateEvaluator batch(pr, AccurateInversionOptions{}, false);
  batch.along_curve(0.5, times, curve);
  AccurateEvaluator single(pr, AccurateInversionOptions{}, false);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const AccurateValues v = single.at(times[i], 0.5);
    EXPECT_NEAR(curve[i].Cm, v.Cm, curve[i].Cm_error + v.Cm_error) << times[i];
  }
}

}  // namespace
}  // namespace tavo
