// Whole runs compared byte for byte: the program against reviewed reports and data files, and
// the fast engine against the straightforward one.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/program_runner.h"
#include "app/run_driver.h"

namespace tavo {
namespace {

using testing::read_file;
using testing::ScratchDir;

const std::filesystem::path kData = TAVO_TEST_DATA;

const char* const kDecks[] = {"semi_infinite", "finite_flux", "fixed_outlet", "zero_flux",
                              "single_region", "odd_times",   "large_peclet", "large_peclet_fixed"};

class EndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(EndToEnd, ReportAndDataMatchTheReviewedFiles) {
  const std::string name = GetParam();
  ScratchDir dir;
  dir.write(name + ".inp", read_file(kData / (name + ".inp")));
  const auto result = dir.run(name + "\n");
  ASSERT_EQ(result.status, kExitSuccess) << result.out;
  EXPECT_EQ(result.err, "") << "the deck checks find nothing wrong";
  EXPECT_EQ(dir.read(name + ".out"), read_file(kData / (name + ".out")));
  EXPECT_EQ(dir.read(name + ".dat"), read_file(kData / (name + ".dat")));
}

TEST_P(EndToEnd, FastEngineWritesTheBytesOfTheStraightforwardOne) {
  const std::string name = GetParam();
  ScratchDir dir;
  dir.write(name + ".inp", read_file(kData / (name + ".inp")));
  const RunFiles deck = files_for_stem((dir.path() / name).string());
  auto run_into = [&](const std::string& suffix, EvaluationOptions options) {
    RunFiles files = deck;
    files.report += suffix;
    files.data += suffix;
    const auto error = run_deck(files, options);
    EXPECT_FALSE(error.has_value()) << (error ? format_diagnostic(*error) : "");
    return std::make_pair(read_file(files.report), read_file(files.data));
  };
  const auto reference = run_into(".reference", EvaluationOptions{.reference_engine = true});
  for (unsigned threads : {1u, 2u, 3u}) {
    const auto fast = run_into(".fast", EvaluationOptions{.threads = threads});
    EXPECT_EQ(fast.first, reference.first) << threads << " threads";
    EXPECT_EQ(fast.second, reference.second) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, EndToEnd, ::testing::ValuesIn(kDecks),
                         [](const auto& param_info) { return std::string(param_info.param); });

}  // namespace
}  // namespace tavo
