// A few replicates of each synthetic experiment (the benchmark runs thirty of each): from a start
// up to a decade off, with the default starts and without or with the bounds a user types for
// "physical", the fit reaches the best minimum (that of a fit started at the truth), converges,
// and keeps every estimate in its physical range.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "deck/input_deck.h"
#include "fit/fit.h"
#include "fit/synthetic_experiments.h"
#include "solve/deck_checks.h"

namespace tavo {
namespace {

TransportInput pulse_column() {
  std::ifstream in(std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return std::get<TransportInput>(read_input_deck(text.str()));
}

TEST(SyntheticSuite, FitsFromFarStartsReachTheBestMinimumInsideThePhysicalRanges) {
  struct Case {
    std::size_t experiment;
    int replicate;
    bool user_bounds;
  };
  const Case cases[] = {
      {0, 1, false}, {0, 2, true}, {1, 1, false}, {1, 2, true},
      {2, 1, false}, {2, 2, true}, {3, 1, false}, {3, 2, true},
  };
  const TransportInput base = pulse_column();
  for (const Case& c : cases) {
    const synthetic::Replicate r =
        synthetic::make_replicate(base, c.experiment, c.replicate, c.user_bounds);
    SCOPED_TRACE(std::string(synthetic::kExperiments[c.experiment].name) + ", replicate " +
                 std::to_string(c.replicate) + (c.user_bounds ? ", bounds 0:1, 0:1e6" : ""));
    const FitResult best = fit_deck(r.truth, r.data, r.free, synthetic::from_the_truth());
    FitOptions options;  // the defaults, but the profiles: they do not move the estimate
    options.profiles = false;
    const FitResult result = fit_deck(r.start, r.data, r.free, options);
    EXPECT_TRUE(result.converged) << result.termination;
    EXPECT_LE(result.ssq, best.ssq * (1 + synthetic::kReachedBest));
    EXPECT_TRUE(check_deck(result.fitted_deck).empty());
  }
}

}  // namespace
}  // namespace tavo
