// The fit command through the real executable: result files, status codes, and bad input that
// writes nothing.
#include "app/fit_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <variant>

#include "app/command_line.h"
#include "app/program_runner.h"
#include "app/run_driver.h"
#include "deck/deck_parameters.h"
#include "deck/input_deck.h"
#include "fit/free_parameters.h"
#include "pipeline/pipeline.h"

namespace tavo {
namespace {

using testing::copy_sand_column;
using testing::read_file;
using testing::ScratchDir;

const std::filesystem::path kSand = std::filesystem::path(TAVO_EXAMPLES) / "sand_column";

const char* const kResultFiles[] = {"sand.fit.txt", "sand.fit.json", "sand.fitted.inp",
                                    "sand.fit.csv"};

TEST(FitCommand, WritesTheFourFilesAndTheFittedDeckReadsBackToTheEstimates) {
  ScratchDir dir;
  copy_sand_column(dir);
  const auto result = dir.run("", "fit sand.inp --data obs.csv --free Q,D=0.01:1 -q");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  for (const char* name : kResultFiles) EXPECT_TRUE(dir.exists(name)) << name;
  EXPECT_NE(result.out.find("The fit converged"), std::string::npos);

  const auto json = nlohmann::json::parse(dir.read("sand.fit.json"));
  EXPECT_TRUE(json["converged"].get<bool>());
  EXPECT_EQ(json["n"], 35);
  EXPECT_EQ(json["p"], 2);
  EXPECT_EQ(json["order"], nlohmann::json::array({"Q", "D"}));
  const auto& D = json["parameters"]["D"];
  EXPECT_EQ(D["lower"], 0.01);
  EXPECT_TRUE(json["parameters"]["Q"]["upper"].is_null());
  EXPECT_LT(D["ci95"][0].get<double>(), D["value"].get<double>());
  EXPECT_EQ(json["correlation"].size(), 2u);

  // The fitted deck holds the estimates to the last bit and everything else as it was.
  const TransportInput original = std::get<TransportInput>(read_input_deck(dir.read("sand.inp")));
  auto fitted = read_input_deck(dir.read("sand.fitted.inp"));
  ASSERT_TRUE(std::holds_alternative<TransportInput>(fitted));
  TransportInput expected = original;
  expected.Q = json["parameters"]["Q"]["value"].get<double>();
  expected.D = D["value"].get<double>();
  EXPECT_EQ(std::get<TransportInput>(fitted), expected);
  // ... and runs as any deck.
  EXPECT_EQ(dir.run("", "sand.fitted.inp").status, kExitSuccess);
  EXPECT_TRUE(dir.exists("sand.fitted.out"));

  const std::string csv = dir.read("sand.fit.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "time,position,observe,concentration,weight,fitted,residual");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 36);
}

TEST(FitCommand, BadInputEndsWithStatusFourAndWritesNothing) {
  const struct {
    const char* arguments;
    const char* data;  // nullptr: the sand column's
    const char* diagnostic;
  } cases[] = {
      {"--free DD", nullptr, "tavo: --free: DD is not a value of this deck\n"},
      {"--free D=0.5:1", nullptr,
       "tavo: --free: D: its deck value 0.3 lies outside its bounds 0.5:1\n"},
      {"--free Q,D", "", "tavo: obs.csv: the data file is empty\n"},
      {"--free Q,D", "time,position,concentration\n1,11,0.1\n2,11,x\n",
       "tavo: obs.csv, line 3: \"x\" in column concentration is not a finite number\n"},
      {"--free Q,D", "time,position,concentration\n4,11,0.1\n",
       "tavo: obs.csv: 1 observation of positive weight cannot determine 2 free parameters\n"},
      {"--free D=1:0.5", nullptr,
       "tavo: --free: D: the lower bound 1 is not below the upper bound 0.5\n"},
      {"--free Q --data missing.csv", nullptr,
       "tavo: missing.csv: cannot open: No such file or directory\n"},
      // Groups of the field the deck cannot reach, or two free values that set one deck value.
      {"--free BETA", nullptr,
       "tavo: --free: BETA cannot be reached through FM in this deck: it does not change BETA "
       "with the other deck values held (1 stays)\n"},
      {"--free v,Q", nullptr, "tavo: --free: v and Q both set Q: only one of them can be free\n"},
      {"--free Q --errors relative", nullptr,
       "tavo: obs.csv: an observation of 0 (line 2) has no relative error: give relative errors "
       "a floor (relative:FLOOR)\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    copy_sand_column(dir);
    if (c.data != nullptr) dir.write("obs.csv", c.data);
    const std::string data =
        std::string(c.arguments).find("--data") == std::string::npos ? " --data obs.csv" : "";
    const auto result = dir.run("", std::string("fit sand.inp ") + c.arguments + data);
    EXPECT_EQ(result.status, kExitFileFailure) << c.arguments;
    EXPECT_EQ(result.err, c.diagnostic);
    for (const char* name : kResultFiles)
      EXPECT_FALSE(dir.exists(name)) << c.arguments << " " << name;
  }
}

// A value the deck holds but never reads, because layers give it, would be fitted without moving
// anything: refused, naming the layers' key and line.
TEST(FitCommand, ValuesThatLayersShadowAreRefused) {
  const struct {
    const char* deck;
    const char* free;
    const char* diagnostic;
  } cases[] = {
      {"layers.toml", "D,CM0",
       "tavo: --free: CM0 changes nothing: the deck gives CM0 in layers (initial.CM0, line 36 of "
       "layers.toml)\n"},
      {"layers.toml", "SIM20.Cb",
       "tavo: --free: SIM20.Cb changes nothing: the deck gives SIM20 in layers (initial.SIM20, "
       "line 39 of layers.toml)\n"},
      {"layers.toml", "GIM",
       "tavo: --free: GIM changes nothing: the deck gives the production rates in layers "
       "([[production.layer]], line 41 of layers.toml)\n"},
      {"initial_profile.toml", "CIM0.lambda",
       "tavo: --free: CIM0.lambda changes nothing while CIM0.Cb is zero\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write(c.deck, read_file(std::filesystem::path(TAVO_TEST_DATA) / c.deck));
    dir.write("obs.csv", "time,position,concentration\n1,1,0.1\n2,1,0.2\n3,1,0.3\n");
    // A keyword deck is named by its path: a .toml file with --data and --free is the deck.
    const auto result =
        dir.run("", std::string("fit ") + c.deck + " --data obs.csv --free " + c.free);
    EXPECT_EQ(result.status, kExitFileFailure) << c.free;
    EXPECT_EQ(result.err, c.diagnostic);
  }
  // The uniform value of a phase without layers, and the decay of a nonzero part, do count.
  const struct {
    const char* deck;
    const char* free;
  } counting[] = {{"layers.toml", "CIM0"}, {"initial_profile.toml", "CM0.lambda"}};
  for (const auto& c : counting) {
    const LoadedDeck deck =
        read_deck(read_file(std::filesystem::path(TAVO_TEST_DATA) / c.deck), c.deck);
    EXPECT_EQ(free_parameter_problem(deck.input, FreeParameter{c.free}), std::nullopt) << c.free;
  }
}

TEST(FitCommand, AFitThatDoesNotConvergeStillWritesItsFilesAndSaysSo) {
  ScratchDir dir;
  copy_sand_column(dir);
  const auto result = dir.run("", "fit sand.inp --data obs.csv --free Q,D --max-iterations 2");
  EXPECT_EQ(result.status, kExitNotConverged);
  EXPECT_NE(result.err.find("the fit did not converge"), std::string::npos) << result.err;
  EXPECT_NE(dir.read("sand.fit.txt").find("THE FIT DID NOT CONVERGE"), std::string::npos);
  EXPECT_FALSE(nlohmann::json::parse(dir.read("sand.fit.json"))["converged"].get<bool>());
  EXPECT_TRUE(dir.exists("sand.fitted.inp"));
  EXPECT_TRUE(dir.exists("sand.fit.csv"));
}

TEST(FitCommand, AnUndeterminedParameterIsReportedWithoutNumbersAndNamedWithItsReason) {
  ScratchDir dir;
  copy_sand_column(dir);
  const auto result = dir.run("", "fit sand --data obs.csv --free Q,THETA,D -o out -q");
  EXPECT_EQ(result.status, kExitSuccess) << result.err;
  // THETA (and Q with it, from some starts) named on standard error with the report's reason.
  const std::string text = dir.read("out/sand.fit.txt");
  EXPECT_NE(result.err.find("tavo: THETA is not determined by the data: singular or near-singular "
                            "normal matrix\n"),
            std::string::npos)
      << result.err;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    const std::string said = " is not determined by the data: ";
    const std::size_t at = line.find(said);
    ASSERT_TRUE(line.starts_with("tavo: ") && at != std::string::npos) << line;
    const std::string name = line.substr(6, at - 6), reason = line.substr(at + said.size());
    EXPECT_NE(text.find("\n  " + name + " is not determined: " + reason + "\n"), std::string::npos)
        << line;
  }
  const std::string json_text = dir.read("out/sand.fit.json");
  EXPECT_EQ(json_text.find("NaN"), std::string::npos);
  const auto json = nlohmann::json::parse(json_text);
  EXPECT_TRUE(json["singular"].get<bool>());
  EXPECT_FALSE(json["parameters"]["THETA"]["determined"].get<bool>());
  EXPECT_TRUE(json["parameters"]["THETA"]["ci95"].is_null());
  EXPECT_TRUE(json["parameters"]["D"]["std_error"].is_number());
  EXPECT_NE(text.find("\n  THETA is not determined: singular or near-singular normal matrix\n"),
            std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);

  // A plan names the model whose fit leaves it undetermined, and a batch the plan too.
  dir.write("plan.toml", R"([[experiment]]
deck = "sand.inp"
data = "obs.csv"
[[model]]
name = "v"
free = ["v", "D"]
[[model]]
name = "Q and THETA"
free = ["Q", "THETA", "D"]
)");
  const char* const line =
      "THETA is not determined by the data: singular or near-singular normal matrix\n";
  const auto plan = dir.run("", "fit plan.toml -q --no-profiles");
  EXPECT_EQ(plan.status, kExitSuccess) << plan.err;
  EXPECT_NE(plan.err.find(std::string("tavo: model Q and THETA: ") + line), std::string::npos)
      << plan.err;
  dir.write("again.toml", dir.read("plan.toml"));
  const auto batch = dir.run("", "fit plan.toml again.toml -q --no-profiles");
  for (const char* name : {"plan.toml", "again.toml"}) {
    EXPECT_NE(batch.err.find(std::string("tavo: ") + name + ": model Q and THETA: " + line),
              std::string::npos)
        << batch.err;
  }
}

TEST(FitCommand, DeclaredUnitsLabelTheReportsAndTheDerivedValuesCarryStandardErrors) {
  ScratchDir dir;
  copy_sand_column(dir);
  const auto result = dir.run("",
                              "fit sand.inp --data obs.csv --free Q,D=0.01:1 -q "
                              "--units length=cm,time=min,concentration=relative");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  EXPECT_NE(result.out.find("initial  unit\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  cm2/min\n"), std::string::npos) << result.out;
  EXPECT_EQ(dir.read("sand.fit.csv").substr(0, dir.read("sand.fit.csv").find('\n')),
            "time [min],position [cm],observe,concentration [C/C0],weight,fitted [C/C0],"
            "residual [C/C0]");

  const auto json = nlohmann::json::parse(dir.read("sand.fit.json"));
  EXPECT_EQ(json["units"], nlohmann::json::parse(
                               R"({"length": "cm", "time": "min", "concentration": "relative"})"));
  EXPECT_EQ(json["parameters"]["D"]["unit"], "cm2/min");
  // With THETA = PHI = 1 both pore-water velocities are Q, with Q's standard error; the Peclet
  // number L Q / D has, by the delta method, the relative variance
  // (sQ/Q)^2 + (sD/D)^2 - 2 r (sQ/Q) (sD/D).
  const auto& estimates = json["derived_estimates"];
  const double Q = json["parameters"]["Q"]["value"], sQ = json["parameters"]["Q"]["std_error"];
  const double D = json["parameters"]["D"]["value"], sD = json["parameters"]["D"]["std_error"];
  const double r = json["correlation"][0][1];
  for (const char* v : {"v", "vm"}) {
    EXPECT_DOUBLE_EQ(estimates[v]["value"].get<double>(), Q);
    EXPECT_NEAR(estimates[v]["std_error"].get<double>(), sQ, 1e-9 * sQ);
    EXPECT_EQ(estimates[v]["unit"], "cm/min");
  }
  const double relative = std::sqrt(sQ / Q * sQ / Q + sD / D * sD / D - 2 * r * sQ / Q * sD / D);
  EXPECT_NEAR(estimates["P"]["std_error"].get<double>(), relative * 11.0 * Q / D,
              1e-8 * relative * 11.0 * Q / D);
  EXPECT_TRUE(estimates["R"]["std_error"].is_null());  // no free parameter moves R
}

TEST(FitCommand, FieldGroupsErrorModelAndCriteriaAreReported) {
  // v and P free instead of Q and D; relative errors with a floor; the reports give both forms
  // (the groups as estimates, the deck values they set as derived values), say which weights
  // were used and give the information criteria.
  ScratchDir dir;
  copy_sand_column(dir);
  const auto result =
      dir.run("", "fit sand.inp --data obs.csv --free v,P --errors relative:0.05 -q");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  const auto json = nlohmann::json::parse(dir.read("sand.fit.json"));
  EXPECT_EQ(json["order"], nlohmann::json::array({"v", "P"}));
  EXPECT_EQ(json["weights"],
            "relative errors, sigma proportional to the observed value and at least 0.05 "
            "(weights 1/sigma^2)");
  const auto& estimates = json["derived_estimates"];
  EXPECT_EQ(estimates["Q"]["label"], "deck value, set through v");
  EXPECT_DOUBLE_EQ(estimates["Q"]["value"].get<double>(),
                   json["parameters"]["v"]["value"].get<double>());  // THETA = 1
  EXPECT_EQ(estimates["D"]["label"], "deck value, set through P");
  EXPECT_FALSE(estimates["D"]["std_error"].is_null());
  const double n = 35, ssq = json["ssq"];
  EXPECT_NEAR(json["information"]["aic"].get<double>(), n * std::log(ssq / n) + 6, 1e-9);
  EXPECT_EQ(json["information"]["k"], 3);
  const std::string text = dir.read("sand.fit.txt");
  EXPECT_NE(text.find("Weights: relative errors"), std::string::npos);
  EXPECT_NE(text.find("\nAICc  "), std::string::npos);
  // The table gives the weights the fit used: 1 / max(c, 0.05)^2.
  EXPECT_NE(dir.read("sand.fit.csv").find("\n6.77,11,mobile,1,1,"), std::string::npos);
}

TEST(FitCommand, TheBatchFormIsUnchanged) {
  // A deck may still be named fit: by its path.
  ScratchDir dir;
  dir.write("fit.inp", read_file(kSand / "sand_column.inp"));
  EXPECT_EQ(dir.run("", "fit.inp").status, kExitSuccess);
  EXPECT_TRUE(dir.exists("fit.out"));
  EXPECT_EQ(dir.run("", "fit").status, kExitUsage);  // the fit command, without its options
}

}  // namespace
}  // namespace tavo
