// What a run says about a deck whose values look wrong: warnings that change nothing else, or
// with --strict a refusal that writes nothing; and the summary line of each deck in a batch.
#include "pipeline/deck_notices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_runner.h"
#include "app/run_driver.h"

namespace tavo {
namespace {

using testing::read_file;
using testing::ScratchDir;

// A deck with three impossible values (THETA = 1.4, a growth rate, a curve past the outlet),
// and the report and data file tavo wrote for it before the checks existed.
const std::filesystem::path kImplausible = std::filesystem::path(TAVO_TEST_DATA) / "implausible";

// The three warnings in deck order, each naming the deck file, its line, the value and the
// expected range; dialogue, batch and strict runs all expect exactly this text on standard error.
const std::string kFindings =
    "tavo: implausible.inp, line 3: THETA = 1.4 is not a water content (expected 0 < THETA <= "
    "1)\n"
    "tavo: implausible.inp, line 15: LM = -0.01 is a growth rate, not a decay rate (expected LM "
    ">= 0)\n"
    "tavo: implausible.inp, line 36: XBTC(2) = 5 is past the outlet at L = 3 (expected 0 <= "
    "XBTC(2) <= L = 3)\n";

// Each test starts from a scratch directory holding only a copy of the implausible deck.
class DeckNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("implausible.inp", read_file(kImplausible / "implausible.inp"));
  }
  // Byte-for-byte comparison with the stored report and data file, showing that warnings alone
  // change no output.
  void expect_files_as_before() const {
    EXPECT_EQ(dir_.read("implausible.out"), read_file(kImplausible / "implausible.out"));
    EXPECT_EQ(dir_.read("implausible.dat"), read_file(kImplausible / "implausible.dat"));
  }
  ScratchDir dir_;
};

TEST_F(DeckNotices, DialogueWarnsOnStandardErrorAndWritesWhatItAlwaysWrote) {
  // In dialogue the deck name comes on standard input as the JOBID; the prompt goes to standard
  // output, the findings only to standard error.
  const auto result = dir_.run("implausible\n");
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, "\r\ninput JOBID for file definitions: \r\n\r\n");
  EXPECT_EQ(result.err, kFindings);
  expect_files_as_before();
}

TEST_F(DeckNotices, BatchWarnsThenSummarisesAndWritesWhatItAlwaysWrote) {
  // A batch run leaves standard output empty; the summary line follows the findings on standard
  // error.
  const auto result = dir_.run("", "implausible.inp");
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            kFindings + "implausible.inp: 26 points -> implausible.out, implausible.dat\n");
  expect_files_as_before();

  const auto quiet = dir_.run("", "--quiet implausible");
  EXPECT_EQ(quiet.status, kExitSuccess);
  EXPECT_EQ(quiet.err, kFindings) << "--quiet drops the summary, never a finding";
  expect_files_as_before();
}

TEST_F(DeckNotices, StrictRefusesTheDeckAndLeavesEarlierFilesAlone) {
  // Earlier outputs of the refused deck, to show that refusal writes nothing over them.
  dir_.write("implausible.out", "earlier report\r\n");
  dir_.write("implausible.dat", "earlier data\r\n");
  // A sound deck in the same batch still runs.
  std::string sound = read_file(kImplausible / "implausible.inp");
  // Each replacement turns one impossible value into a plausible one: THETA 1.4 to 0.4, LM -0.01
  // to 0.01, and XBTC(2) 5 to 2, inside L = 3.
  sound.replace(sound.find("1.4   THETA"), 3, "0.4");
  sound.replace(sound.find("-0.01   LM"), 5, "0.01");
  sound.replace(sound.find("3 5\r\n"), 3, "3 2");
  dir_.write("sound.inp", sound);

  // One job runs the decks one at a time, so the expected standard error can be a single fixed
  // string.
  const auto result = dir_.run("", "--strict --jobs 1 implausible sound");
  // The exit status reports the refusal even though the sound deck ran and wrote its files.
  EXPECT_EQ(result.status, kExitFileFailure);
  // Every finding is named, in deck order, the last one as the run's error.
  EXPECT_EQ(result.err, kFindings + "sound.inp: 26 points -> sound.out, sound.dat\n");
  EXPECT_EQ(dir_.read("implausible.out"), "earlier report\r\n");
  EXPECT_EQ(dir_.read("implausible.dat"), "earlier data\r\n");
  EXPECT_TRUE(dir_.exists("sound.dat"));
}

TEST(DeckNoticesRules, RefusalIsTheErrorEvenWithoutStrict) {
  // Only two values are out of range here: OUTFLOW_TYPE = 9 and NPROF = -1.
  TransportInput input;
  input.THETA = 0.4;
  input.PHI = 1;
  input.D = 1;
  input.L = 1;
  input.INFLOW_TYPE = 1;
  input.OUTFLOW_TYPE = 9;
  input.NPROF = -1;
  std::vector<std::string> printed;
  RunNotices notices;
  notices.print = [&](const std::string& line) { printed.push_back(line); };
  // An unknown outflow type is returned as the error even without strict, while the NPROF finding
  // is still printed as a warning rather than returned.
  const auto error = apply_deck_checks("d.inp", input, DeckLines{}, notices);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->problem.rfind("OUTFLOW_TYPE = 9 is not an outflow type", 0), 0u);
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "tavo: d.inp: NPROF = -1 is negative (expected NPROF >= 0, 0 for none)"}));

  // With a valid outflow type only the NPROF finding remains: printed, and no error returned.
  input.OUTFLOW_TYPE = 1;
  printed.clear();
  EXPECT_FALSE(apply_deck_checks("d.inp", input, DeckLines{}, notices).has_value());
  EXPECT_EQ(printed.size(), 1u);
  // Strict turns that same finding into the returned error and prints nothing.
  notices.strict = true;
  printed.clear();
  const auto strict = apply_deck_checks("d.inp", input, DeckLines{}, notices);
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(format_diagnostic(*strict),
            "tavo: d.inp: NPROF = -1 is negative (expected NPROF >= 0, 0 for none)");
  EXPECT_TRUE(printed.empty());
}

TEST(DeckNoticesRules, Summary) {
  using Files = std::vector<std::string>;
  // The count takes "point" for 1 and "points" for 0 or more than 1; every output file is listed
  // in the given order, joined by ", ".
  EXPECT_EQ(run_summary("col1.inp", 255, Files{"col1.out", "col1.dat"}),
            "col1.inp: 255 points -> col1.out, col1.dat");
  EXPECT_EQ(run_summary("a/b.inp", 1, Files{"r/b.out", "r/b.dat"}),
            "a/b.inp: 1 point -> r/b.out, r/b.dat");
  EXPECT_EQ(run_summary("e.inp", 0, Files{"e.out", "e.dat"}), "e.inp: 0 points -> e.out, e.dat");
  EXPECT_EQ(run_summary("c.inp", 3, Files{"c.out", "c.dat", "c.csv", "c.moments.csv"}),
            "c.inp: 3 points -> c.out, c.dat, c.csv, c.moments.csv");
}

}  // namespace
}  // namespace tavo
