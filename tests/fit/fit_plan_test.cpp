#include "fit/fit_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "app/program_runner.h"
#include "deck/input_deck.h"

namespace tavo {
namespace {

TransportInput pulse_column() {
  const auto path = std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp";
  return std::get<TransportInput>(read_input_deck(testing::read_file(path)));
}

std::vector<Observation> rows() {
  std::vector<Observation> out;
  for (int i = 1; i <= 10; ++i) out.push_back(Observation{20.0 * i, 30.0, 0.1});
  return out;
}

const char* const kTwoColumns = R"(shared = ["v", "D=0.01:10"]

[[experiment]]
name = "tracer"
deck = "tracer.inp"
data = "tracer.csv"
set = ["RHOb = 0"]

[[experiment]]
name = "solute"
deck = "solute.inp"
data = "solute.csv"
free = ["KM"]
tie = ["KIM = KM", "kim2 = km2"]

[[model]]
name = "kinetic"
free.solute = ["km2"]
)";

// The plan with `replace` put in place of `find`, read and built for its first model.
std::variant<FitProblem, RunError> built(const std::string& find, const std::string& replace) {
  std::string text = kTwoColumns;
  if (!find.empty()) text.replace(text.find(find), find.size(), replace);
  auto plan = read_fit_plan(text, "plan.toml");
  if (RunError* error = std::get_if<RunError>(&plan)) return *error;
  const TransportInput decks[] = {pulse_column(), pulse_column()};
  const std::vector<Observation> data[] = {rows(), rows()};
  return build_fit_problem(std::get<FitPlan>(plan), 0, decks, data, FitOptions{});
}

TEST(FitPlan, SharedTiedOwnAndSetValuesGoWhereThePlanSays) {
  const auto problem = std::get<FitProblem>(built("", ""));
  ASSERT_EQ(problem.values.size(), 4u);  // v, D, solute.KM, solute.km2 (the model's)
  EXPECT_EQ(problem.values[0].parameter.name, "v");
  EXPECT_EQ(problem.values[0].targets.size(), 2u);
  EXPECT_EQ(problem.values[1].parameter.upper, 10);
  EXPECT_EQ(problem.values[2].parameter.name, "solute.KM");
  ASSERT_EQ(problem.values[2].targets.size(), 2u);  // KIM follows
  EXPECT_EQ(problem.values[2].targets[1].name, "KIM");
  EXPECT_EQ(problem.values[3].parameter.name, "solute.km2");
  EXPECT_EQ(problem.values[3].targets[1].name, "kim2");
  EXPECT_EQ(problem.experiments[0].deck.RHOb, 0);
  EXPECT_EQ(problem.experiments[1].deck.RHOb, pulse_column().RHOb);
}

TEST(FitPlan, BadPlansNameTheirLine) {
  const struct {
    const char* find;
    const char* replace;
    int line;
    const char* problem;
  } cases[] = {
      {"shared = [", "shared = [\"GAMMA\", ", 1, "tracer: GAMMA is not a value of this deck"},
      {"\"KIM = KM\"", "\"KIM = D\"", 14,
       "a tie between values of different kinds: KIM is a sorption coefficient, immobile region "
       "(L3/M), D is a dispersion coefficient (L2/T)"},
      {"free = [\"KM\"]", "free = [\"KM\", \"KIM\"]", 14,
       "KIM is tied to KM and cannot be free as well"},
      {"free = [\"KM\"]", "free = [\"BETA@D\"]", 13,
       "solute: BETA@D: BETA is set through BETA@PHI, BETA@FM, BETA@f"},
      {"set = [\"RHOb = 0\"]", "set = [\"RHOb = x\"]", 7, "\"x\" is not a number"},
      {"data = \"tracer.csv\"", "dat = \"tracer.csv\"", 6,
       "\"dat\" is not a key of an experiment (name, deck, data, free, tie, set)"},
      {"free.solute", "free.column", 18,
       "\"column\" is not the name of an experiment of this plan"},
      {"shared = [\"v\", ", "shared = [\"v\", \"v\", ", 1, "v is named twice"},
  };
  for (const auto& c : cases) {
    const auto result = built(c.find, c.replace);
    ASSERT_TRUE(std::holds_alternative<RunError>(result)) << c.replace;
    const RunError& error = std::get<RunError>(result);
    EXPECT_EQ(error.file, "plan.toml");
    EXPECT_EQ(error.line, c.line) << c.replace;
    EXPECT_EQ(error.problem, c.problem);
  }
}

}  // namespace
}  // namespace tavo
