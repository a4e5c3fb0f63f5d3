/*
 * Tests read_observations, which turns CSV text and a file name into either observation rows or a
 * RunError carrying that file name, a line and a message. Header names match whatever their letter
 * case and surrounding spaces, columns may come in any order, and blank lines are skipped. The
 * optional weight, sigma and observe columns either fill in defaults or give derived weights.
 */
#include "fit/observations.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(Observations, ColumnsInAnyOrderWithOptionalWeightAndObserve) {
  // CRLF endings are accepted and the extra column sample does not stop the read; the blank third
  // line is skipped, yet the immobile row still reports its own file line, 4.
  const auto table = read_observations(
      "Position, TIME ,concentration,observe,weight,sample\r\n"
      "11,2.5,0.1,,,a\r\n"
      "\r\n"
      "5,1e1,0.75,immobile,4,b\r\n"
      "5, 3 ,+0.5,Cflux,0,c\r\n",
      "obs.csv");
  ASSERT_TRUE(std::holds_alternative<std::vector<Observation>>(table));
  const auto& rows = std::get<std::vector<Observation>>(table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].time, 2.5);
  EXPECT_EQ(rows[0].position, 11.0);
  // Empty weight and observe fields default to weight 1 and the mobile region.
  EXPECT_EQ(rows[0].weight, 1.0);
  EXPECT_EQ(rows[0].observe, Observed::mobile);
  // 1e1 and +0.5 parse as numbers, and the spaces around " 3 " are trimmed.
  EXPECT_EQ(rows[1].time, 10.0);
  EXPECT_EQ(rows[1].concentration, 0.75);
  EXPECT_EQ(rows[1].weight, 4.0);
  EXPECT_EQ(rows[1].observe, Observed::immobile);
  EXPECT_EQ(rows[1].line, 4);
  // Cflux reads as flux; a weight of 0 is kept, since only negative weights are refused.
  EXPECT_EQ(rows[2].observe, Observed::flux);
  EXPECT_EQ(rows[2].weight, 0.0);
}

TEST(Observations, SigmaColumnGivesWeightsOfItsInverseSquare) {
  const auto table =
      read_observations("time,position,concentration,sigma\n1,2,0.5,0.1\n2,2,0.7,0.5\n", "o.csv");
  const auto& rows = std::get<std::vector<Observation>>(table);
  ASSERT_EQ(rows.size(), 2u);
  // A sigma of 0.1 gives weight 1/0.01 = 100 and a sigma of 0.5 gives 4; the sigma itself is kept
  // on the row too.
  EXPECT_DOUBLE_EQ(rows[0].weight, 100.0);
  EXPECT_EQ(rows[0].sigma, 0.1);
  EXPECT_DOUBLE_EQ(rows[1].weight, 4.0);
}

TEST(Observations, BadTablesAreNamedByLine) {
  const struct {
    const char* text;
    int line;
    const char* problem;
  } cases[] = {
      {"", 0, "the data file is empty"},
      {"\n  \n", 0, "the data file is empty"},
      {"time,position,concentration\n", 0, "the data file has a header but no observations"},
      {"time,concentration\n1,2\n", 1,
       "the header has no column position (it needs time, position and concentration)"},
      {"time,position,concentration\n1,2,x\n", 2,
       "\"x\" in column concentration is not a finite number"},
      {"time,position,concentration\n1,2,3\n1,,3\n", 3,
       "\"\" in column position is not a finite number"},
      {"time,position,concentration\n1,2,nan\n", 2,
       "\"nan\" in column concentration is not a finite number"},
      {"time,position,concentration\n1.5m,2,3\n", 2,
       "\"1.5m\" in column time is not a finite number"},
      {"time,position,concentration\n1,2\n", 2, "2 values, but the header names 3 columns"},
      {"time,position,concentration,weight\n1,2,3,-1\n", 2, "the weight -1 is negative"},
      {"time,position,concentration,observe\n1,2,3,effluent\n", 2,
       "\"effluent\" in column observe is not mobile, immobile or flux"},
      {"time,time,position,concentration\n", 1, "the column time appears twice"},
      {"time,position,concentration,weight,sigma\n", 1,
       "the header has both a weight and a sigma column: a row's weight is 1/sigma^2, give one "
       "of them"},
      {"time,position,concentration,sigma\n1,2,3,0\n", 2,
       "\"0\" in column sigma is not a standard deviation (a positive finite number)"},
  };
  for (const auto& c : cases) {
    const auto table = read_observations(c.text, "obs.csv");
    ASSERT_TRUE(std::holds_alternative<RunError>(table)) << c.text;
    const RunError& error = std::get<RunError>(table);
    EXPECT_EQ(error.file, "obs.csv");
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace tavo
