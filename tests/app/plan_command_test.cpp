// Fit plans through the real executable: a joint fit's files, and a batch with a bad plan.
#include "app/plan_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/fit_command.h"
#include "app/program_runner.h"
#include "app/run_driver.h"

namespace tavo {
namespace {

using testing::copy_sand_column;
using testing::ScratchDir;

// The sand column measured twice: the joint fit with v and D shared is the single fit of the
// curve (the same minimum, twice the SSQ), in field terms for one copy.
const char* const kTwice = R"(shared = ["v", "D"]
[[experiment]]
name = "first"
deck = "sand.inp"
data = "obs.csv"
[[experiment]]
name = "second"
deck = "sand.inp"
data = "obs.csv"
set = ["THETA = 0.5"]
)";

TEST(PlanCommand, JointFitOfOneCurveTwiceIsItsSingleFit) {
  ScratchDir dir;
  copy_sand_column(dir);
  dir.write("twice.toml", kTwice);
  const auto single = dir.run("", "fit sand.inp --data obs.csv --free Q,D -q");
  ASSERT_EQ(single.status, kExitSuccess) << single.err;
  const auto joint = dir.run("", "fit twice.toml -q");
  ASSERT_EQ(joint.status, kExitSuccess) << joint.err;
  const auto one = nlohmann::json::parse(dir.read("sand.fit.json"));
  const auto both = nlohmann::json::parse(dir.read("twice.fit.json"));
  EXPECT_NEAR(both["parameters"]["v"]["value"].get<double>(),
              one["parameters"]["Q"]["value"].get<double>(), 1e-7);
  EXPECT_NEAR(both["parameters"]["D"]["value"].get<double>(),
              one["parameters"]["D"]["value"].get<double>(), 1e-7);
  EXPECT_NEAR(both["ssq"].get<double>(), 2 * one["ssq"].get<double>(), 1e-12);
  ASSERT_EQ(both["experiments"].size(), 2u);
  EXPECT_EQ(both["experiments"][1]["name"], "second");
  // With THETA = 0.5 the second deck's Q is half of v.
  EXPECT_NEAR(both["experiments"][1]["derived_estimates"]["Q"]["value"].get<double>(),
              0.5 * both["parameters"]["v"]["value"].get<double>(), 1e-12);
  EXPECT_TRUE(dir.exists("twice.first.fitted.inp"));
  EXPECT_TRUE(dir.exists("twice.second.fitted.inp"));
  EXPECT_EQ(dir.read("twice.fit.csv").substr(0, 17), "experiment,time,p");
}

TEST(PlanCommand, TheReportsSayWhichExperimentsShareEachValue) {
  // The curve three times: v shared by all, D by the first two, the third's own D.
  ScratchDir dir;
  copy_sand_column(dir);
  std::string plan = R"(shared = ["v", {value = "D", experiments = ["first", "second"]}]
)";
  for (const char* name : {"first", "second", "third"}) {
    plan += std::string("[[experiment]]\nname = \"") + name +
            "\"\ndeck = \"sand.inp\"\ndata = \"obs.csv\"\n";
  }
  plan += "free = [\"D\"]\n";
  dir.write("thrice.toml", plan);
  const auto result = dir.run("", "fit thrice.toml -q");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  const auto json = nlohmann::json::parse(dir.read("thrice.fit.json"));
  using Names = std::vector<std::string>;
  EXPECT_EQ(json["parameters"]["v"]["experiments"].get<Names>(),
            (Names{"first", "second", "third"}));
  EXPECT_EQ(json["parameters"]["D"]["experiments"].get<Names>(), (Names{"first", "second"}));
  EXPECT_EQ(json["parameters"]["third.D"]["experiments"].get<Names>(), Names{"third"});
  // One curve: the third's own D is the shared one.
  EXPECT_NEAR(json["parameters"]["third.D"]["value"].get<double>(),
              json["parameters"]["D"]["value"].get<double>(), 1e-6);
  EXPECT_NE(result.out.find("The experiments whose values each parameter sets:\n"
                            "  v          first, second, third\n"
                            "  D          first, second\n"
                            "  third.D    third\n"),
            std::string::npos)
      << result.out;
}

TEST(PlanCommand, ABatchFitsTheGoodPlansAndNamesTheBadOne) {
  ScratchDir dir;
  copy_sand_column(dir);
  dir.write("good.toml", kTwice);
  dir.write("bad.toml",
            "shared = [\"v\"]\n[[experiment]]\ndeck = \"missing.inp\"\ndata = \"obs.csv\"\n");
  const auto result = dir.run("", "fit good.toml bad.toml -q");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.err,
            "tavo: bad.toml, line 3: cannot open: No such file or directory (missing.inp)\n");
  EXPECT_TRUE(dir.exists("good.fit.json"));
  EXPECT_FALSE(dir.exists("bad.fit.json"));
  EXPECT_NE(result.out.find("good.toml"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("bad.toml"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tavo
