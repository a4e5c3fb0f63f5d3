/*
 * Checks how a comma-separated list of free parameters becomes names with optional LOW:HIGH
 * bounds, which malformed lists are refused and with what message, and which parsed parameters
 * free_parameter_problem rejects once they are checked against a deck.
 */
#include "fit/free_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavo {
namespace {

TEST(FreeParameters, NamesWithOptionalBounds) {
  // Spaces around an entry are dropped (" D" yields D), and a missing side of LOW:HIGH is left
  // unbounded, so "5:" bounds THIST(2) only from below.
  const auto parsed = parse_free_parameters("Q, D=0.01:10,THIST(2)=5:,CM0=:1e-3");
  ASSERT_TRUE(std::holds_alternative<std::vector<FreeParameter>>(parsed));
  const auto& free = std::get<std::vector<FreeParameter>>(parsed);
  ASSERT_EQ(free.size(), 4u);
  EXPECT_EQ(free[0].name, "Q");
  // A bare name gets both bounds infinite: minus infinity below, plus infinity above.
  EXPECT_TRUE(std::isinf(free[0].lower) && free[0].lower < 0);
  EXPECT_TRUE(std::isinf(free[0].upper) && free[0].upper > 0);
  EXPECT_EQ(free[1].name, "D");
  EXPECT_EQ(free[1].lower, 0.01);
  EXPECT_EQ(free[1].upper, 10.0);
  EXPECT_EQ(free[2].name, "THIST(2)");
  EXPECT_EQ(free[2].lower, 5.0);
  EXPECT_TRUE(std::isinf(free[2].upper));
  EXPECT_EQ(free[3].upper, 1e-3);
}

TEST(FreeParameters, MalformedListsSayWhy) {
  const struct {
    const char* list;
    const char* problem;
  } cases[] = {
      {"", "an empty entry in the list of free parameters"},
      {"Q,,D", "an empty entry in the list of free parameters"},
      {"=1:2", "\"=1:2\" names no parameter"},
      {"D=1", "\"D=1\": bounds are written LOW:HIGH"},
      {"D=a:2", "\"D=a:2\": the bounds are not numbers"},
      {"D,Q,D", "D is named twice"},
  };
  // A failed parse returns the string alternative with the message exactly as shown; an empty list
  // counts as one empty entry.
  for (const auto& c : cases) {
    const auto parsed = parse_free_parameters(c.list);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.list;
    EXPECT_EQ(std::get<std::string>(parsed), c.problem);
  }
}

TEST(FreeParameters, ProblemsAgainstTheDeck) {
  TransportInput deck;
  deck.D = 0.5;
  deck.PHI = 0.7;
  // Two history entries, so THIST(2) exists and THIST(3) lies past the end: list indices count
  // from 1.
  deck.THIST = {0, 10};
  deck.CHIST = {1, 0};
  const double inf = INFINITY;
  const struct {
    FreeParameter parameter;
    const char* problem;  // empty: none
  } cases[] = {
      {{"D", 0.01, 10}, ""},
      {{"THIST(2)", -inf, inf}, ""},
      {{"DD", -inf, inf}, "DD is not a value of this deck"},
      {{"phi", -inf, inf},
       "phi is not a value of this deck (names are case-sensitive: did you mean PHI?)"},
      {{"THIST(3)", -inf, inf},
       "THIST(3) is not a value of this deck (a list entry beyond the deck's list, or not a list)"},
      {{"DT", -inf, inf},
       "DT only chooses the report's output points; it does not enter the computed concentrations"},
      {{"D", 1, 10}, "D: its deck value 0.5 lies outside its bounds 1:10"},
      {{"D", 1, 1}, "D: the lower bound 1 is not below the upper bound 1"},
  };
  // No message means the parameter is usable; value_or maps that to the empty string of those
  // cases. Both the deck value 0.5 outside 1:10 and the equal bounds 1:1 are refused.
  for (const auto& c : cases) {
    const auto problem = free_parameter_problem(deck, c.parameter);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.parameter.name;
  }
}

}  // namespace
}  // namespace tavo
