// The command line for scripts and batches, through the real executable.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_runner.h"

namespace tavo {
namespace {

using testing::ScratchDir;

// outflow_type replaces the outlet line, so tests can give an invalid value (7) or another valid
// one (3) while the rest of the deck stays the same.
std::string small_deck(const std::string& outflow_type = "2") {
  std::string deck = "BATCH DECK\r\n";
  for (const char* value : {"1.5", "0.4", "0.8", "2.0", "0.7", "0.6", "0.3", "0.5", "0.4", "0.9",
                            "1.2", "0.25", "0.15", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}) {
    deck += std::string(value) + "\r\n";
  }
  deck += "1\r\n2\r\n0 1.0 10 0.0\r\n" + outflow_type + "\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  // 2 profiles of 21 positions (0 to 10 by 0.5) plus 21 times (0 to 20 by 1) at position 4 give
  // the 63 points the summaries report.
  deck += "2\r\n0 10 0.5\r\n5 12\r\n1\r\n0 20 1\r\n4\r\n";
  return deck;
}

// The lines of `text`, sorted: decks run at once end in any order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A bare stem gets .inp for the deck. An output directory changes only where the report and data
// go; the deck is still read from its own path.
TEST(CommandLine, DeckArgumentsNameTheirFiles) {
  EXPECT_EQ(files_for_argument("runs/col1.inp", "").report, "runs/col1.out");
  EXPECT_EQ(files_for_argument("runs/col1", "").deck, "runs/col1.inp");
  EXPECT_EQ(files_for_argument("runs/col1", "").data, "runs/col1.dat");
  const RunFiles elsewhere = files_for_argument("runs/col1.inp", "results");
  EXPECT_EQ(elsewhere.deck, "runs/col1.inp");
  EXPECT_EQ(elsewhere.report, "results/col1.out");
  EXPECT_EQ(elsewhere.data, "results/col1.dat");
}

TEST(CommandLine, DeckByPathOrStemWritesTheSameFilesAsTheDialogue) {
  ScratchDir dir;
  dir.write("classic.inp", small_deck());
  // The dialogue run reads the stem from standard input, and its files are the reference for the
  // command-line runs below.
  ASSERT_EQ(dir.run("classic\n").status, kExitSuccess);

  std::filesystem::create_directory(dir.path() / "runs");
  dir.write("runs/by_path.inp", small_deck());
  dir.write("runs/by_stem.inp", small_deck());
  // One deck named by path and one by stem in a single invocation; both must write files identical
  // to the dialogue's.
  const auto result = dir.run("", "runs/by_path.inp runs/by_stem");
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, "");
  // No terminal: no progress line, only the summary of each deck, in the order the decks end.
  EXPECT_EQ(sorted_lines(result.err),
            (std::vector<std::string>{"runs/by_path.inp: 63 points -> runs/by_path.out, "
                                      "runs/by_path.dat",
                                      "runs/by_stem.inp: 63 points -> runs/by_stem.out, "
                                      "runs/by_stem.dat"}));
  const std::string data = dir.read("classic.dat");
  // The data file has one line per point, so its 63 newlines match the count in the summary.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 63) << "the points the summary counts";
  for (const char* stem : {"runs/by_path", "runs/by_stem"}) {
    EXPECT_EQ(dir.read(std::string(stem) + ".out"), dir.read("classic.out")) << stem;
    EXPECT_EQ(dir.read(std::string(stem) + ".dat"), dir.read("classic.dat")) << stem;
  }
}

TEST(CommandLine, OutputDirReceivesTheFiles) {
  ScratchDir dir;
  dir.write("col1.inp", small_deck());
  ASSERT_EQ(dir.run("", "--output-dir results col1.inp").status, kExitSuccess);
  EXPECT_TRUE(dir.exists("results/col1.out"));
  EXPECT_TRUE(dir.exists("results/col1.dat"));
  EXPECT_FALSE(dir.exists("col1.out"));
}

TEST(CommandLine, OneBadDeckDoesNotStopTheOthers) {
  ScratchDir dir;
  dir.write("good1.inp", small_deck());
  dir.write("bad.inp", small_deck("7"));
  dir.write("good2.inp", small_deck("3"));
  dir.write("bad.out", "earlier report\r\n");
  dir.write("bad.dat", "earlier data\r\n");
  // Two good decks, a deck with outflow type 7 and a missing deck run on two jobs. The failures
  // must not stop the good decks, and the exit status still reports failure.
  const auto result = dir.run("", "--jobs 2 good1 bad good2 missing");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_TRUE(dir.exists("good1.dat"));
  EXPECT_TRUE(dir.exists("good2.dat"));
  // The deck that fails leaves its existing report and data files unchanged.
  EXPECT_EQ(dir.read("bad.out"), "earlier report\r\n");
  EXPECT_EQ(dir.read("bad.dat"), "earlier data\r\n");
  EXPECT_NE(result.err.find("tavo: bad.inp, line 24: OUTFLOW_TYPE = 7"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("tavo: missing.inp: cannot open"), std::string::npos) << result.err;
  // One diagnostic for each failed deck, a summary for each deck that ran.
  const std::vector<std::string> lines = sorted_lines(result.err);
  // Exactly four lines: two summaries and two diagnostics, with no summary for either failed deck.
  ASSERT_EQ(lines.size(), 4u) << result.err;
  EXPECT_EQ(lines[0], "good1.inp: 63 points -> good1.out, good1.dat");
  EXPECT_EQ(lines[1], "good2.inp: 63 points -> good2.out, good2.dat");
  EXPECT_EQ(lines[2].rfind("tavo: bad.inp", 0), 0u);
  EXPECT_EQ(lines[3].rfind("tavo: missing.inp", 0), 0u);
}

TEST(CommandLine, DecksThatWouldWriteTheSameReportRunOnlyOnce) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  dir.write("a/col.inp", small_deck("2"));
  dir.write("b/col.inp", small_deck("3"));
  // Both decks map to results/col.out. a/col runs, and b/col.inp is refused with a message naming
  // the clash and the file-failure status.
  const auto result = dir.run("", "--jobs 2 --output-dir results a/col b/col.inp");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(result.err.find("tavo: b/col.inp: not run: its report results/col.out is also "
                            "written for a/col.inp"),
            std::string::npos)
      << result.err;
  // A run of a/col alone writes a/col.out next to its deck, and that file must match the
  // results/col.out written above.
  ASSERT_EQ(dir.run("", "a/col").status, kExitSuccess);
  EXPECT_EQ(dir.read("results/col.out"), dir.read("a/col.out"));
}

TEST(CommandLine, JobCountDoesNotChangeTheFiles) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) dir.write(std::string(name) + ".inp", small_deck());
  // The same three decks with one job and with two jobs must give byte-identical files.
  ASSERT_EQ(dir.run("", "--jobs 1 --output-dir one a b c").status, kExitSuccess);
  ASSERT_EQ(dir.run("", "--jobs 2 --output-dir two a b c").status, kExitSuccess);
  for (const char* name : {"a.out", "a.dat", "b.out", "c.dat"}) {
    EXPECT_EQ(dir.read(std::string("one/") + name), dir.read(std::string("two/") + name)) << name;
  }
}

TEST(CommandLine, UsageErrorsGiveStatusTwoAMessageAndTheUsageLine) {
  const std::string usage = "Usage: tavo [OPTIONS] DECK...   (tavo --help lists the options)\n";
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Each case expects its message followed by the usage line. The limit cases show that a value
  // beyond the 64-bit range is still reported as too large, not as a non-number.
  const Case cases[] = {
      {"--frobnicate deck", "tavo: unknown option --frobnicate\n"},
      // The unknown option is named even when the deck is missing too.
      {"--frobnicate", "tavo: unknown option --frobnicate\n"},
      {"-x deck -y", "tavo: unknown options -x, -y\n"},
      {"--quiet", "tavo: no deck given\n"},
      {"deck --jobs", "tavo: --jobs needs a value\n"},
      {"--output-dir", "tavo: --output-dir needs a value\n"},
      {"--jobs 0 deck", "tavo: --jobs must be at least 1, not \"0\"\n"},
      {"--jobs=-2 deck", "tavo: --jobs must be a whole number, not \"-2\"\n"},
      {"-j 2.5 deck", "tavo: --jobs must be a whole number, not \"2.5\"\n"},
      {"--jobs four deck", "tavo: --jobs must be a whole number, not \"four\"\n"},
      {"--jobs 100000 deck", "tavo: --jobs must be at most 256, not \"100000\"\n"},
      {"--jobs 99999999999999999999999 deck",
       "tavo: --jobs must be at most 256, not \"99999999999999999999999\"\n"},
      {"--max-points 0 deck", "tavo: --max-points must be at least 1, not \"0\"\n"},
      // A value quoted in a message is cut, and its bytes are made printable.
      {"--jobs " + std::string(100, '7') + "x deck",
       "tavo: --jobs must be a whole number, not \"" + std::string(64, '7') + "...\"\n"},
      {"--jobs \"$(printf '4\\033[2J')\" deck",
       "tavo: --jobs must be a whole number, not \"4\\x1b[2J\"\n"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const auto result = dir.run("", c.arguments);
    EXPECT_EQ(result.status, kExitUsage) << c.arguments;
    // The whole of standard error is compared, so any extra line fails the case.
    EXPECT_EQ(result.err, c.message + usage) << c.arguments;
    EXPECT_EQ(result.out, "") << c.arguments;
  }
}

TEST(CommandLine, CountsAreWholeNumbersInTheirRange) {
  // parse_count returns either the value or the error text, as the two variant alternatives tested
  // below show.
  const auto count = [](std::string_view text) { return parse_count(text, "-j", 1, 4294967295); };
  EXPECT_EQ(std::get<std::uint64_t>(count("4")), 4u);
  // Leading zeros are accepted and read as decimal: 016 is 16.
  EXPECT_EQ(std::get<std::uint64_t>(count("016")), 16u);
  EXPECT_EQ(std::get<std::uint64_t>(count("4294967295")), 4294967295u);
  // Rejected: empty, below the minimum, signed, fractional, trailing or leading characters, one
  // past the maximum, and exponent notation.
  for (const char* bad : {"", "0", "-1", "+4", "2.5", "4x", " 4", "4294967296", "1e3"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(count(bad))) << bad;
  }
  // A value too large for 64 bits gets the at-most message, with the text quoted as given.
  EXPECT_EQ(std::get<std::string>(count("18446744073709551616")),
            "-j must be at most 4294967295, not \"18446744073709551616\"");
}

TEST(CommandLine, HelpAndVersion) {
  ScratchDir dir;
  const auto help = dir.run("", "--help");
  EXPECT_EQ(help.status, 0);
  // Help goes to standard output with status 0 and must mention each listed option and an example.
  for (const char* option : {"Usage: tavo [OPTIONS] DECK...\n", "--output-dir", "--jobs", "--quiet",
                             "--strict", "--version", "Example"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const auto version = dir.run("", "--version");
  EXPECT_EQ(version.status, 0);
  // rfind from position 0 checks that the version line starts with the program name.
  EXPECT_EQ(version.out.rfind("tavo ", 0), 0u);
}

}  // namespace
}  // namespace tavo
