// A chain's transformed values at several positions side by side must be, member for member, the
// bits of chain_member_values with the C library's exponentials, with every instruction set this
// processor has.
#include "laplace/chain_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "model/transport_problem.h"
#include "solve/reference_chain.h"

namespace tavo {
namespace {

constexpr LaneArithmetic kArithmetics[] = {LaneArithmetic::best, LaneArithmetic::avx512,
                                           LaneArithmetic::avx2, LaneArithmetic::baseline};

bool same(Complex a, Complex b) {
  return std::bit_cast<std::uint64_t>(a.re) == std::bit_cast<std::uint64_t>(b.re) &&
         std::bit_cast<std::uint64_t>(a.im) == std::bit_cast<std::uint64_t>(b.im);
}

// Three members with everything on, two with equal roots and two with near roots (divided modes
// whose series some positions take and others not), every outlet; seven positions, so that
// the last block of lanes is partly spare.
TEST(ChainLanes, EveryLaneIsTheScalarValue) {
  using testing::make_chain;
  const std::vector<double> x = {0.0, 0.37, 0.9, 1.1, 2.0, 2.9, 3.0};
  std::size_t divided = 0;
  for (const auto& values : {testing::kChain, testing::equal_chain(), testing::near_chain()}) {
    for (const int outflow : {1, 2, 3}) {
      const ChainProblem chain = make_chain(values, 30, 3, outflow);
      const double factor = flux_factor(chain.members[0].model);
      const double t = 2.0, T = 0.8 * t;
      for (std::int32_t k = 0; k <= 14; ++k) {
        ChainNode node;
        chain_history_node(chain, {-std::log(1e-4) / (2 * T), k * std::numbers::pi / T}, t, node);
        for (const auto& terms : node.members) {
          for (const ChainTerm& term : terms) divided += term.divided ? 1 : 0;
        }
        const std::size_t daughters = node.members.size() - 1;
        for (const LaneArithmetic arithmetic : kArithmetics) {
          if (!lane_arithmetic_available(arithmetic)) continue;
          std::vector<ChainPointValues> out(daughters * x.size());
          chain_values_lanes(node, 1, x, factor, out, arithmetic);
          for (std::size_t i = 0; i < x.size(); ++i) {
            std::vector<Complex> e;
            for (const ChainExponent& exponent : node.exponents) {
              e.push_back(complex_exp((x[i] - exponent.origin) * exponent.mu + 0.0 * node.p));
            }
            for (std::size_t j = 1; j <= daughters; ++j) {
              const ChainValues a = chain_member_values(node, j, x[i], ChainGroup::kFromInlet, e);
              const ChainValues b = chain_member_values(node, j, x[i], ChainGroup::kStanding, e);
              const Complex mobile = a.mobile + b.mobile;
              const ChainPointValues& v = out[(j - 1) * x.size() + i];
              EXPECT_TRUE(same(v.mobile, mobile)) << outflow << " " << k << " " << i << " " << j;
              EXPECT_TRUE(same(v.immobile, a.immobile + b.immobile));
              EXPECT_TRUE(same(v.flux, mobile - factor * (a.mobile_dx + b.mobile_dx)));
            }
          }
        }
      }
    }
  }
  EXPECT_GT(divided, 0u);
}

}  // namespace
}  // namespace tavo
