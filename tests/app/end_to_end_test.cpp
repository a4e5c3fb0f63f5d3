// Whole runs compared byte for byte: the program against reviewed reports and data files, and
// the fast engine against the straightforward one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

INSTANTIATE_TEST_SUITE_P(Decks, EndToEnd, ::testing::ValuesIn(kDecks),
                         [](const auto& param_info) { return std::string(param_info.param); });

// The decks of the test corpus and of the benchmarks, as folder and stem.
std::vector<std::pair<std::filesystem::path, std::string>> identity_decks() {
  std::vector<std::pair<std::filesystem::path, std::string>> decks;
  for (const char* folder : {TAVO_TEST_DATA, TAVO_BENCH_DECKS}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".inp") decks.emplace_back(folder, entry.path().stem());
    }
  }
  return decks;
}

class SameBytes : public ::testing::TestWithParam<std::pair<std::filesystem::path, std::string>> {};

// Every way of computing (threads sharing the points, breakthrough curves sharing their times,
// inversions in vector lanes or one at a time) writes the straightforward engine's bytes.
TEST_P(SameBytes, FastEngineWritesTheBytesOfTheStraightforwardOne) {
  const auto& [folder, name] = GetParam();
  ScratchDir dir;
  dir.write(name + ".inp", read_file(folder / (name + ".inp")));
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
  ASSERT_FALSE(reference.second.empty());
  for (unsigned threads : {1u, 2u, 3u}) {
    for (bool vector : {true, false}) {
      const auto fast =
          run_into(".fast", EvaluationOptions{.threads = threads, .vector_lanes = vector});
      EXPECT_TRUE(fast.first == reference.first && fast.second == reference.second)
          << threads << " threads" << (vector ? "" : ", without vector lanes");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CorpusAndBenchmarks, SameBytes, ::testing::ValuesIn(identity_decks()),
                         [](const auto& param_info) { return param_info.param.second; });

// The decks of the test corpus, classic and keyword decks, and of the benchmarks, as folder and
// file name.
std::vector<std::pair<std::filesystem::path, std::string>> accurate_decks() {
  std::vector<std::pair<std::filesystem::path, std::string>> decks;
  for (const char* folder : {TAVO_TEST_DATA, TAVO_BENCH_DECKS}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto extension = entry.path().extension();
      if (extension == ".inp" || extension == ".toml") {
        decks.emplace_back(folder, entry.path().filename());
      }
    }
  }
  return decks;
}

class SameAccurateBytes
    : public ::testing::TestWithParam<std::pair<std::filesystem::path, std::string>> {};

// The accurate method's whole CSV table (every value with its Cflux and error columns), report and
// data file: the same bytes with and without vector lanes, on one and on three threads.
TEST_P(SameAccurateBytes, WithAndWithoutVectorLanesOnOneAndThreeThreads) {
  const auto& [folder, name] = GetParam();
  ScratchDir dir;
  dir.write(name, read_file(folder / name));
  auto run_into = [&](unsigned threads, bool vector) {
    const std::filesystem::path out =
        dir.path() / (std::to_string(threads) + (vector ? "lanes" : "baseline"));
    std::filesystem::create_directory(out);
    const RunFiles files = files_for_argument((dir.path() / name).string(), out.string(), true);
    const auto error =
        run_deck(files, EvaluationOptions{.inversion = {.method = InversionMethod::accurate},
                                          .threads = threads,
                                          .vector_lanes = vector});
    EXPECT_FALSE(error.has_value()) << (error ? format_diagnostic(*error) : "");
    return read_file(files.csv) + read_file(files.report) + read_file(files.data);
  };
  const std::string reference = run_into(1, true);
  ASSERT_FALSE(reference.empty());
  for (unsigned threads : {1u, 3u}) {
    for (bool vector : {true, false}) {
      if (threads == 1 && vector) continue;
      EXPECT_TRUE(run_into(threads, vector) == reference)
          << threads << " threads" << (vector ? "" : ", without vector lanes");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CorpusAndBenchmarks, SameAccurateBytes,
                         ::testing::ValuesIn(accurate_decks()), [](const auto& param_info) {
                           std::string name = param_info.param.second;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tavo
