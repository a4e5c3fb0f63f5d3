// The accurate method at the edges of legal decks: any concentration scale, growth rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "closed_forms.h"
#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"

namespace tavo {
namespace {

// Every concentration of the problem (inflow increments, initial values, outlet) times s.
TransportProblem scaled(TransportProblem pr, double s) {
  pr.initial.CM0 *= s, pr.initial.CIM0 *= s, pr.initial.SM20 *= s, pr.initial.SIM20 *= s;
  pr.boundary.CL *= s;
  for (InflowStep& step : pr.histogram.steps) step.DCSTEP *= s;
  return pr;
}

// The transport equations are linear in the concentrations: values and estimates are the
// unscaled ones times s, up to rounding, from 1e-200 to 1e200 (before, the estimate grew like
// the square of the scale, and at 1e18 a response was dropped as negligible).
TEST(AccurateEdges, ValuesAndEstimatesScaleWithTheConcentrations) {
  for (std::int32_t outflow : {1, 2, 3}) {
    for (double flag : {0.0, 1.0}) {
      const TransportProblem base = testing::full_problem(flag, outflow);
      AccurateEvaluator unscaled(base, AccurateInversionOptions{}, true);
      for (double s : {1e-200, 1e-30, 1e-3, 3.7, 1e10, 1e18, 1e200}) {
        const TransportProblem pr = scaled(base, s);
        AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
        for (double t : {0.5, 3.001, 12.0}) {
          for (double x : {0.0, 1.0, 3.0}) {
            const AccurateValues a = unscaled.at(t, x);
            const AccurateValues b = eval.at(t, x);
            const std::string where = "outflow " + std::to_string(outflow) + " flag " +
                                      std::to_string(flag) + " s " + std::to_string(s) + " t " +
                                      std::to_string(t) + " x " + std::to_string(x);
            for (auto [va, vb, ea, eb] :
                 {std::tuple{a.Cm, b.Cm, a.Cm_error, b.Cm_error},
                  std::tuple{a.Cim, b.Cim, a.Cim_error, b.Cim_error},
                  std::tuple{a.Cflux, b.Cflux, a.Cflux_error, b.Cflux_error}}) {
              // Rounding of the weighted sum of the parts, whose sizes are of the order of the
              // unscaled concentrations (1).
              EXPECT_NEAR(vb / s, va, 1e-14 * (std::fabs(va) + 1.0)) << where;
              EXPECT_NEAR(eb / s, ea, 1e-14 * ea) << where;
            }
          }
        }
      }
    }
  }
}

// Growth: negative rates move the transform's singularities right of zero, and the series' line
// with them. References: tests/reference/edge_reference.py (40-digit transforms inverted with
// mpmath's Talbot contour beyond the rightmost singularity); the first agrees to 15 digits with
// the integral of the pulse response times e^(t) (mpmath quadrature).
TEST(AccurateEdges, GrowthRatesGiveTrueValuesAndEstimates) {
  TransportProblem single;
  ModelParameters& m = single.model;
  m.THETA = 1, m.PHI = 1, m.f = 1, m.Q = 1, m.D = 1;
  single.boundary.outflow = OutflowType::semi_infinite;
  single.boundary.L = 10;
  single.histogram.steps = {{0.0, 1.0, 1.0}};
  struct Case {
    double LM, t, x;
    long double reference;
  };
  for (const Case& c :
       {Case{-1, 25, 1, 745972.34353382060248L}, Case{-1, 25, 0.5, 292817.36759547757951L},
        Case{-0.1, 5, 1, 1.0655559161712226553L}, Case{-0.2, 40, 3, 2.2670150074244896708L}}) {
    m.LM = c.LM;
    AccurateEvaluator eval(single, AccurateInversionOptions{}, false);
    const AccurateValues v = eval.at(c.t, c.x);
    const double error = static_cast<double>(std::fabs(v.Cm - c.reference));
    EXPECT_GE(v.Cm_error, error) << c.LM << " " << c.t << " " << c.x;
    EXPECT_LE(v.Cm_error, 1e-8 * static_cast<double>(c.reference)) << c.LM << " " << c.t;
  }

  // Growth in the immobile water and on the mobile kinetic sites of the full problem, flux inlet.
  struct FullCase {
    std::int32_t outflow;
    double t, x;
    long double Cm, Cim, Cflux;
  };
  for (const FullCase& c :
       {FullCase{1, 5, 1, 0.50707735946314590307L, 0.61088480972676206101L,
                 0.34232975794242141332L},
        FullCase{1, 12, 2, 1.7856413095843362724L, 1.4006240309357156548L, 1.4535357553655314021L},
        FullCase{2, 5, 1, 0.50888803662362483276L, 0.61245034021416759218L,
                 0.34246563927675271699L},
        FullCase{2, 12, 2, 1.7538695903443643867L, 1.3792769050500436421L, 1.4625813982726306415L},
        FullCase{3, 5, 1, 0.50219267759857537345L, 0.6106986769751615159L, 0.34538471151236396946L},
        FullCase{3, 12, 2, 1.4853453758802894752L, 1.1948019926078685546L,
                 1.5196305975584828816L}}) {
    TransportProblem pr = testing::full_problem(1.0, c.outflow);
    pr.model.LIM = -0.3, pr.model.LM2 = -0.4;
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    const AccurateValues v = eval.at(c.t, c.x);
    for (auto [value, estimate, reference] :
         {std::tuple{v.Cm, v.Cm_error, c.Cm}, std::tuple{v.Cim, v.Cim_error, c.Cim},
          std::tuple{v.Cflux, v.Cflux_error, c.Cflux}}) {
      const double error = static_cast<double>(std::fabs(value - reference));
      EXPECT_GE(estimate, error) << c.outflow << " " << c.t << " " << c.x;
      EXPECT_LE(estimate, 1e-8) << c.outflow << " " << c.t << " " << c.x;
    }
  }
}

// At a flux inlet Q C - theta_m D C' = Q Cin, so there Cflux = Cm - (theta_m D / Q) Cm' is the
// inflow concentration itself, which the two terms reach only by cancelling. Reference: that
// condition. The first problem is a growth deck drawn by the honesty check, where Cm is 54 times
// Cflux and the estimate was 0.91 of the error before it counted the terms' rounding.
TEST(AccurateEdges, FluxInletCfluxIsTheInflowWithinItsEstimate) {
  TransportProblem drawn;
  ModelParameters& m = drawn.model;
  m.RHOb = 0.531807207546084, m.THETA = 0.269758530825096, m.Q = 1.6461544578790096e-08;
  m.D = 5.732261437059192e-10, m.PHI = 0.7660922093554791, m.f = 0.2982577012644909;
  m.ALFA = 2.842262980048908e-05, m.FM = 0.831363029690208, m.FIM = 0.021684613069236414;
  m.KM = 0.32220477997071195, m.KIM = 1.8529105319103394, m.km2 = 0.0008560691552319722;
  m.LM2 = 3.728165583092788e-05, m.LIM = -5.130156898936466e-06;
  drawn.initial = {0.0, 3.911878582493979e-118, 3.7320108447245268e-118, 0.0};
  drawn.boundary.inflow = InflowType::flux;
  drawn.boundary.outflow = OutflowType::fixed_concentration;
  drawn.boundary.L = 1.3847291077225685e-05, drawn.boundary.CL = 4.7783158977279e-117;
  const double c1 = 8.852697394958346e-119, c2 = 3.157194246629426e-117,
               c3 = 2.402040559065513e-117;
  drawn.histogram.steps = {
      {0.0, c1, c1}, {437.76119070578744, c2 - c1, c2}, {1037.512876630772, c3 - c2, c3}};

  const auto inflow = [](const TransportProblem& pr, double t) {
    double c = 0;
    for (const InflowStep& step : pr.histogram.steps) c += step.TSTEP < t ? step.DCSTEP : 0.0;
    return c;
  };
  std::vector<TransportProblem> problems = {drawn};
  for (std::int32_t outflow : {1, 2, 3}) problems.push_back(testing::full_problem(1.0, outflow));
  for (const TransportProblem& pr : problems) {
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    for (double t : {29.4717607118464, 589.435214236928, 3536.611285421568, 0.5, 2.9, 12.0}) {
      const AccurateValues v = eval.at(t, 0.0);
      const double error = std::fabs(v.Cflux - inflow(pr, t));
      EXPECT_GE(v.Cflux_error, error) << "L " << pr.boundary.L << " t " << t;
    }
  }
}

// The abscissa is the rightmost singularity: for a single region it is the branch point of
// sqrt(Q^2 + 4 D theta (theta p + theta LM)), p = -LM - Q^2 / (4 D theta^2), for the step; the
// initial values' part adds the pole where Wm = 0, p = -LM. Decay leaves everything at 0.
TEST(AccurateEdges, GrowthAbscissaIsTheRightmostSingularity) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.5, m.PHI = 1, m.f = 1, m.Q = 0.5, m.D = 2;
  m.LM = -1;
  EXPECT_NEAR(growth_abscissa(pr, SolutionPart::kStep), 1.0 - 0.25 / 2.0, 1e-15);
  EXPECT_NEAR(growth_abscissa(pr, SolutionPart::kUniform), 1.0, 1e-15);
  m.LM = -0.1;  // slower than the washing out: the step response does not grow
  EXPECT_EQ(growth_abscissa(pr, SolutionPart::kStep), 0.0);
  EXPECT_NEAR(growth_abscissa(pr, SolutionPart::kUniform), 0.1, 1e-15);
  m.LM = 0.3;
  EXPECT_EQ(growth_abscissa(pr, SolutionPart::kUniform), 0.0);
  m.LM = -1, m.KM = -2, m.RHOb = 1, m.FM = 1;  // a negative capacity: no bound
  EXPECT_TRUE(std::isnan(growth_abscissa(pr, SolutionPart::kStep)));
}

// Far downstream x r1 and p shift are huge and nearly cancel in the exponents, and the roots carry
// the rounding of Wm (in a single region the exchange adds 1 - 1 to a tiny p): the transform
// values carry that rounding, and the estimates must say so. A semi-infinite column, v = 0.5,
// D = 1, across the front at x up to 1e12; reference: Ogata-Banks in long double
// (closed_forms.h). Before, every estimate from x = 1e6 on was below its error.
TEST(AccurateEdges, FarFieldEstimatesCoverTheirErrors) {
  for (InflowType inflow : {InflowType::concentration, InflowType::flux}) {
    TransportProblem pr;
    ModelParameters& m = pr.model;
    m.THETA = 1, m.PHI = 1, m.f = 1, m.Q = 0.5, m.D = 1;
    pr.boundary.outflow = OutflowType::semi_infinite;
    pr.boundary.inflow = inflow;
    pr.histogram.steps = {{0.0, 1.0, 1.0}};
    const testing::EquilibriumColumn col{0.5L, 1.0L, 1.0L, 0.0L};
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
    for (double x : {1e2, 1e4, 1e6, 1e8, 1e10, 1e12}) {
      const double width = std::sqrt(2.0 * x / 0.125);
      for (double k : {-8.0, -3.0, -1.0, 0.0, 0.5, 1.0, 3.0, 8.0}) {
        const double t = x / 0.5 + k * width;
        if (!(t > 0)) continue;
        const AccurateValues v = eval.at(t, x);
        const long double reference = inflow == InflowType::flux
                                          ? testing::third_type_resident(col, x, t)
                                          : testing::first_type_resident(col, x, t);
        EXPECT_GE(v.Cm_error, std::fabs(v.Cm - reference)) << x << " " << t;
      }
    }
  }
}

// More inflow steps than one batch holds (its series are taken a batch at a time, so memory does
// not grow with the steps): a single-region column fed 20 000 steps of random concentration.
// Reference: Ogata-Banks in long double (closed_forms.h), superposed over the steps.
TEST(AccurateEdges, ThousandsOfInflowSteps) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.5, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1, m.KM = 0.5, m.Q = 0.5, m.D = 0.1;
  pr.boundary.outflow = OutflowType::semi_infinite;
  const testing::EquilibriumColumn col{1.0L, 0.1L, 2.0L, 0.0L};
  std::uint32_t state = 12345;
  double level = 0;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    const double next = static_cast<double>(state >> 8) / 16777216.0;
    pr.histogram.steps.push_back({0.001 * i, next - level, next});
    level = next;
  }
  AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
  const std::vector<double> times = {5.0, 12.345, 20.0};
  std::vector<AccurateValues> curve(times.size());
  eval.along_curve(1.0, times, curve);
  for (std::size_t j = 0; j < times.size(); ++j) {
    long double reference = 0;
    for (const InflowStep& step : pr.histogram.steps) {
      if (times[j] > step.TSTEP) {
        reference += step.DCSTEP * testing::first_type_resident(col, 1.0, times[j] - step.TSTEP);
      }
    }
    const double error = static_cast<double>(std::fabs(curve[j].Cm - reference));
    EXPECT_GE(curve[j].Cm_error, error) << times[j];
    // Each step adds its own bound: 20 000 of them, about 1e-11 each.
    EXPECT_LE(curve[j].Cm_error, 1e-6) << times[j];
    const AccurateValues alone = eval.at(times[j], 1.0);
    EXPECT_EQ(alone.Cm, curve[j].Cm);
    EXPECT_EQ(alone.Cm_error, curve[j].Cm_error);
  }
}

}  // namespace
}  // namespace tavo
