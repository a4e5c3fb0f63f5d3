// The classic dialogue run through the real executable: console bytes, files and exit status.
#include "app/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/program_runner.h"

namespace tavo {
namespace {

using testing::ScratchDir;

const std::string kPrompt = "\r\ninput JOBID for file definitions: ";
const std::string kSuccessConsole = kPrompt + "\r\n\r\n";

// A small single-region deck: one profile time with three positions.
std::string small_deck(const std::string& outflow_type = "1", const std::string& nprof = "1") {
  std::string deck = "SMALL DECK\r\n";
  for (const char* value : {"1.5", "0.4", "0.8", "2.0", "1.0", "1.0", "0.0", "1.0", "1.0", "0.0",
                            "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}) {
    deck += std::string(value) + "\r\n";
  }
  deck += "1\r\n2\r\n0 1.0 10 0.0\r\n" + outflow_type + "\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  deck += nprof + "\r\n";
  if (nprof != "0") deck += "0 2 1\r\n5\r\n";
  deck += "0\r\n";
  return deck;
}

std::string lf_only(std::string text) {
  std::string result;
  for (char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

TEST(RunDriver, StemIsTheNameUpToItsFirstBlank) {
  EXPECT_EQ(job_stem("col1" + std::string(66, ' ')), "col1");
  EXPECT_EQ(job_stem("my run" + std::string(64, ' ')), "my");
  EXPECT_EQ(job_stem(std::string(70, ' ')), "");
  EXPECT_EQ(job_stem(" col1" + std::string(65, ' ')), "");
  // A name of 70 characters without a blank is used whole.
  EXPECT_EQ(job_stem(std::string(70, 'a')), std::string(70, 'a'));
}

TEST(RunDriver, SuccessfulRunWritesReportAndDataAndOnlyThePromptToTheConsole) {
  ScratchDir dir;
  dir.write("col1.inp", small_deck());
  const auto result = dir.run("col1 with further words\n");
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, kSuccessConsole);
  EXPECT_EQ(result.err, "");
  const std::string report = dir.read("col1.out");
  EXPECT_EQ(report.rfind("     TAVO ANALYTICAL SOLUTION FOR 1-D TRANSPORT\r\n", 0), 0u);
  const std::string data = dir.read("col1.dat");
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
  EXPECT_NE(report.find(data), std::string::npos) << "the data lines end the report";
}

TEST(RunDriver, DeckWithLineFeedsAloneGivesTheSameFiles) {
  ScratchDir dir;
  dir.write("crlf.inp", small_deck());
  dir.write("lf.inp", lf_only(small_deck()));
  ASSERT_EQ(dir.run("crlf\n").status, kExitSuccess);
  ASSERT_EQ(dir.run("lf\n").status, kExitSuccess);
  EXPECT_EQ(dir.read("lf.out"), dir.read("crlf.out"));
  EXPECT_EQ(dir.read("lf.dat"), dir.read("crlf.dat"));
}

TEST(RunDriver, EarlierReportIsReplacedWholeEvenByAShorterOne) {
  ScratchDir dir;
  dir.write("col1.inp", small_deck());
  ASSERT_EQ(dir.run("col1\n").status, kExitSuccess);
  const std::string fresh = dir.read("col1.out");
  dir.write("col1.out", fresh + std::string(100000, 'x'));
  ASSERT_EQ(dir.run("col1\n").status, kExitSuccess);
  EXPECT_EQ(dir.read("col1.out"), fresh);
}

TEST(RunDriver, RunWithoutOutputPointsEmptiesAnEarlierDataFile) {
  ScratchDir dir;
  dir.write("none.inp", small_deck("1", "0"));
  dir.write("none.dat", "stale results\r\n");
  ASSERT_EQ(dir.run("none\n").status, kExitSuccess);
  EXPECT_EQ(dir.read("none.dat"), "");
  const std::string report = dir.read("none.out");
  EXPECT_TRUE(report.ends_with("     " + std::string(70, '-') + "\r\n"));
}

struct FailureCase {
  const char* name;
  std::string deck;        // empty: no deck at all
  std::string diagnostic;  // the console line after the prompt and the empty line
};

void PrintTo(const FailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class RunFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, EndsWithStatusFourAndLeavesEarlierFilesAlone) {
  const FailureCase& failure = GetParam();
  ScratchDir dir;
  if (!failure.deck.empty()) dir.write("run1.inp", failure.deck);
  dir.write("run1.out", "earlier report\r\n");
  dir.write("run1.dat", "earlier data\r\n");
  const auto result = dir.run("run1\n");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.out, kPrompt + "\r\n\r\n" + failure.diagnostic + "\r\n");
  EXPECT_EQ(dir.read("run1.out"), "earlier report\r\n");
  EXPECT_EQ(dir.read("run1.dat"), "earlier data\r\n");
}

std::string deck_with_line(int line_number, const std::string& text) {
  std::string deck = small_deck();
  std::size_t start = 0;
  for (int line = 1; line < line_number; ++line) start = deck.find("\r\n", start) + 2;
  const std::size_t end = deck.find("\r\n", start);
  return deck.replace(start, end - start, text);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, RunFailureTest,
    ::testing::Values(
        FailureCase{"missing_deck", "", "tavo: run1.inp: cannot open: No such file or directory"},
        FailureCase{"malformed_number", deck_with_line(3, "1.5m"),
                    "tavo: run1.inp, line 3: \"1.5m\" is not a number"},
        FailureCase{"unknown_outflow_type", small_deck("7"),
                    "tavo: run1.inp, line 24: OUTFLOW_TYPE = 7 is not an outflow type (expected 1 "
                    "semi-infinite, 2 zero gradient or 3 fixed concentration at x = L)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RunDriver, MissingDeckCreatesNoFiles) {
  ScratchDir dir;
  EXPECT_EQ(dir.run("absent\n").status, kExitFileFailure);
  EXPECT_FALSE(dir.exists("absent.out"));
  EXPECT_FALSE(dir.exists("absent.dat"));
}

TEST(RunDriver, EmptyAnswerLooksForTheDeckWithTheEmptyStem) {
  ScratchDir dir;
  const auto result = dir.run("\n");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(result.out.find("tavo: .inp: cannot open"), std::string::npos);
}

TEST(RunDriver, EndOfInputBeforeARunNameIsAFailure) {
  ScratchDir dir;
  const auto result = dir.run("");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.out,
            kPrompt + "\r\ntavo: standard input: end of file before a run name was read\r\n");
}

TEST(RunDriver, FailedWriteEndsTheRunWithStatusFour) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* target : {"full.out", "full.dat"}) {
    ScratchDir dir;
    dir.write("full.inp", small_deck());
    std::filesystem::create_symlink("/dev/full", dir.path() / target);
    const auto result = dir.run("full\n");
    EXPECT_EQ(result.status, kExitFileFailure) << target;
    EXPECT_NE(result.out.find(std::string("tavo: ") + target + ": cannot write: "),
              std::string::npos)
        << result.out;
  }
}

// A device that fills while the threads are computing: the table is handed to the files long
// before the last point, so the failure comes mid-run, with tasks in flight on other threads.
TEST(RunDriver, DeviceFullInTheMiddleOfALargeRun) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::string deck = small_deck();
  const std::string grid = "0 2 1\r\n";
  deck.replace(deck.find(grid), grid.size(), "0 2 0.0001\r\n");  // 20001 positions
  for (const char* jobs : {"--jobs 1", "--jobs 1 --quiet"}) {
    ScratchDir dir;
    dir.write("large.inp", deck);
    std::filesystem::create_symlink("/dev/full", dir.path() / "large.dat");
    const auto result = dir.run("", std::string(jobs) + " large.inp");
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_NE(result.err.find("tavo: large.dat: cannot write: "), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tavo
