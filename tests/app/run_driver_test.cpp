// The classic dialogue run through the real executable: console bytes, files and exit status.
#include "app/run_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/program_runner.h"
#include "pipeline/temporary_files.h"

namespace tavo {
namespace {

using testing::has_temporary_files;
using testing::ScratchDir;

// The dialogue starts with CR LF, and no line end follows the prompt, so the operator's answer
// stays on the same console line.
const std::string kPrompt = "\r\ninput JOBID for file definitions: ";
// A successful dialogue run adds two CR LF pairs after the prompt and writes nothing else.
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
  // With nprof "0", both the position grid and the time line are left out. The grid "0 2 1" runs
  // from 0 to 2 in steps of 1, giving (2 - 0) / 1 + 1 = 3 positions.
  if (nprof != "0") deck += "0 2 1\r\n5\r\n";
  deck += "0\r\n";
  return deck;
}

// Drops every CR, so a CR LF deck becomes a deck with line feeds alone.
std::string lf_only(std::string text) {
  std::string result;
  for (char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

TEST(RunDriver, StemIsTheNameUpToItsFirstBlank) {
  // The stem stops at the first blank, so a leading blank gives the empty stem.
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
  // The argument is fed as standard input; only the first word of the answer names the run.
  const auto result = dir.run("col1 with further words\n");
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, kSuccessConsole);
  EXPECT_EQ(result.err, "");
  const std::string report = dir.read("col1.out");
  EXPECT_EQ(report.rfind("     TAVO ANALYTICAL SOLUTION FOR 1-D TRANSPORT\r\n", 0), 0u);
  const std::string data = dir.read("col1.dat");
  // One data line per position of the 0..2 grid gives 3 line feeds.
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
  // The 100000-byte tail would survive if the file were overwritten in place without truncation.
  dir.write("col1.out", fresh + std::string(100000, 'x'));
  ASSERT_EQ(dir.run("col1\n").status, kExitSuccess);
  EXPECT_EQ(dir.read("col1.out"), fresh);
}

TEST(RunDriver, RunWithoutOutputPointsEmptiesAnEarlierDataFile) {
  ScratchDir dir;
  dir.write("none.inp", small_deck("1", "0"));
  dir.write("none.dat", "stale results\r\n");
  ASSERT_EQ(dir.run("none\n").status, kExitSuccess);
  // A deck with no output points still replaces the data file, leaving it empty rather than stale.
  EXPECT_EQ(dir.read("none.dat"), "");
  const std::string report = dir.read("none.out");
  // The report then ends with its closing rule, 70 dashes indented by five blanks.
  EXPECT_TRUE(report.ends_with("     " + std::string(70, '-') + "\r\n"));
}

struct FailureCase {
  const char* name;
  std::string deck;        // empty: no deck at all
  std::string diagnostic;  // the console line after the prompt and the empty line
};

// Lets gtest name a failing case by its name instead of dumping the deck bytes.
void PrintTo(const FailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class RunFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, EndsWithStatusFourAndLeavesEarlierFilesAlone) {
  const FailureCase& failure = GetParam();
  ScratchDir dir;
  // An empty deck leaves run1.inp absent, which is how the missing_deck case is built.
  if (!failure.deck.empty()) dir.write("run1.inp", failure.deck);
  dir.write("run1.out", "earlier report\r\n");
  dir.write("run1.dat", "earlier data\r\n");
  const auto result = dir.run("run1\n");
  EXPECT_EQ(result.status, kExitFileFailure);
  // In the dialogue, diagnostics go to standard output after the prompt and the empty line, with
  // CR LF endings.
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
  // A failure before reading the deck must not create either output file.
  EXPECT_FALSE(dir.exists("absent.out"));
  EXPECT_FALSE(dir.exists("absent.dat"));
}

TEST(RunDriver, EmptyAnswerLooksForTheDeckWithTheEmptyStem) {
  ScratchDir dir;
  const auto result = dir.run("\n");
  EXPECT_EQ(result.status, kExitFileFailure);
  // The empty answer gives the empty stem, so the run looks for ".inp".
  EXPECT_NE(result.out.find("tavo: .inp: cannot open"), std::string::npos);
}

TEST(RunDriver, EndOfInputBeforeARunNameIsAFailure) {
  ScratchDir dir;
  const auto result = dir.run("");
  EXPECT_EQ(result.status, kExitFileFailure);
  // Only one CR LF follows the prompt here, since no answer line was read.
  EXPECT_EQ(result.out,
            kPrompt + "\r\ntavo: standard input: end of file before a run name was read\r\n");
}

TEST(RunDriver, FailedWriteEndsTheRunWithStatusFour) {
  // /dev/full fails every write with no space left, and a symlink lets it stand in for one output
  // file.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* target : {"full.out", "full.dat"}) {
    ScratchDir dir;
    dir.write("full.inp", small_deck());
    // Each target gets a fresh directory, so exactly one of the two files fails per pass.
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
  // A step of 0.0001 over 0..2 gives 2 / 0.0001 + 1 = 20001 positions.
  deck.replace(deck.find(grid), grid.size(), "0 2 0.0001\r\n");  // 20001 positions
  for (const char* jobs : {"--jobs 1", "--jobs 1 --quiet"}) {
    ScratchDir dir;
    dir.write("large.inp", deck);
    std::filesystem::create_symlink("/dev/full", dir.path() / "large.dat");
    // The deck is named on the command line instead of through the dialogue, so the diagnostic is
    // expected on standard error.
    const auto result = dir.run("", std::string(jobs) + " large.inp");
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_NE(result.err.find("tavo: large.dat: cannot write: "), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

using testing::ScratchDir;
using testing::wait_for;

// A deck of the small model with the given output requests (the lines from NPROF on).
std::string deck_requesting(const std::string& requests,
                            const std::string& inflow = "2\r\n0 1.0 10 0.0") {
  std::string deck = "REQUESTS\r\n";
  for (const char* value : {"1.5", "0.4", "0.8", "2.0", "1.0", "1.0", "0.0", "1.0", "1.0", "0.0",
                            "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}) {
    deck += std::string(value) + "\r\n";
  }
  return deck + "1\r\n" + inflow + "\r\n1\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n" + requests;
}

// One breakthrough curve of `points` times: long enough to be caught while running.
std::string long_deck(int points) {
  // No profiles (the leading 0), then one breakthrough curve.
  return deck_requesting("0\r\n1\r\n1 " + std::to_string(points) + " 1\r\n5\r\n");
}

const std::string kEarlierReport = "earlier report\r\n";
const std::string kEarlierData = "earlier data\r\n";

void write_earlier_pair(const ScratchDir& dir, const std::string& stem) {
  dir.write(stem + ".out", kEarlierReport);
  dir.write(stem + ".dat", kEarlierData);
}

void expect_earlier_pair(const ScratchDir& dir, const std::string& stem) {
  EXPECT_EQ(dir.read(stem + ".out"), kEarlierReport);
  EXPECT_EQ(dir.read(stem + ".dat"), kEarlierData);
}

// Waits until the run has begun writing its temporary files.
bool wait_until_writing(const ScratchDir& dir, const std::string& stem) {
  // Polls up to 12000 times at 5 ms, about a minute. With an error_code, file_size does not throw
  // while the file is still missing; it returns the all-ones value instead, which is why !ignored
  // is also checked.
  for (int i = 0; i < 12000; ++i) {
    std::error_code ignored;
    if (std::filesystem::file_size(dir.path() / ("." + stem + ".dat.tavo-tmp"), ignored) > 0 &&
        !ignored) {
      return true;
    }
    ::usleep(5000);
  }
  return false;
}

TEST(RunSafety, InterruptedRunRemovesItsFilesAndLeavesTheEarlierPair) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    dir.write("long.inp", long_deck(4'000'000));
    write_earlier_pair(dir, "long");
    // start launches the executable and returns its pid without waiting.
    const pid_t pid = dir.start({"--quiet", "long"});
    // The signal is sent only once the temporary data file has content, so cleanup of a partly
    // written pair is exercised.
    ASSERT_TRUE(wait_until_writing(dir, "long"));
    ::kill(pid, signal_number);
    // The two signals end the run with different exit statuses.
    EXPECT_EQ(wait_for(pid), signal_number == SIGINT ? kExitInterrupted : kExitTerminated);
    expect_earlier_pair(dir, "long");
    EXPECT_FALSE(has_temporary_files(dir));
  }
}

TEST(RunSafety, KilledRunLeavesTheEarlierPairAndTheNextRunCleansUp) {
  ScratchDir dir;
  dir.write("long.inp", long_deck(4'000'000));
  write_earlier_pair(dir, "long");
  const pid_t pid = dir.start({"--quiet", "long"});
  ASSERT_TRUE(wait_until_writing(dir, "long"));
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the run leaves its temporary file behind. wait_for reports death
  // by signal as 1000 plus the signal number.
  EXPECT_EQ(wait_for(pid), 1000 + SIGKILL);
  expect_earlier_pair(dir, "long");

  dir.write("long.inp", long_deck(3));
  // A short second run must succeed despite the leftover temporary and must remove it (checked
  // below).
  ASSERT_EQ(dir.run("", "long").status, kExitSuccess);
  const std::string data = dir.read("long.dat");
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
  EXPECT_FALSE(has_temporary_files(dir));
}

TEST(RunSafety, FailedWriteOnEitherFileLeavesTheEarlierPair) {
  // A file size limit makes a write fail in mid-run, as a full disk does; /dev/full fails the
  // first write of the file it stands for.
  {
    ScratchDir dir;
    dir.write("big.inp", long_deck(20'000));
    write_earlier_pair(dir, "big");
    // The third argument is a shell prefix. ulimit -f 64 caps the file size, so a write fails with
    // "File too large" partway through the run.
    const auto result = dir.run("", "big", "ulimit -f 64 &&");
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_NE(result.err.find(": cannot write: File too large"), std::string::npos) << result.err;
    expect_earlier_pair(dir, "big");
    EXPECT_FALSE(has_temporary_files(dir));
  }
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* full : {"run.out", "run.dat"}) {
    SCOPED_TRACE(full);
    ScratchDir dir;
    dir.write("run.inp", long_deck(20'000));
    write_earlier_pair(dir, "run");
    // create_symlink fails if the path already exists, so the earlier file is removed first.
    std::filesystem::remove(dir.path() / full);
    std::filesystem::create_symlink("/dev/full", dir.path() / full);
    EXPECT_EQ(dir.run("", "run").status, kExitFileFailure);
    const std::string other = std::string(full) == "run.out" ? "run.dat" : "run.out";
    // The other file of the pair keeps its earlier content: neither file is replaced when either
    // write fails.
    EXPECT_EQ(dir.read(other), other == "run.out" ? kEarlierReport : kEarlierData);
    EXPECT_FALSE(has_temporary_files(dir));
  }
}

TEST(RunSafety, OutputLargerThanTheDiskIsRefusedBeforeWriting) {
  // 10^11 points need about 14 TiB, more than any disk this runs on has free.
  ScratchDir dir;
  // NPROF is 100 and the grid 0..999999999 in steps of 1 gives 10^9 positions, so 100 x 10^9 =
  // 10^11 points.
  dir.write("huge.inp", deck_requesting("100\r\n0 999999999 1\r\n100*5\r\n0\r\n"));
  write_earlier_pair(dir, "huge");
  // The default limit of 10^9 points refuses the deck before any space check.
  const auto refused = dir.run("", "huge");
  EXPECT_EQ(refused.status, kExitFileFailure);
  EXPECT_NE(refused.err.find("asks for 100000000000 output points, more than the 1000000000 "
                             "allowed without --max-points"),
            std::string::npos)
      << refused.err;
  // With the point limit raised, the free-space check refuses the run: 15200000008192 bytes / 2^40
  // is about 13.8 TiB.
  const auto result = dir.run("", "--max-points 100000000000 huge");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(result.err.find("huge.out: the run needs 13.8 TiB (15200000008192 bytes) for its "
                            "output here, but only "),
            std::string::npos)
      << result.err;
  expect_earlier_pair(dir, "huge");
  EXPECT_FALSE(has_temporary_files(dir));
}

TEST(RunSafety, OutputLargerThanASmallFileSystemIsRefusedBeforeWriting) {
  // A 256 KiB file system of its own, mounted in a private mount namespace where the machine
  // allows one; the earlier pair sits on it and the run's output (3 MB) cannot.
  ScratchDir dir;
  dir.write("run.inp", long_deck(20'000));
  std::filesystem::create_directory(dir.path() / "small");
  // Exit status 99 marks a failed mount. The output pair is copied out of the tmpfs and its
  // listing saved, so both can be checked after the namespace is gone. The \$? is escaped so the
  // outer shell leaves it for the inner one.
  const std::string script =
      "mount -t tmpfs -o size=256k tavo-test small || exit 99; "
      "printf 'earlier report\\r\\n' > small/run.out; printf 'earlier data\\r\\n' > small/run.dat; "
      "'" TAVO_EXECUTABLE
      "' --quiet --output-dir small run 2> stderr.txt; echo \\$? > status.txt; "
      "cp small/run.out small/run.dat . ; ls -A small > files.txt";
  // unshare with --map-root-user gives a private mount namespace in which mounting is allowed
  // without real root.
  const std::string command = "cd '" + dir.path().string() +
                              "' && unshare --mount --map-root-user sh -c \"" + script +
                              "\" > /dev/null 2>&1";
  const int raw = std::system(command.c_str());
  // Skips when the shell did not exit normally, the mount failed, or the script never reached the
  // run.
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) == 99 || !dir.exists("status.txt")) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(dir.read("status.txt"), "4\n");
  const std::string err = dir.read("stderr.txt");
  // 3051520 bytes / 2^20 is about 2.9 MiB, more than the 256 KiB tmpfs holds.
  EXPECT_NE(err.find("small/run.out: the run needs 2.9 MiB (3051520 bytes) for its output here, "
                     "but only "),
            std::string::npos)
      << err;
  expect_earlier_pair(dir, "run");
  // ls -A shows hidden names too, so a leftover temporary would appear here.
  EXPECT_EQ(dir.read("files.txt"), "run.dat\nrun.out\n") << "no temporary file is left";
}

TEST(RunSafety, DeckLargerThanTheLimitIsRefusedWithItsSize) {
  ScratchDir dir;
  // A sparse file: its size costs no disk.
  dir.write("big.inp", "");
  // Extending the file leaves it sparse. 300000000 / 2^20 is about 286.1 MiB, above the 256 MiB
  // limit, and the size is reported before any reading.
  std::filesystem::resize_file(dir.path() / "big.inp", 300'000'000);
  write_earlier_pair(dir, "big");
  const auto result = dir.run("", "big");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.err,
            "tavo: big.inp: the deck is 286.1 MiB (300000000 bytes), larger than the 256.0 MiB a "
            "deck may have\n");
  expect_earlier_pair(dir, "big");

  // A device that never ends is refused once it has given more than the limit.
  if (!std::filesystem::exists("/dev/zero")) return;
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.inp");
  // run_deck is called directly with a 1 MiB (1 << 20) limit. /dev/zero has no size to report, so
  // the problem text gives only the limit.
  const auto error = run_deck(files_for_stem((dir.path() / "zero").string()), {}, {},
                              RunLimits{.max_deck_bytes = 1 << 20});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->problem, "the deck is larger than the 1.0 MiB a deck may have");
}

TEST(RunSafety, RefusedRequestsLeaveTheEarlierPair) {
  struct Case {
    std::string deck;
    std::string diagnostic;
  };
  const Case cases[] = {
      // Decks of under 200 bytes that once asked for gigabytes of memory.
      {deck_requesting("0\r\n0\r\n", "2000000000\r\n/"),
       "tavo: run.inp, line 22: NHIST 2000000000 is more than the 100000 values a list may hold"},
      {deck_requesting("100000000\r\n0 -2 1\r\n/\r\n0\r\n"),
       "tavo: run.inp, line 31: NPROF 100000000 is more than the 100000 values a list may hold"},
      // A huge token and control bytes in a value.
      {deck_requesting("1\r\n0 2 1\r\n" + std::string(100'000, '9') + "\x1b[2J\r\n0\r\n"),
       "tavo: run.inp, line 33: \"" + std::string(64, '9') + "...\" has more than 30 digits"},
      {deck_requesting("1\r\n0 2 1\r\n" + std::string("5\x1b[2J\x07\0", 7) + "\r\n0\r\n"),
       "tavo: run.inp, line 33: \"5\\x1b[2J\\x07\\0\" is not a number"},
      {deck_requesting("1000\r\n0 1000000000 1\r\n1000*5\r\n0\r\n"),
       "tavo: run.inp: asks for 1000000001000 output points, more than the 1000000000 allowed "
       "without --max-points"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("run.inp", c.deck);
    write_earlier_pair(dir, "run");
    const auto result = dir.run("", "run");
    EXPECT_EQ(result.status, kExitFileFailure);
    // Outside the dialogue, diagnostics go to standard error with a bare line feed.
    EXPECT_EQ(result.err, c.diagnostic + "\n");
    expect_earlier_pair(dir, "run");
    EXPECT_FALSE(has_temporary_files(dir));
  }
}

}  // namespace
}  // namespace tavo
