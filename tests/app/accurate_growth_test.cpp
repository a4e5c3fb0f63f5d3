// Growth rates through the real executable: values where they can be computed, and where they
// grow out of the double range a refusal naming the point and the rate.
#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "app/program_runner.h"

namespace tavo {
namespace {

using testing::ScratchDir;

// A single region, THETA = PHI = f = 1, Q = D = 1, LM = -1, a unit step at the inlet, a profile
// at t = 25 and a breakthrough curve at x = 1 to t = 2000.
std::string growth_deck() {
  std::string text = "GROWTH\r\n0\r\n1\r\n1\r\n1\r\n1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  text += "-1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  text += "1\r\n1\r\n0 1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  text += "1\r\n0 1 1\r\n25\r\n1\r\n0 2000 1000\r\n1\r\n";
  return text;
}

TEST(AccurateGrowth, ValuesThatLeaveTheDoubleRangeEndWithStatusFourNamingTheRate) {
  ScratchDir dir;
  dir.write("grow.inp", growth_deck());
  const auto result = dir.run("", "--csv --inversion accurate grow.inp");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(result.err.find("no finite value at time 1000, position 1 (LM = -1 is a growth rate"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(dir.exists("grow.csv")) << "a run that fails writes none of its files";
  // Without the breakthrough curve the run completes: e^(0.75 t) times the exact profile value
  // at t = 25, x = 1 is 745972.3435338206.
  std::string profile_only = growth_deck();
  profile_only.replace(profile_only.find("1\r\n0 2000 1000\r\n1\r\n"), 19, "0\r\n");
  dir.write("grow.inp", profile_only);
  ASSERT_EQ(dir.run("", "--csv --inversion accurate grow.inp").status, 0);
  EXPECT_NE(dir.read("grow.csv").find("\nprofile,25,1,745972.34"), std::string::npos);
}

}  // namespace
}  // namespace tavo
