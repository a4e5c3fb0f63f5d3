#include "solve/chain_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "model/chain_problem.h"
#include "model/transport_problem.h"
#include "solve/reference_chain.h"

namespace tavo {
namespace {

using testing::equal_chain;
using testing::kChain;
using testing::make_chain;
using testing::MemberValues;
using testing::near_chain;

EvaluationOptions accurate_options() {
  EvaluationOptions options;
  options.inversion.method = InversionMethod::accurate;
  options.errors = true;
  return options;
}

// Three members with both regions, both kinds of sites and decay in every phase, at Peclet 1, 30
// and 1000, both inlet types and all three outlets; two members with equal roots; and two whose
// roots are near each other. Reference:
// tests/data/chain_reference.csv, each member's phase balances written independently, the local
// phases solved as a linear system and the mobile equations as a first-order system by its
// eigenvectors, inverted with mpmath's Talbot contour at 50 to 60 digits
// (tests/reference/chain_reference.py).
TEST(ChainEvaluation, MatchesHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/chain_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  int rows = 0;
  double worst = 0, smallest_ratio = 1e300;
  std::map<std::tuple<std::string, int, int, int>, ChainProblem> chains;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    std::string name;
    int peclet = 0, inflow = 0, outflow = 0, member = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0;
    fields >> name >> peclet >> inflow >> outflow >> t >> x >> member >> Cm >> Cim;
    ASSERT_TRUE(fields) << line;
    const auto key = std::tuple{name, peclet, inflow, outflow};
    if (!chains.count(key)) {
      const std::vector<MemberValues> values = name == "equal"  ? equal_chain()
                                               : name == "near" ? near_chain()
                                                                : kChain;
      chains.emplace(key, make_chain(values, peclet, inflow, outflow));
    }
    const PointRequest request{t, x};
    const PointResult v =
        evaluate_chain_points(chains.at(key), static_cast<std::size_t>(member - 1),
                              std::span(&request, 1), accurate_options())[0];
    const std::string where = name + " Pe " + std::to_string(peclet) + " inflow " +
                              std::to_string(inflow) + " outflow " + std::to_string(outflow) +
                              " t " + std::to_string(t) + " x " + std::to_string(x) + " member " +
                              std::to_string(member);
    for (auto [value, error, reference] :
         {std::tuple{v.Cm, v.Cm_error, Cm}, std::tuple{v.Cim, v.Cim_error, Cim}}) {
      const double true_error = std::fabs(value - reference);
      // Roots near each other without coinciding leave the particular solution and the member's
      // own mode to cancel (by a factor 1e8 here): the estimate must say so.
      if (name != "near") {
        EXPECT_LE(true_error, 1e-10) << where << " value " << value << " reference " << reference;
      }
      // The reference is given to 20 digits: its own rounding is below 1e-19.
      EXPECT_GE(error + 1e-17, true_error) << where;
      worst = std::max(worst, true_error);
      if (true_error > 1e-15) smallest_ratio = std::min(smallest_ratio, error / true_error);
    }
    ++rows;
  }
  std::printf("rows %d, worst error %.2e, smallest estimate/error %.2f\n", rows, worst,
              smallest_ratio);
  EXPECT_EQ(rows, 540);
}

// The chain's first member is the deck's own solute: the chain solution of it agrees with the
// single-solute solution (a reference written separately, tests/laplace and tests/solve check it
// against closed forms), for both methods.
TEST(ChainEvaluation, FirstMemberIsTheSingleSolute) {
  for (const int outflow : {1, 2, 3}) {
    for (const int inflow : {1, 3}) {
      const ChainProblem chain = make_chain(kChain, 5, inflow, outflow);
      std::vector<PointRequest> points;
      for (const double t : {0.0, 0.7, 4.0, 25.0}) {
        for (const double x : {0.0, 0.9, 3.0}) points.push_back({t, x});
      }
      for (const InversionMethod method : {InversionMethod::classic, InversionMethod::accurate}) {
        EvaluationOptions options;
        options.inversion.method = method;
        const std::vector<PointResult> single = evaluate_points(chain.members[0], points, options);
        const std::vector<PointResult> first = evaluate_chain_points(chain, 0, points, options);
        // The classic method's digits: its fifteen terms amplify the transforms' roundings.
        const double tolerance = method == InversionMethod::classic ? 1e-9 : 1e-11;
        for (std::size_t i = 0; i < points.size(); ++i) {
          EXPECT_NEAR(first[i].Cm, single[i].Cm, tolerance) << outflow << " " << inflow << " " << i;
          EXPECT_NEAR(first[i].Cim, single[i].Cim, tolerance)
              << outflow << " " << inflow << " " << i;
        }
      }
    }
  }
}

// A daughter's flux-averaged concentration Cm - (theta_m D / Q) dCm/dx against the same formed
// from its accurate Cm by central differences in x (Richardson's extrapolation of steps 0.02 and
// 0.01 leaves an error of order 1e-9 here), for three members that differ, two whose roots
// coincide (polynomial modes) and two whose roots are near each other (divided modes); the
// classic method's Cflux within its own digits.
TEST(ChainEvaluation, DaughtersCfluxIsTheirSlopeByDifferences) {
  for (const auto& [name, values] : {std::pair{"chain", kChain}, std::pair{"equal", equal_chain()},
                                     std::pair{"near", near_chain()}}) {
    for (const int outflow : {1, 2, 3}) {
      const ChainProblem chain = make_chain(values, 10, 3, outflow);
      const ModelParameters& m = chain.members[0].model;
      const double factor = m.THETA * m.PHI * m.D / m.Q;
      std::vector<PointRequest> points;
      for (const double t : {1.5, 6.0}) {
        for (const double x : {0.4, 1.7}) {
          for (const double h : {-0.02, -0.01, 0.0, 0.01, 0.02}) points.push_back({t, x + h});
        }
      }
      EvaluationOptions options = accurate_options();
      options.flux = true;
      EvaluationOptions classic;
      classic.flux = true;
      for (std::size_t member = 1; member < values.size(); ++member) {
        const std::vector<PointResult> v = evaluate_chain_points(chain, member, points, options);
        const std::vector<PointResult> c = evaluate_chain_points(chain, member, points, classic);
        for (std::size_t i = 0; i < points.size(); i += 5) {
          const double d2 = (v[i + 4].Cm - v[i].Cm) / 0.04;
          const double d1 = (v[i + 3].Cm - v[i + 1].Cm) / 0.02;
          const double slope = (4.0 * d1 - d2) / 3.0;
          const PointResult& at = v[i + 2];
          const std::string where = std::string(name) + " outflow " + std::to_string(outflow) +
                                    " member " + std::to_string(member + 1) + " t " +
                                    std::to_string(at.time) + " x " + std::to_string(at.position);
          EXPECT_NEAR(at.Cflux, at.Cm - factor * slope, 1e-7) << where;
          EXPECT_GE(at.Cflux_error, 0.0) << where;
          EXPECT_LE(at.Cflux_error, 1e-9) << where;
          EXPECT_NEAR(c[i + 2].Cflux, at.Cflux, 1e-4) << where;
        }
      }
    }
  }
}

// Breakthrough curves that share their times share each time's modes with the classic method; a
// point's values are the bits it has alone, with both methods, on any number of threads. A
// progress display counts every daughter's points.
TEST(ChainEvaluation, CurvesSharingTheirTimesGiveEachPointItsOwnValues) {
  const ChainProblem chain = make_chain(kChain, 10, 1, 2);
  SweepRequest request;
  for (const double x : {0.5, 1.5, 3.0}) request.rows.push_back({false, x, 0.0, 0.7, 9});
  request.rows.push_back({true, 2.0, 0.0, 0.75, 4});
  for (const InversionMethod method : {InversionMethod::classic, InversionMethod::accurate}) {
    EvaluationOptions options;
    options.inversion.method = method;
    options.flux = true;
    options.threads = 2;
    RunProgress progress;
    options.progress = &progress;
    const auto together = evaluate_chain_sweeps(chain, request, options);
    options.progress = nullptr;
    std::vector<PointRequest> points;
    for (const SweepRow& row : request.rows) {
      for (std::int64_t j = 0; j <= row.last; ++j) points.push_back({row.time(j), row.position(j)});
    }
    // A progress line counts every daughter's points.
    EXPECT_EQ(progress.points_done.load(), (chain.members.size() - 1) * points.size());
    options.threads = 1;
    for (std::size_t member = 1; member < chain.members.size(); ++member) {
      const std::vector<PointResult> alone = evaluate_chain_points(chain, member, points, options);
      ASSERT_EQ(together[member - 1].size(), alone.size());
      for (std::size_t i = 0; i < alone.size(); ++i) {
        const PointResult& a = together[member - 1][i];
        EXPECT_EQ(a.time, alone[i].time);
        EXPECT_EQ(a.position, alone[i].position);
        EXPECT_EQ(a.Cm, alone[i].Cm) << member << " " << i;
        EXPECT_EQ(a.Cim, alone[i].Cim) << member << " " << i;
        EXPECT_EQ(a.Cflux, alone[i].Cflux) << member << " " << i;
      }
    }
  }
}

// Gauss-Legendre nodes and weights on [a, b] (Newton's method on the Legendre polynomial).
std::vector<std::pair<double, double>> gauss_legendre(int n, double a, double b) {
  std::vector<std::pair<double, double>> out;
  for (int i = 1; i <= n; ++i) {
    long double x = std::cos(3.14159265358979323846L * (i - 0.25L) / (n + 0.5L));
    long double derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      long double p0 = 1, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const long double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = n * (x * p1 - p0) / (x * x - 1);
      const long double step = p1 / derivative;
      x -= step;
      if (std::fabs(static_cast<double>(step)) < 1e-19) break;
    }
    const long double w = 2 / ((1 - x * x) * derivative * derivative);
    out.push_back({static_cast<double>(0.5L * (b - a) * x + 0.5L * (a + b)),
                   static_cast<double>(0.5L * (b - a) * w)});
  }
  return out;
}

// Yields of 1 and a last member that does not decay: the mass of all members in the column plus
// what left through the outlet equals the initial mass plus what came in, whatever the decay
// of the others. Every site instantaneous (FM = FIM = 1), so that the column's mass is that of
// its water and instantaneous sites; a flux inlet and a zero-gradient outlet, where the flux is
// Q C. Integrals by Gauss-Legendre quadrature (converged far below the tolerance). Three members
// that differ; and three that share one reaction function (equal roots twice over) before a last
// one that does not decay.
double mass_imbalance(const std::vector<MemberValues>& values) {
  const ChainProblem chain = make_chain(values, 5, 3, 2);
  const ModelParameters& shared = chain.members[0].model;
  const double L = chain.members[0].boundary.L, Q = shared.Q, t = 12;
  const double theta_m = shared.THETA * shared.PHI, theta_im = shared.THETA * (1 - shared.PHI);
  std::vector<std::pair<double, double>> depth, time;
  for (int panel = 0; panel < 3; ++panel) {
    for (const auto& node : gauss_legendre(24, panel * L / 3, (panel + 1) * L / 3)) {
      depth.push_back(node);
    }
    for (const auto& node : gauss_legendre(24, panel * t / 3, (panel + 1) * t / 3)) {
      time.push_back(node);
    }
  }
  double initial = 0, held = 0, out = 0;
  for (std::size_t j = 0; j < chain.members.size(); ++j) {
    const ModelParameters& m = chain.members[j].model;
    const double am = theta_m + m.RHOb * m.f * m.KM;
    const double aim = theta_im + m.RHOb * (1 - m.f) * m.KIM;
    initial += L * (am * chain.members[j].initial.CM0 + aim * chain.members[j].initial.CIM0);
    std::vector<PointRequest> profile, outlet;
    for (const auto& [x, w] : depth) profile.push_back({t, x});
    for (const auto& [s, w] : time) outlet.push_back({s, L});
    const std::vector<PointResult> c = evaluate_chain_points(chain, j, profile, accurate_options());
    const std::vector<PointResult> o = evaluate_chain_points(chain, j, outlet, accurate_options());
    for (std::size_t i = 0; i < depth.size(); ++i) {
      held += depth[i].second * (am * c[i].Cm + aim * c[i].Cim);
    }
    for (std::size_t i = 0; i < time.size(); ++i) out += time[i].second * Q * o[i].Cm;
  }
  const double put_in = initial + Q * values[0].CIN * t;
  std::printf("mass in %.15g, held %.15g, out %.15g, relative imbalance %.2e\n", put_in, held, out,
              std::fabs(held + out - put_in) / put_in);
  return std::fabs(held + out - put_in) / put_in;
}

TEST(ChainEvaluation, ConservesMassWithYieldsOfOne) {
  std::vector<MemberValues> values = kChain;
  for (MemberValues& v : values) {
    v.FM = v.FIM = 1;
    v.km2 = v.kim2 = 0;
    v.LM2 = v.LIM2 = 0;
    v.yield = 1;
    v.SM20 = v.SIM20 = 0;
    v.CIN = 0;
  }
  values[0].CIN = 1;
  values[1].CM0 = 0.3;
  std::vector<MemberValues> equal = {values[0], values[0], values[0], values[2]};
  for (std::size_t j = 1; j < equal.size(); ++j) equal[j].CIN = equal[j].CM0 = 0;
  for (std::vector<MemberValues>* chain : {&values, &equal}) {
    MemberValues& last = chain->back();
    last.LM = last.LM1 = last.LIM = last.LIM1 = 0;
    EXPECT_LE(mass_imbalance(*chain), 1e-10);
  }
}

}  // namespace
}  // namespace tavo
