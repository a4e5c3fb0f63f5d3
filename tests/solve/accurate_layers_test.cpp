// Initial values and production rates given in layers, in both inversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/point_concentrations.h"
#include "solve/temporal_moments.h"

namespace tavo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The deck of the fully loaded problem (tests/laplace/full_problem.h) without inflow, its
// values in layers as `kind` says: "initial" (each phase's initial value in two or three
// layers), "production" (the six rates in three layers beside uniform initial values).
TransportInput layered_deck(const std::string& kind, int inflow_type, int outflow_type) {
  const TransportProblem full = testing::full_problem(inflow_type == 3 ? 1.0 : 0.0, outflow_type);
  TransportInput in;
  static_cast<PhysicalParameters&>(in) = full.model;
  in.INFLOW_TYPE = inflow_type;
  in.OUTFLOW_TYPE = outflow_type;
  in.L = full.boundary.L;
  in.CL = full.boundary.CL;
  in.CM0 = full.initial.CM0, in.CIM0 = full.initial.CIM0;
  in.SM20 = full.initial.SM20, in.SIM20 = full.initial.SIM20;
  const double end = outflow_type == 1 ? kInf : in.L;
  if (kind == "initial") {
    in.layers.CM0 = {{0, 1, 0.1}, {1, 2, 1.0}, {2, end, 0.3}};
    in.layers.CIM0 = {{0, 1.5, 0.2}, {1.5, end, 0.7}};
    in.layers.SM20 = {{0, 0.5, 0.3}, {0.5, end, 0.0}};
    in.layers.SIM20 = {{0, 2.5, 0.4}, {2.5, end, 0.9}};
  } else {
    in.production_layers = {{0, 1, {0.05, 0.01, 0.02, 0.03, 0.015, 0.025}},
                            {1, 2.2, {0.0, 0.04, 0.0, 0.06, 0.0, 0.01}},
                            {2.2, end, {0.02, 0.02, 0.02, 0.02, 0.02, 0.02}}};
  }
  return in;
}

// Both cases, both inlet types, all three outlets, early to late, at the inlet, inside layers
// and at the outlet. Reference: tests/data/layers_reference.csv, each layer's transformed
// balance solved with the value and slope continuous between layers, in 40-digit arithmetic, and
// inverted with mpmath's Talbot contour (tests/reference/layers_reference.py).
TEST(AccurateLayers, MatchesHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/layers_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  int rows = 0;
  double worst = 0, smallest_ratio = 1e300, worst_classic = 0;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    std::string kind;
    int inflow = 0, outflow = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0, Cflux = 0;
    fields >> kind >> inflow >> outflow >> t >> x >> Cm >> Cim >> Cflux;
    ASSERT_TRUE(fields) << line;
    const TransportProblem pr = *make_transport_problem(layered_deck(kind, inflow, outflow));
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    const AccurateValues v = eval.at(t, x);
    const std::string where = kind + " inflow " + std::to_string(inflow) + " outflow " +
                              std::to_string(outflow) + " t " + std::to_string(t) + " x " +
                              std::to_string(x);
    for (auto [value, error, reference] :
         {std::tuple{v.Cm, v.Cm_error, Cm}, std::tuple{v.Cim, v.Cim_error, Cim},
          std::tuple{v.Cflux, v.Cflux_error, Cflux}}) {
      const double true_error = std::fabs(value - reference);
      EXPECT_LE(true_error, 1e-10) << where;
      // The reference is given to 20 digits: its own rounding is below 1e-19.
      EXPECT_GE(error + 1e-17, true_error) << where;
      worst = std::max(worst, true_error);
      smallest_ratio = std::min(smallest_ratio, error / std::max(true_error, 1e-17));
    }
    // The classic method takes the same steps, to its own few digits.
    for (auto [region, reference] : {std::pair{Region::mobile, Cm}, {Region::immobile, Cim}}) {
      const double classic_error = std::fabs(concentration_at(pr, t, x, region).value - reference);
      worst_classic = std::max(worst_classic, classic_error);
      EXPECT_LE(classic_error, 1e-3) << where;
    }
    ++rows;
  }
  std::printf("rows %d, worst error %.2e, smallest estimate/error %.2f; classic worst %.2e\n", rows,
              worst, smallest_ratio, worst_classic);
  EXPECT_EQ(rows, 144);
}

// At time zero the results give the layers' values as given, a boundary belonging to the layer
// below it.
TEST(AccurateLayers, TimeZeroGivesTheLayersValues) {
  const TransportProblem pr = *make_transport_problem(layered_deck("initial", 3, 2));
  AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
  for (auto [x, Cm, Cim] : {std::tuple{0.0, 0.1, 0.2},
                            {0.99, 0.1, 0.2},
                            {1.0, 1.0, 0.2},
                            {1.5, 1.0, 0.7},
                            {2.0, 0.3, 0.7},
                            {3.0, 0.3, 0.7}}) {
    const AccurateValues v = eval.at(0.0, x);
    EXPECT_EQ(v.Cm, Cm) << x;
    EXPECT_EQ(v.Cim, Cim) << x;
    EXPECT_EQ(initial_at(pr, x).CM0, Cm) << x;
  }
}

// With no decay and nothing flowing in through a flux inlet, everything a finite column starts
// with leaves through its zero-gradient outlet: Q times the zeroth moment of the flux-averaged
// concentration at L is the initial mass, the sum over the layers of their thickness times
// the water's and the sorbent's content.
TEST(AccurateLayers, ZerothMomentAtTheOutletIsTheMassTheColumnStartedWith) {
  TransportInput deck = layered_deck("initial", 3, 2);
  deck.LM = deck.LM1 = deck.LM2 = deck.LIM = deck.LIM1 = deck.LIM2 = 0;
  const TransportProblem pr = *make_transport_problem(deck);
  const ModelParameters& m = pr.model;
  const auto integral = [](const std::vector<DepthLayer>& layers) {
    double sum = 0;
    for (const DepthLayer& layer : layers) sum += (layer.bottom - layer.top) * layer.value;
    return sum;
  };
  const double am = m.THETA * m.PHI + m.RHOb * m.f * m.FM * m.KM;
  const double aim = m.THETA * (1 - m.PHI) + m.RHOb * (1 - m.f) * m.FIM * m.KIM;
  const double mass = am * integral(deck.layers.CM0) + aim * integral(deck.layers.CIM0) +
                      m.RHOb * m.f * integral(deck.layers.SM20) +
                      m.RHOb * (1 - m.f) * integral(deck.layers.SIM20);
  const PositionMoments moments = temporal_moments(pr, pr.boundary.L);
  ASSERT_TRUE(moments.finite);
  EXPECT_NEAR(m.Q * moments.flux.zeroth, mass, 1e-10 * mass);
}

// Without flow, a flux inlet holds the solute in (no diffusive flux through x = 0) and what the
// column starts with only spreads by diffusion, at D / R. Reference: the equilibrium column's
// closed form by images, in long double, w = sqrt(4 D t / R): a layer [a, b) of value v adds
// v/2 (erf((b - x)/w) - erf((a - x)/w) + erf((b + x)/w) - erf((a + x)/w)); a profile
// Ca + Cb e^(-lambda x) gives Ca + Cb/2 e^(lambda^2 D t / R) (e^(-lambda x) erfc(lambda w/2 -
// x/w) + e^(lambda x) erfc(lambda w/2 + x/w)).
TEST(AccurateLayers, WithoutFlowAFluxInletHoldsWhatTheColumnStartedWith) {
  TransportInput deck;
  deck.THETA = 0.4, deck.PHI = 1, deck.f = 1, deck.FM = 1, deck.RHOb = 1.6, deck.KM = 0.75;
  deck.D = 0.3, deck.Q = 0;
  deck.INFLOW_TYPE = 3, deck.OUTFLOW_TYPE = 1, deck.L = 10;
  const long double R = 1.0L + 1.6L * 0.75L / 0.4L;
  TransportInput layered = deck;
  layered.layers.CM0 = {{0, 1, 2.0}, {1, 2.5, 0.5}, {2.5, kInf, 1.0}};
  TransportInput profiled = deck;
  profiled.CM0 = 0.2;
  profiled.profiles.CM0 = {1.0, 0.8};
  double worst = 0;
  for (const TransportInput& input : {layered, profiled}) {
    const TransportProblem pr = *make_transport_problem(input);
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
    for (double t : {0.05, 1.0, 10.0}) {
      for (double x : {0.0, 0.5, 1.2, 3.0}) {
        const long double w = std::sqrt(4.0L * 0.3L * t / R);
        long double reference = input.CM0;
        if (!input.layers.CM0.empty()) {
          reference = 0;
          for (const DepthLayer& layer : input.layers.CM0) {
            const auto e = [&](long double depth) {
              return std::isinf(depth) ? 1.0L : std::erf(depth / w);
            };
            const long double a = layer.top, b = layer.bottom;
            reference += 0.5L * layer.value * (e(b - x) - e(a - x) + e(b + x) - e(a + x));
          }
        } else {
          const long double l = input.profiles.CM0.lambda;
          reference += 0.5L * input.profiles.CM0.Cb * std::exp(l * l * w * w / 4.0L) *
                       (std::exp(-l * x) * std::erfc(l * w / 2.0L - x / w) +
                        std::exp(l * x) * std::erfc(l * w / 2.0L + x / w));
        }
        const AccurateValues v = eval.at(t, x);
        const double true_error = std::fabs(v.Cm - static_cast<double>(reference));
        EXPECT_LE(true_error, 1e-10) << t << " " << x;
        EXPECT_GE(v.Cm_error + 1e-17, true_error) << t << " " << x;
        EXPECT_LE(std::fabs(concentration_at(pr, t, x, Region::mobile).value - reference), 1e-3)
            << t << " " << x;
        worst = std::max(worst, true_error);
      }
    }
  }
  std::printf("worst error %.2e\n", worst);
}

}  // namespace
}  // namespace tavo
