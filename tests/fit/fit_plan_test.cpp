/*
 * Tests turning a TOML fit plan into a FitProblem that spreads fitted values over several
 * experiments. Shared values, one experiment's free list, a model's extra free list, ties and set
 * values each become FitValues, and each FitValue lists the Targets (experiment index, deck value
 * name) it writes to. The helpers edit a template plan by text replacement, read it with
 * read_fit_plan and build it with build_fit_problem for model 0 against copies of one example
 * deck. A failure at either step comes back as a RunError carrying the plan's file name and the
 * line of the offending entry.
 */
#include "fit/fit_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

#include "app/program_runner.h"
#include "deck/input_deck.h"

namespace tavo {
namespace {

// Every experiment gets this same deck, so any difference between them comes from the plan alone.
TransportInput pulse_column() {
  const auto path = std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp";
  return std::get<TransportInput>(read_input_deck(testing::read_file(path)));
}

// Ten observations at times 20 to 200 at position 30, enough rows for the four free values the
// template plan builds.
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
  // An empty find keeps the template unchanged. Any other find must occur in the text, because
  // text.find returning npos would make replace throw.
  if (!find.empty()) text.replace(text.find(find), find.size(), replace);
  auto plan = read_fit_plan(text, "plan.toml");
  // A plan that fails to read returns before any deck is touched.
  if (RunError* error = std::get_if<RunError>(&plan)) return *error;
  const TransportInput decks[] = {pulse_column(), pulse_column()};
  const std::vector<Observation> data[] = {rows(), rows()};
  // Model 0 is the kinetic model, whose free.solute list adds km2 to the solute experiment.
  return build_fit_problem(std::get<FitPlan>(plan), 0, decks, data, FitOptions{});
}

// Shared values come first in their listed order, then an experiment's own free values, then the
// model's. Each value prefixed by its experiment name sets only that experiment's deck.
TEST(FitPlan, SharedTiedOwnAndSetValuesGoWhereThePlanSays) {
  const auto problem = std::get<FitProblem>(built("", ""));
  ASSERT_EQ(problem.values.size(), 4u);  // v, D, solute.KM, solute.km2 (the model's)
  EXPECT_EQ(problem.values[0].parameter.name, "v");
  EXPECT_EQ(problem.values[0].targets.size(), 2u);
  EXPECT_EQ(problem.values[1].parameter.upper, 10);
  EXPECT_EQ(problem.values[2].parameter.name, "solute.KM");
  // A tie adds the tied deck value as a further target of the value it follows.
  ASSERT_EQ(problem.values[2].targets.size(), 2u);  // KIM follows
  EXPECT_EQ(problem.values[2].targets[1].name, "KIM");
  EXPECT_EQ(problem.values[3].parameter.name, "solute.km2");
  EXPECT_EQ(problem.values[3].targets[1].name, "kim2");
  // A set line changes only its own experiment's deck, so the solute deck keeps the example's
  // RHOb.
  EXPECT_EQ(problem.experiments[0].deck.RHOb, 0);
  EXPECT_EQ(problem.experiments[1].deck.RHOb, pulse_column().RHOb);
}

// A value the deck's layers shadow is refused where a plan sets or ties it, as in a free list.
TEST(FitPlan, ValuesTheLayersShadowAreRefused) {
  // CM0 is given per layer, so a single CM0 value would change nothing.
  TransportInput layered = pulse_column();
  layered.layers.CM0 = {{0.0, 10.0, 0.1}, {10.0, INFINITY, 0.3}};
  const char* const shadowed = "CM0 changes nothing: the deck gives CM0 in layers (initial.CM0)";
  const struct {
    const char* find;
    const char* replace;
    int line;
  } cases[] = {
      {R"(set = ["RHOb = 0"])", R"(set = ["CM0 = 0.5"])", 7},
      {R"(tie = ["KIM = KM", "kim2 = km2"])", R"(tie = ["CM0 = CIM0"])", 14},
  };
  for (const auto& c : cases) {
    std::string text = kTwoColumns;
    text.replace(text.find(c.find), std::string(c.find).size(), c.replace);
    const auto plan = read_fit_plan(text, "plan.toml");
    // The plan reads without error, so the refusal happens only when the plan is built against
    // layered decks.
    ASSERT_TRUE(std::holds_alternative<FitPlan>(plan)) << c.replace;
    const TransportInput decks[] = {layered, layered};
    const std::vector<Observation> data[] = {rows(), rows()};
    const auto result = build_fit_problem(std::get<FitPlan>(plan), 0, decks, data, FitOptions{});
    ASSERT_TRUE(std::holds_alternative<RunError>(result)) << c.replace;
    EXPECT_EQ(std::get<RunError>(result).line, c.line) << c.replace;
    EXPECT_EQ(std::get<RunError>(result).problem, shadowed) << c.replace;
  }
}

// Problems found in a deck carry that experiment's name as a prefix. A value both tied and named
// free is reported at the tie line, 14.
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

// A tracer and two replicate columns of a sorbing solute: all three share v, the replicates
// share KM (KIM follows it in each).
const char* const kReplicates = R"(shared = ["v",
  {value = "KM=0:5", experiments = ["column-1", "column-2"]}]

[[experiment]]
name = "tracer"
deck = "tracer.inp"
data = "tracer.csv"

[[experiment]]
name = "column-1"
deck = "solute.inp"
data = "column-1.csv"
tie = ["KIM = KM"]

[[experiment]]
name = "column-2"
deck = "solute.inp"
data = "column-2.csv"
tie = ["KIM = KM"]
)";

// Three decks and data sets, one for each experiment of kReplicates, in the order the plan lists
// them.
std::variant<FitProblem, RunError> built_from(const std::string& text) {
  auto plan = read_fit_plan(text, "plan.toml");
  if (RunError* error = std::get_if<RunError>(&plan)) return *error;
  const TransportInput decks[] = {pulse_column(), pulse_column(), pulse_column()};
  const std::vector<Observation> data[] = {rows(), rows(), rows()};
  return build_fit_problem(std::get<FitPlan>(plan), 0, decks, data, FitOptions{});
}

// Replaces only the first occurrence of find, which must be present.
std::string with(std::string text, const std::string& find, const std::string& replace) {
  text.replace(text.find(find), find.size(), replace);
  return text;
}

TEST(FitPlan, AValueSharedBySomeExperimentsGoesToThoseOnly) {
  // The inline list and [[shared]] tables are one plan.
  const std::string tables = with(kReplicates, R"(shared = ["v",
  {value = "KM=0:5", experiments = ["column-1", "column-2"]}]
)",
                                  R"([[shared]]
value = "v"

[[shared]]
value = "KM=0:5"
experiments = ["column-1", "column-2"]
)");
  // The inline list and the [[shared]] tables must build the same problem.
  for (const std::string& text : {std::string(kReplicates), tables}) {
    const auto problem = std::get<FitProblem>(built_from(text));
    ASSERT_EQ(problem.values.size(), 2u);
    EXPECT_EQ(problem.values[0].parameter.name, "v");
    EXPECT_EQ(problem.values[0].targets.size(), 3u);
    const FitValue& km = problem.values[1];
    EXPECT_EQ(km.parameter.name, "KM");
    EXPECT_EQ(km.parameter.upper, 5);
    std::vector<std::pair<std::size_t, std::string>> targets;
    for (const Target& t : km.targets) targets.emplace_back(t.experiment, t.name);
    // All shared KM targets come first, in experiment order, and the tied KIM targets of the same
    // experiments follow.
    const std::vector<std::pair<std::size_t, std::string>> expected = {
        {1, "KM"}, {2, "KM"}, {1, "KIM"}, {2, "KIM"}};
    EXPECT_EQ(targets, expected);
  }
  // A shared value named apart from the deck value it sets.
  const auto named = std::get<FitProblem>(
      built_from(with(kReplicates, R"(experiments = ["column-1", "column-2"]})",
                      R"(experiments = ["column-1", "column-2"], name = "KM_sand"})")));
  // name only renames the fitted value; its targets still write the deck value KM.
  EXPECT_EQ(named.values[1].parameter.name, "KM_sand");
  EXPECT_EQ(named.values[1].targets.front().name, "KM");
}

TEST(FitPlan, BadSharedValuesNameTheirLine) {
  const std::string shared_km = R"({value = "KM=0:5", experiments = ["column-1", "column-2"]})";
  const struct {
    std::string replace;
    int line;
    const char* problem;
  } cases[] = {
      {R"({value = "KM", experiments = ["column-1", "column-3"]})", 2,
       "\"column-3\" is not the name of an experiment of this plan"},
      {R"({value = "KM", experiments = ["column-1", "column-1"]})", 2,
       "\"column-1\" is named twice"},
      {R"({value = "KM", experiments = ["column-1"]})", 2,
       "a shared value names at least two experiments (one experiment's own values go in its "
       "free list)"},
      {R"({experiments = ["column-1", "column-2"]})", 2,
       "a shared value names its value: value = \"NAME\""},
      {R"({value = "KM", experiment = ["column-1", "column-2"]})", 2,
       "\"experiment\" is not a key of a shared value (value, experiments, name)"},
      {R"({value = "KM", experiments = ["column-1", "column-2"]},
  {value = "KM", experiments = ["tracer", "column-2"]})",
       3, "KM is named twice (name = \"...\" gives a shared value a name of its own)"},
      {R"({value = "KM,D", experiments = ["column-1", "column-2"], name = "K"})", 2,
       "a shared value given a name is one value, not 2"},
      {R"({value = "KM", experiments = ["column-1", "column-2"], name = "K M"})", 2,
       "\"K M\" cannot name a value (a name has no spaces, commas, colons or equals signs)"},
      // A value the tracer's deck cannot take is named at its line as any free value is.
      {R"({value = "KM", experiments = ["tracer", "column-2"]}, "BETA@D")", 2,
       "tracer: BETA@D: BETA is set through BETA@PHI, BETA@FM, BETA@f"},
  };
  for (const auto& c : cases) {
    const auto result = built_from(with(kReplicates, shared_km, c.replace));
    ASSERT_TRUE(std::holds_alternative<RunError>(result)) << c.replace;
    const RunError& error = std::get<RunError>(result);
    EXPECT_EQ(error.file, "plan.toml");
    EXPECT_EQ(error.line, c.line) << c.replace;
    EXPECT_EQ(error.problem, c.problem) << c.replace;
  }
}

}  // namespace
}  // namespace tavo
