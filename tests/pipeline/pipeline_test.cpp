// The pipeline every front end takes: each step's failure is one RunError naming the file, the
// line and the problem, in the words of the deck checks whichever step finds it.
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_runner.h"

namespace tavo {
namespace {

const std::string kSemiInfinite =
    testing::read_file(std::filesystem::path(TAVO_TEST_DATA) / "semi_infinite.inp");

// The deck text with deck line `line` (from 1) starting with `value` instead of its own value.
std::string with_line(std::string text, int line, const std::string& value) {
  std::size_t start = 0;
  for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
  text.replace(start, text.find(' ', start) - start, value);
  return text;
}

RunError failure_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunFailure& failure) {
    return failure.error();
  }
  ADD_FAILURE() << "the step did not fail";
  return {};
}

void expect_error(const RunError& error, const RunError& expected) {
  EXPECT_EQ(error.file, expected.file);
  EXPECT_EQ(error.line, expected.line);
  EXPECT_EQ(error.problem, expected.problem);
}

TEST(Pipeline, AnOutflowTypeWithoutSolutionIsRefusedInTheChecksWordsByEveryStep) {
  const LoadedDeck deck = read_deck(with_line(kSemiInfinite, 24, "7"), "col.inp");
  const RunError expected{
      "col.inp", 24,
      "OUTFLOW_TYPE = 7 is not an outflow type (expected 1 semi-infinite, 2 zero gradient or 3 "
      "fixed concentration at x = L)"};
  expect_error(failure_of([&] { check_deck_values(deck, {}); }), expected);
  // The Python module builds some problems without running the checks first.
  expect_error(failure_of([&] { build_problem(deck); }), expected);
  const std::vector<Observation> observations = {{1.0, 1.0, 0.5}};
  const std::vector<FreeParameter> free = {{"D"}};
  expect_error(failure_of([&] {
                 check_fit_request(deck, observations, free, {}, {"obs.csv", "--free"});
               }),
               RunError{"col.inp", 0, expected.problem});
}

TEST(Pipeline, FailuresNameTheirInput) {
  const LoadedDeck deck = read_deck(kSemiInfinite, "");
  EXPECT_EQ(deck.name(), "deck");
  expect_error(failure_of([&] { read_deck(with_line(kSemiInfinite, 5, "2x"), "col.inp"); }),
               RunError{"col.inp", 5, "\"2x\" is not a number"});
  const FitInputNames names{"obs.csv", "--free"};
  const std::vector<std::string> twice = {"D", "D"};
  expect_error(
      failure_of([&] { check_fit_request(deck, {}, parse_free_lists(twice, names), {}, names); }),
      RunError{"--free", 0, "D is named twice"});
  const std::vector<std::string> malformed = {"Q,D=x:1"};
  EXPECT_EQ(failure_of([&] { parse_free_lists(malformed, names); }).file, "--free");
  const std::vector<Observation> negative = {{1.0, 1.0, 0.5, -1.0, Observed::mobile, 7}};
  const std::vector<FreeParameter> free = {{"D"}};
  EXPECT_EQ(failure_of([&] { check_fit_request(deck, negative, free, {}, names); }).line, 7);
  expect_error(failure_of([&] {
                 evaluating("col.inp",
                            []() -> int { throw EvaluationError("the inversion failed"); });
               }),
               RunError{"col.inp", 0, "the inversion failed"});
}

}  // namespace
}  // namespace tavo
