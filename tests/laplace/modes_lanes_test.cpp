// The modes at several Laplace variables side by side must be, field for field, the bits of
// laplace_modes, with every instruction set this processor has.
#include "laplace/modes_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "laplace/full_problem.h"

namespace tavo {
namespace {

using testing::full_problem;

constexpr LaneArithmetic kArithmetics[] = {LaneArithmetic::best, LaneArithmetic::avx512,
                                           LaneArithmetic::avx2, LaneArithmetic::baseline};

// Equal bits; any two NaNs count as equal.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}
bool same(Complex a, Complex b) {
  return same(a.re, b.re) && same(a.im, b.im);
}

std::string differences(const LaplaceModes& a, const LaplaceModes& b) {
  std::string d;
  auto check = [&](const char* name, Complex x, Complex y) {
    if (!same(x, y)) d += std::string(" ") + name;
  };
  check("H", a.H, b.H), check("Gim", a.Gim, b.Gim), check("Nim", a.Nim, b.Nim);
  check("Eim", a.Eim, b.Eim), check("Wm", a.Wm, b.Wm), check("Nm", a.Nm, b.Nm);
  check("cp", a.cp, b.cp), check("S", a.S, b.S), check("r1", a.r1, b.r1), check("r2", a.r2, b.r2);
  check("A1", a.A1, b.A1), check("A2", a.A2, b.A2);
  check("alpha_over_Gim", a.alpha_over_Gim, b.alpha_over_Gim);
  if (!same(a.x2_origin, b.x2_origin)) d += " x2_origin";
  if (a.form != b.form) d += " form";
  if (a.immobile_is_zero != b.immobile_is_zero) d += " immobile_is_zero";
  if (a.particular.size() != b.particular.size()) return d + " particular";
  for (std::size_t i = 0; i < a.particular.size(); ++i) {
    check("K", a.particular[i].K, b.particular[i].K);
    check("Kx", a.particular[i].Kx, b.particular[i].Kx);
    check("mu", a.particular[i].mu, b.particular[i].mu);
    check("Eim(x)", a.particular[i].Eim, b.particular[i].Eim);
  }
  return d;
}

// The 2M + 1 variables of an inversion at time t, every way, against laplace_modes one by one.
void expect_modes_match(const TransportProblem& pr, double t, std::size_t count,
                        const std::string& what) {
  const double T = 0.8 * t;
  const double gamma = -(std::log(1e-4) * (1.0 / (2.0 * T)));
  const double W = std::numbers::pi / T;
  InflowDelays delays;
  inflow_delays(delays, pr, gamma);
  std::vector<Complex> p;
  for (std::size_t k = 0; k < count; ++k) {
    p.push_back({gamma, k == 0 ? 0.0 : static_cast<double>(k) * W});
  }
  for (LaneArithmetic arithmetic : kArithmetics) {
    if (!lane_arithmetic_available(arithmetic)) continue;
    std::vector<LaplaceModes> out(count);
    laplace_modes_lanes(pr, delays, p, t, out, arithmetic);
    for (std::size_t k = 0; k < count; ++k) {
      const std::string d = differences(out[k], laplace_modes(pr, p[k], t));
      EXPECT_EQ(d, "") << what << ", t " << t << ", k " << k << " of " << count << ", arithmetic "
                       << static_cast<int>(arithmetic);
    }
  }
}

TEST(LaplaceModesLanes, EveryOutflowInflowAndVariableCount) {
  for (double flag : {0.0, 1.0}) {
    for (std::int32_t type : {1, 2, 3}) {
      const TransportProblem pr = full_problem(flag, type);
      const std::string what = "flag " + std::to_string(flag) + ", type " + std::to_string(type);
      for (double t : {0.01, 2.9, 3.5, 40.0}) {
        for (std::size_t count : {1u, 3u, 15u, 41u}) expect_modes_match(pr, t, count, what);
      }
    }
  }
}

TEST(LaplaceModesLanes, SpecialProblems) {
  for (std::int32_t type : {1, 2, 3}) {
    TransportProblem zero_flux = full_problem(0, type);  // the plain concentration condition
    zero_flux.model.Q = 0;
    expect_modes_match(zero_flux, 2.0, 15, "zero flux");
    TransportProblem single = full_problem(1, type);  // no immobile region
    single.model.PHI = 1, single.model.f = 1;
    expect_modes_match(single, 2.0, 15, "single region");
    // Large Peclet numbers: all variables need the scaled amplitudes, or (QL / (theta_m D) near
    // 700) only those of higher frequency.
    for (double D : {2e-4, 0.0125, 0.02}) {
      TransportProblem peclet = full_problem(1, type);
      peclet.model.D = D;
      for (double t : {0.05, 0.5, 5.0, 50.0}) expect_modes_match(peclet, t, 41, "large Peclet");
    }
    TransportProblem delayed = full_problem(0, type);  // several delayed inflow steps
    delayed.histogram.steps = {{-1, 1, 1}, {0.5, -0.5, 2}, {1.5, 2, 3}, {2.5, -1, 4}};
    expect_modes_match(delayed, 3.0, 15, "delayed steps");
    // Every other kind of inflow term, begun and not yet begun, beside the steps.
    delayed.inflow.terms = {{InflowKind::dirac, 0.0, 2.0, 0.0, 0.0},
                            {InflowKind::dirac, 1.0, 0.5, 0.0, 0.0},
                            {InflowKind::ramp, 0.2, 1.5, 0.0, 0.0},
                            {InflowKind::ramp, 2.0, -1.5, 0.0, 0.0},
                            {InflowKind::exponential, 0.0, 0.3, 1.0, 0.4},
                            {InflowKind::exponential, 2.7, -0.3, -0.5, 0.4},
                            {InflowKind::step, 3.5, 1.0, 0.0, 0.0}};
    for (double t : {0.5, 3.0}) expect_modes_match(delayed, t, 15, "other inflow terms");
    // Initial values that vary in depth in every phase, at an ordinary and a large Peclet number.
    for (double flag : {0.0, 1.0}) {
      TransportProblem profiles = full_problem(flag, type);
      profiles.profiles = {{1.0, 0.7}, {0.6, 0.3}, {0.5, 1.1}, {0.8, 0.0}};
      expect_modes_match(profiles, 2.0, 15, "profiles");
      profiles.model.D = 2e-4;
      expect_modes_match(profiles, 0.5, 41, "profiles, large Peclet");
    }
  }
}

}  // namespace
}  // namespace tavo
