// Inversions side by side must give, lane for lane, the bits of the one-at-a-time inversion, with
// every instruction set this processor has and with the build's baseline.
#include "inversion/inversion_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tavo {
namespace {

constexpr LaneArithmetic kArithmetics[] = {LaneArithmetic::best, LaneArithmetic::avx512,
                                           LaneArithmetic::avx2, LaneArithmetic::baseline};

const char* name(LaneArithmetic a) {
  switch (a) {
    case LaneArithmetic::best:
      return "best";
    case LaneArithmetic::avx512:
      return "avx512";
    case LaneArithmetic::avx2:
      return "avx2";
    case LaneArithmetic::baseline:
      return "baseline";
  }
  return "?";
}

// Equal bits; any two NaNs count as equal (their payloads are not printed).
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// A transform given by its values, one lane's worth.
struct LaneInput {
  InversionTime time;
  std::vector<Complex> values;  // k = 0 .. 2M
};

// Fills the lanes, inverts them every way and compares each lane with invert_laplace.
void expect_lanes_match(std::int32_t M, const std::vector<LaneInput>& inputs) {
  ASSERT_LE(inputs.size(), kInversionLanes);
  InversionLanes lanes;
  lanes.M = M;
  for (const LaneInput& input : inputs) {
    const std::size_t lane = lanes.add_lane(input.time);
    for (std::int32_t k = 0; k <= 2 * M; ++k) {
      lanes.set_value(lane, k, input.values[static_cast<std::size_t>(k)]);
    }
  }
  for (LaneArithmetic arithmetic : kArithmetics) {
    if (!lane_arithmetic_available(arithmetic)) continue;
    std::array<double, kInversionLanes> values{};
    invert_lanes(lanes, values, arithmetic);
    for (std::size_t lane = 0; lane < inputs.size(); ++lane) {
      const LaneInput& input = inputs[lane];
      const double expected = invert_laplace(input.time, M, [&](std::int32_t k, Complex) {
                                return input.values[static_cast<std::size_t>(k)];
                              }).value;
      EXPECT_TRUE(same_bits(values[lane], expected))
          << name(arithmetic) << ", M " << M << ", lane " << lane << " of " << inputs.size() << ": "
          << values[lane] << " instead of " << expected;
    }
  }
}

InversionTime time_at(double t) {
  const InversionSetting s = inversion_setting(t);
  return inversion_time(s, t);
}

LaneInput transform_at(double t, std::int32_t M, Complex (*f)(Complex)) {
  LaneInput input{time_at(t), {}};
  for (std::int32_t k = 0; k <= 2 * M; ++k) {
    input.values.push_back(f(laplace_variable(input.time.gamma, input.time.W, k)));
  }
  return input;
}

TEST(InvertLanes, SmoothTransformsAtDifferentTimesInEveryLaneCount) {
  auto decay = [](Complex p) { return complex_divide({1, 0}, p + Complex{0.3, 0}); };
  auto ramp = [](Complex p) { return complex_divide({2.5, -1}, p * p); };
  for (std::int32_t M : {1, 7, 12, 20}) {
    std::vector<LaneInput> inputs;
    for (std::size_t lane = 0; lane < kInversionLanes; ++lane) {
      const double t = 0.05 + 0.7 * static_cast<double>(lane);
      inputs.push_back(transform_at(t, M, lane % 2 == 0 ? +decay : +ramp));
      expect_lanes_match(M, inputs);  // 1 .. 16 lanes: partial vectors too
    }
  }
}

// Values that take every branch: Smith's two branches and their tie |Re| == |Im|, the near-zero
// guards on a_prev and on the e-values, a vanishing continued fraction, infinities and NaN.
TEST(InvertLanes, GuardsBranchesAndNonFiniteValuesLaneByLane) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Complex> specials = {
      {0, 0},    {1e-16, -1e-16}, {1e-15, 0},   {-1e-15, 1e-16},  {2, 2},    {-3, 3},
      {1, 0},    {0, 1},          {1e300, 1},   {1e-300, 1e-300}, {kInf, 0}, {0, -kInf},
      {kNaN, 1}, {-0.0, 0.0},     {0.5, -0.25}, {7, -7}};
  std::mt19937_64 random(15);
  std::uniform_int_distribution<std::size_t> pick(0, specials.size() - 1);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int round = 0; round < 200; ++round) {
    const std::int32_t M = round % 3 == 0 ? 7 : 1 + round % 9;
    std::vector<LaneInput> inputs;
    for (std::size_t lane = 0; lane < kInversionLanes; ++lane) {
      LaneInput input{time_at(0.1 + 3.0 * static_cast<double>(lane)), {}};
      for (std::int32_t k = 0; k <= 2 * M; ++k) {
        // Mostly ordinary values, so that the table gets far enough to meet the special ones.
        input.values.push_back(random() % 4 == 0 ? specials[pick(random)]
                                                 : Complex{unit(random), unit(random)});
      }
      inputs.push_back(input);
    }
    expect_lanes_match(M, inputs);
  }
  // Whole transforms of near-zero values and of zeros.
  for (const Complex v : {Complex{0, 0}, Complex{1e-16, 1e-16}, Complex{1e-20, 0}}) {
    expect_lanes_match(7, {LaneInput{time_at(1), std::vector<Complex>(15, v)}});
  }
}

}  // namespace
}  // namespace tavo
