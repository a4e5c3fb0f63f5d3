// Hostile input to the fit's command line and files: every answer is one short line of plain
// text with its documented status, never an abort, and nothing is written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "app/fit_command.h"
#include "app/program_runner.h"
#include "app/run_driver.h"

namespace tavo {
namespace {

using testing::copy_sand_column;
using testing::read_file;
using testing::ScratchDir;

// Runs the tavo executable on hostile command lines and files through ScratchDir, checking each
// exit status and the exact standard-error text. Each failing case is followed by wrote_fit_files,
// which confirms that no fit output for the sand stem appeared. Within a test every case shares
// one scratch directory, so a file left by an earlier case also fails the later checks. Only the
// thread test may end in success, and only the byte-order-mark and escaped-name runs must succeed.
const std::filesystem::path kSand = std::filesystem::path(TAVO_EXAMPLES) / "sand_column";

// Returns true at the first of the four outputs named after the sand stem that exists; files
// written under any other stem go unseen.
bool wrote_fit_files(const ScratchDir& dir) {
  for (const char* name : {"sand.fit.txt", "sand.fit.json", "sand.fitted.inp", "sand.fit.csv"}) {
    if (dir.exists(name)) return true;
  }
  return false;
}

// Each option is appended to an otherwise valid fit command, so only that option is wrong; the
// message is followed by the usage line. In the last case five unknown options give three names
// and "2 more".
TEST(HostileInput, FitCountsAreNamedWithTheirRange) {
  const std::string usage = "Run 'tavo fit --help' for usage.\n";
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"--starts 0", "--starts must be at least 1, not \"0\""},
      {"--starts 2000000000", "--starts must be at most 100000, not \"2000000000\""},
      {"--max-iterations 0", "--max-iterations must be at least 1, not \"0\""},
      {"-j 0", "--threads must be at least 1, not \"0\""},
      {"-j 100000", "--threads must be at most 256, not \"100000\""},
      {"--seed -1", "--seed must be a whole number, not \"-1\""},
      {"--frob -x -y -z -w", "unknown options --frob, -x, -y and 2 more"},
  };
  ScratchDir dir;
  copy_sand_column(dir);
  for (const auto& c : cases) {
    const auto result = dir.run("", std::string("fit sand --data obs.csv --free Q,D ") + c.options);
    EXPECT_EQ(result.status, kExitUsage) << c.options;
    EXPECT_EQ(result.err, std::string("tavo fit: ") + c.message + "\n" + usage);
    EXPECT_FALSE(wrote_fit_files(dir));
  }
}

// The address-space limit makes thread creation fail, which must become the file-failure status
// and one named line rather than an abort.
TEST(HostileInput, ThreadsTheMachineCannotGiveEndTheFitWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address space";
#endif
  // 32 threads' stacks do not fit 200 MB of address space; where they do, the fit simply runs.
  ScratchDir dir;
  copy_sand_column(dir);
  // ulimit -v counts in KiB, so 200000 caps the address space near 200 MB for tavo, which runs in
  // the same shell.
  const auto result = dir.run("", "fit sand --data obs.csv --free Q,D=0.01:1 -q -j 32 --starts 64",
                              "ulimit -v 200000 &&");
  // Success is accepted because a machine may still fit the 32 stacks within the limit.
  if (result.status == kExitSuccess) return;
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.err,
            "tavo: sand.inp: cannot start the threads the fit needs: Resource temporarily "
            "unavailable (-j asks for fewer)\n");
}

TEST(HostileInput, ObservationFilesAreCappedAndMayStartWithAByteOrderMark) {
  ScratchDir dir;
  copy_sand_column(dir);
  // A device that never ends, and a sparse file larger than the cap.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.csv");
  dir.write("big.csv", "");
  // 100000000 bytes over 1048576 bytes per MiB is 95.37, printed as "95.4 MiB".
  std::filesystem::resize_file(dir.path() / "big.csv", 100'000'000);
  const struct {
    const char* data;
    const char* diagnostic;
  } refused[] = {
      {"zero.csv",
       "tavo: zero.csv: the data file is larger than the 64.0 MiB a data file may have\n"},
      {"big.csv",
       "tavo: big.csv: the data file is 95.4 MiB (100000000 bytes), larger than the 64.0 MiB a "
       "data file may have\n"},
  };
  for (const auto& c : refused) {
    const auto result = dir.run("", std::string("fit sand --free Q,D --data ") + c.data);
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_EQ(result.err, c.diagnostic);
    EXPECT_FALSE(wrote_fit_files(dir));
  }

  // The three bytes are the UTF-8 byte order mark, placed before the example measurements; the fit
  // must read past it.
  dir.write("bom.csv", "\xEF\xBB\xBF" + read_file(kSand / "sand-column-step-11cm.csv"));
  const auto with_mark = dir.run("", "fit sand --free Q,D=0.01:1 -q --data bom.csv");
  EXPECT_EQ(with_mark.status, kExitSuccess) << with_mark.err;
}

TEST(HostileInput, QuotedValuesAreCutAndEscaped) {
  ScratchDir dir;
  copy_sand_column(dir);
  // A 5000-character quoted cell is expected back as its first 64 characters plus "...", so one
  // bad cell cannot flood the diagnostic.
  const std::string cell(5000, 'x');
  dir.write("long.csv", "time,position,concentration\n1,11,\"" + cell + "\"\n2,11,3\n");
  const auto result = dir.run("", "fit sand --free Q,D --data long.csv");
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_EQ(result.err, "tavo: long.csv, line 2: \"" + std::string(64, 'x') +
                            "...\" in column concentration is not a finite number\n");

  // A 300-character parameter name must still give a single line under 200 bytes.
  const auto name = dir.run("", "fit sand --data obs.csv --free " + std::string(300, 'Q'));
  EXPECT_EQ(name.status, kExitFileFailure);
  EXPECT_LT(name.err.size(), 200u) << name.err;
  EXPECT_EQ(std::count(name.err.begin(), name.err.end(), '\n'), 1);
}

TEST(HostileInput, FileNamesAreEscapedInsideTheFitsFiles) {
  ScratchDir dir;
  // The stem holds an escape sequence and a newline; the shell's printf rebuilds the same bytes on
  // the command line.
  const std::string stem = "odd\x1b[2J\nname";
  dir.write(stem + ".inp", read_file(kSand / "sand_column.inp"));
  dir.write("obs.csv", read_file(kSand / "sand-column-step-11cm.csv"));
  const auto result =
      dir.run("", "fit \"$(printf 'odd\\033[2J\\nname')\" --data obs.csv --free Q,D=0.01:1 -q");
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  const std::string text = dir.read(stem + ".fit.txt");
  EXPECT_NE(text.find("odd\\x1b[2J\\x0aname.inp"), std::string::npos) << text;
  for (const char* extension : {".fit.txt", ".fit.json"}) {
    const std::string bytes = dir.read(stem + extension);
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << extension;
    EXPECT_EQ(bytes.find("\\u001b"), std::string::npos) << extension;
  }
}

TEST(HostileInput, OutputDirectoryAndStandardOutputFailuresAreNamed) {
  ScratchDir dir;
  copy_sand_column(dir);
  // sand.inp is a regular file, so a directory beneath it cannot be created; the plain run and the
  // fit must both name that failure the same way.
  const auto run = dir.run("", "-o sand.inp/results sand");
  EXPECT_EQ(run.status, kExitFileFailure);
  EXPECT_EQ(run.err,
            "tavo: sand.inp/results: cannot create the output directory: Not a directory\n");
  const auto fit = dir.run("", "fit sand --data obs.csv --free Q -o sand.inp/results");
  EXPECT_EQ(fit.status, kExitFileFailure);
  EXPECT_EQ(fit.err,
            "tavo: sand.inp/results: cannot create the output directory: Not a directory\n");

  // /dev/full accepts the open, but every write fails with no space left, so the failure appears
  // only when output is written.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string command = "cd '" + dir.path().string() +
                              "' && '" TAVO_EXECUTABLE
                              "' fit sand --data obs.csv --free Q,D=0.01:1 -q > /dev/full 2> err";
  // std::system is called directly because run sends standard output to .stdout and could not
  // point it at /dev/full.
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kExitFileFailure);
  EXPECT_EQ(dir.read("err"), "tavo: standard output: cannot write: No space left on device\n");
}

}  // namespace
}  // namespace tavo
