// Rows of the results table: how many points, where they stand, and in which order they come.
#include "solve/result_sweeps.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "solve/small_sweep.h"

namespace tavo {
namespace {

constexpr std::int32_t kNoPoints = std::numeric_limits<std::int32_t>::min();

struct IndexCase {
  double first, last, step;
  std::int32_t expected;
};

TEST(ResultSweeps, LastIndexIsFormedInExtendedPrecision) {
  const IndexCase cases[] = {
      {0, 1, 0.1, 10},
      // Decimal half-steps fall just below the next integer in extended precision; in double
      // precision each of these would give one position more.
      {0, 0.25, 0.1, 2},
      {0, 0.15, 0.1, 1},
      {0, 0.35, 0.1, 3},
      {0, 0.45, 0.1, 4},
      {0, 2.5, 1, 3},    // the last position passes the end by half a step
      {10, 9, 1, 0},     // -0.5 truncates toward zero: one position
      {10, 8.4, 1, -1},  // no position
      {10, 5, -1, 5},    // a negative step walks downward
      {0, 1, 0, kNoPoints},
      {0, 0, 0, kNoPoints},  // 0 * infinity
      {0, 1e10, 1, kNoPoints},
      {-1e10, 0, 1, kNoPoints},
  };
  for (const IndexCase& c : cases) {
    EXPECT_EQ(last_index(c.first, c.last, c.step), c.expected)
        << c.first << " .. " << c.last << " by " << c.step;
  }
}

TEST(ResultSweeps, CoordinatesAreFormedAfreshFromTheIndex) {
  // Adding 0.1 ten times gives 0.9999999999999999; the row's eleventh position is 1.
  EXPECT_EQ(sweep_coordinate(0, 10, 0.1), 1.0);
  EXPECT_EQ(sweep_coordinate(10, 2, -1), 8.0);
  EXPECT_EQ(sweep_coordinate(-2, 0, 1), -2.0);
}

TEST(ResultSweeps, CountsThePointsOfBothRequests) {
  TransportInput input = testing::small_sweep();
  EXPECT_EQ(count_output_points(input), 2u * 3u + 2u);
  input.DT = 0;
  EXPECT_EQ(count_output_points(input), 6u);
  input.NPROF = 0;
  EXPECT_EQ(count_output_points(input), 0u);
}

TEST(ResultSweeps, RowsInTableOrderWithoutEmptyOnes) {
  TransportInput input = testing::small_sweep();
  input.XBTC = {7, 8};
  const SweepRequest request = sweep_request(input);
  ASSERT_EQ(request.rows.size(), 4u);
  EXPECT_TRUE(request.rows[0].is_profile);
  EXPECT_EQ(request.rows[1].fixed, -1.0);
  EXPECT_FALSE(request.rows[3].is_profile);
  EXPECT_EQ(request.rows[3].fixed, 8.0);
  EXPECT_EQ(request.rows[3].time(1), 0.0);
  input.DX = 0;  // no position: the profiles leave no row
  EXPECT_EQ(sweep_request(input).rows.size(), 2u);
}

}  // namespace
}  // namespace tavo
