#include "solve/temporal_moments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/reference_chain.h"

namespace tavo {
namespace {

// A unit pulse of duration tp through a single-region equilibrium column: for the flux inlet
// the flux-averaged curve, and for the concentration inlet the resident curve, have the closed-
// form moments of the equilibrium convection-dispersion equation (Kreft and Zuber):
// zeroth tp, mean R x / v + tp / 2, variance 2 D R^2 x / v^3 + tp^2 / 12.
TEST(TemporalMoments, MatchEquilibriumClosedForms) {
  for (double Pe : {2.0, 50.0, 2000.0}) {
    for (double R : {1.0, 4.0}) {
      for (InflowType inflow : {InflowType::concentration, InflowType::flux}) {
        TransportProblem pr;
        ModelParameters& m = pr.model;
        m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
        m.KM = (R - 1) * m.THETA / m.RHOb;
        m.Q = 0.4, m.D = 1.0 / Pe;  // v = 1, unit length
        pr.boundary.inflow = inflow;
        const double tp = 0.3;
        pr.histogram.steps = {{0.0, 1.0, 1.0}, {tp, -1.0, 0.0}};
        for (double x : {0.5, 1.0}) {
          const PositionMoments mo = temporal_moments(pr, x);
          ASSERT_TRUE(mo.finite);
          const TemporalMoments& c = inflow == InflowType::flux ? mo.flux : mo.resident;
          const double mean = R * x + tp / 2;
          const double variance = 2 * m.D * R * R * x + tp * tp / 12;
          EXPECT_NEAR(c.zeroth, tp, 1e-10 * tp) << Pe << " " << R << " " << x;
          EXPECT_NEAR(c.mean, mean, 1e-10 * mean) << Pe << " " << R << " " << x;
          EXPECT_NEAR(c.variance, variance, 1e-10 * variance) << Pe << " " << R << " " << x;
          EXPECT_LT(mo.relative_error, 1e-6);
        }
      }
    }
  }
}

TEST(TemporalMoments, NotFiniteWhileInflowContinues) {
  TransportProblem pr;
  pr.model.THETA = 0.4, pr.model.PHI = 1, pr.model.f = 1, pr.model.Q = 0.4, pr.model.D = 0.1;
  pr.histogram.steps = {{0.0, 1.0, 1.0}};
  EXPECT_FALSE(temporal_moments(pr, 1.0).finite);
  pr.histogram.steps.push_back({2.0, -1.0, 0.0});
  EXPECT_TRUE(temporal_moments(pr, 1.0).finite);
  pr.model.Q = 0;
  EXPECT_FALSE(temporal_moments(pr, 1.0).finite);
}

// The fully loaded problem (two regions, kinetic sites, decay, initial values washing out, a
// unit pulse) has no closed-form moments; the reference is the accurate breakthrough curve
// integrated by Simpson's rule on a fine grid, a computation that shares nothing with the Taylor
// coefficients but the transform. The quadrature limits the check: the curve is smooth but not
// analytic where the pulse starts and ends (halving the step moves the integrals by about 1e-7),
// and the curve's own rounding (1e-13) weighs t^2 in the second moment.
TEST(TemporalMoments, MatchIntegralsOfTheFullModelCurve) {
  for (auto [outflow, x] : {std::pair{1, 1.0}, std::pair{2, 3.0}}) {
    const TransportProblem pr = testing::full_problem(1.0, outflow);
    {
      const PositionMoments mo = temporal_moments(pr, x);
      ASSERT_TRUE(mo.finite);
      const double h = 0.025;
      std::vector<double> times;
      for (int i = 0; i <= 32000; ++i) times.push_back(h * i);  // to t = 800
      std::vector<AccurateValues> curve(times.size());
      AccurateEvaluator(pr, AccurateInversionOptions{}, true).along_curve(x, times, curve);
      double m0 = 0, m1 = 0, m2 = 0;
      for (std::size_t i = 0; i < times.size(); ++i) {
        const double w = (i == 0 || i + 1 == times.size()) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        const double t = times[i], f = curve[i].Cflux;
        m0 += w * f;
        m1 += w * t * f;
        m2 += w * t * t * f;
      }
      m0 *= h / 3, m1 *= h / 3, m2 *= h / 3;
      const double mean = m1 / m0;
      EXPECT_NEAR(mo.flux.zeroth, m0, 1e-6 * std::fabs(m0)) << outflow << " " << x;
      EXPECT_NEAR(mo.flux.mean, mean, 1e-6 * mean) << outflow << " " << x;
      EXPECT_NEAR(mo.flux.variance, m2 / m0 - mean * mean, 1e-5 * mo.flux.variance)
          << outflow << " " << x;
    }
  }
}

// Every member of a three-member chain with both regions, both kinds of sites, decay in every
// phase and initial values, each member's inflow a pulse of 2, at Peclet 1, 30 and 1000, both
// inlets and all outlets; and two members with equal roots. Reference:
// tests/data/chain_moments_reference.csv, the Taylor coefficients at p = 0 of the eigenvector
// solution of tests/reference/chain_reference.py by mpmath's finite differences at 40 digits and
// more (tests/reference/chain_moments_reference.py).
TEST(TemporalMoments, ChainMembersMatchHighPrecisionReference) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/chain_moments_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  std::map<std::tuple<std::string, int, int, int>, ChainProblem> chains;
  int rows = 0;
  double worst = 0;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    // Cm has no moments at a fixed outlet, where it is zero: its fields are empty.
    const bool resident = line.find("   ") == std::string::npos;
    std::istringstream fields(line);
    std::string name;
    int peclet = 0, inflow = 0, outflow = 0, member = 0;
    double x = 0;
    std::vector<double> reference(6);
    fields >> name >> peclet >> inflow >> outflow >> x >> member;
    for (std::size_t k = resident ? 0 : 3; k < 6; ++k) fields >> reference[k];
    ASSERT_TRUE(fields) << line;
    const auto key = std::tuple{name, peclet, inflow, outflow};
    if (!chains.count(key)) {
      std::vector<testing::MemberValues> values =
          name == "equal" ? testing::equal_chain() : testing::kChain;
      for (testing::MemberValues& v : values) v.CL = 0;
      chains.emplace(key, testing::make_chain(values, peclet, inflow, outflow, 2.0));
    }
    const PositionMoments mo =
        chain_temporal_moments(chains.at(key), static_cast<std::size_t>(member - 1), x);
    ASSERT_TRUE(mo.finite) << line;
    const double values[] = {mo.resident.zeroth, mo.resident.mean, mo.resident.variance,
                             mo.flux.zeroth,     mo.flux.mean,     mo.flux.variance};
    for (std::size_t k = resident ? 0 : 3; k < 6; ++k) {
      const double error = std::fabs(values[k] - reference[k]) / std::fabs(reference[k]);
      worst = std::max(worst, error);
      EXPECT_LE(error, 1e-10) << line << " moment " << k << " value " << values[k];
    }
    EXPECT_LT(mo.relative_error, 1e-6) << line;
    ++rows;
  }
  std::printf("%d rows, worst relative error %.2e\n", rows, worst);
  EXPECT_EQ(rows, 132);
}

// Yields of 1 and a last member that does not decay: every mass put in (each member's initial
// mass in all six phases and its pulse through a flux inlet) leaves through the outlet as one
// member or another, so Q times the sum of the members' flux-averaged zeroth moments at the
// outlet is that mass. Both finite outlets; three members that differ, and three that share one
// reaction function before a last one that does not decay.
TEST(TemporalMoments, ChainMembersCarryAllTheMassOut) {
  std::vector<testing::MemberValues> differ = testing::kChain;
  for (testing::MemberValues& v : differ) v.CL = 0, v.yield = 1;
  std::vector<testing::MemberValues> equal = {differ[0], differ[0], differ[0], differ[2]};
  for (std::size_t j = 1; j < equal.size(); ++j) equal[j].yield = 1;
  const double pulse = 2.0;
  for (std::vector<testing::MemberValues>* values : {&differ, &equal}) {
    testing::MemberValues& last = values->back();
    last.LM = last.LM1 = last.LM2 = last.LIM = last.LIM1 = last.LIM2 = 0;
    for (int outflow : {2, 3}) {
      const ChainProblem chain = testing::make_chain(*values, 5, 3, outflow, pulse);
      const ModelParameters& shared = chain.members[0].model;
      const double L = chain.members[0].boundary.L;
      double put_in = 0, out = 0;
      for (std::size_t j = 0; j < chain.members.size(); ++j) {
        const ModelParameters& m = chain.members[j].model;
        const testing::MemberValues& v = (*values)[j];
        const double rho_m = m.RHOb * m.f, rho_im = m.RHOb * (1 - m.f);
        put_in +=
            L * (m.THETA * m.PHI * v.CM0 + rho_m * (m.FM * m.KM * v.CM0 + v.SM20) +
                 m.THETA * (1 - m.PHI) * v.CIM0 + rho_im * (m.FIM * m.KIM * v.CIM0 + v.SIM20)) +
            shared.Q * v.CIN * pulse;
        const PositionMoments mo = chain_temporal_moments(chain, j, L);
        ASSERT_TRUE(mo.finite);
        out += shared.Q * mo.flux.zeroth;
      }
      EXPECT_NEAR(out, put_in, 1e-10 * put_in) << values->size() << " members, outlet " << outflow;
    }
  }
}

// A daughter's curves return to zero only when its parents' do: a parent's inflow that goes
// on, a parent's outlet concentration or production keep the daughter's too.
TEST(TemporalMoments, ChainDaughterNotFiniteWhileAParentsCurveStays) {
  std::vector<testing::MemberValues> values = testing::kChain;
  for (testing::MemberValues& v : values) v.CL = 0;
  const ChainProblem pulsed = testing::make_chain(values, 5, 3, 3, 2.0);
  ChainProblem steady_inflow = testing::make_chain(values, 5, 3, 3);
  ChainProblem outlet = pulsed;
  outlet.members[1].boundary.CL = 0.1;
  ChainProblem produced = pulsed;
  produced.members[0].sources.GM = 0.01;
  const struct {
    const ChainProblem* chain;
    bool finite[3];
  } cases[] = {
      {&pulsed, {true, true, true}},
      {&steady_inflow, {false, false, false}},
      {&outlet, {true, false, false}},
      {&produced, {false, false, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(chain_temporal_moments(*c.chain, j, 1.0).finite, c.finite[j])
          << &c - cases << " member " << j + 1;
    }
  }
}

}  // namespace
}  // namespace tavo
