// The worked example of the README, run as a newcomer would run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/program_runner.h"
#include "app/run_driver.h"

namespace tavo {
namespace {

using testing::read_file;
using testing::ScratchDir;

// examples/pulse_experiment.inp writes the observations (0, 1) and (4, 0), which the halfway rule
// turns into a pulse of C = 1 from day 0 to day 2. Without decay every gram that enters leaves
// through the outlet, so the outflow Q * Cm(L, t) integrated over time must be Q * C * 2 d = 20
// (mass balance). With OUTFLOW_TYPE 2 the gradient at x = L is zero, so the resident Cm printed
// there is also the flux-averaged concentration.
TEST(ExampleDecks, PulseExperimentCarriesTwoDaysOfInflowThroughTheOutlet) {
  ScratchDir dir;
  dir.write("pulse_experiment.inp",
            read_file(std::filesystem::path(TAVO_EXAMPLES) / "pulse_experiment.inp"));
  const auto result = dir.run("", "--quiet pulse_experiment");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  EXPECT_EQ(result.err, "") << "the example has no finding";

  // The breakthrough curve at x = 30 follows the three profiles of 31 positions each.
  std::istringstream data(dir.read("pulse_experiment.dat"));
  double time = 0, position = 0, cm = 0, cim = 0;
  double previous_time = 0, previous_cm = 0, mass = 0;
  int points = 0;
  for (int row = 0; data >> time >> position >> cm >> cim; ++row) {
    if (row < 3 * 31) continue;
    EXPECT_EQ(position, 30.0);
    if (points > 0) mass += 10.0 * 0.5 * (cm + previous_cm) * (time - previous_time);
    previous_time = time;
    previous_cm = cm;
    ++points;
  }
  EXPECT_EQ(points, 161);
  // The trapezoid rule on the 0.25 d grid of a smooth curve, and the tail after day 40 (where
  // Cm is below 1e-5), each stay far below this relative tolerance; a pulse of 1 d or 4 d would
  // give 10 or 40.
  EXPECT_NEAR(mass, 20.0, 20.0 * 1e-3);
}

}  // namespace
}  // namespace tavo
