// The files of one result replace the earlier ones as a set: a run's report, data file and CSV
// tables, a fit's four files. Faults are injected into the real program (a full disk at each
// file, SIGINT after each rename, a second writer, a point the accurate method cannot compute):
// afterwards the earlier set is there byte for byte, or the new set is complete; never a mix.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_runner.h"
#include "pipeline/output_file.h"
#include "pipeline/temporary_files.h"

namespace tavo {
namespace {

using testing::has_temporary_files;
using testing::read_file;
using testing::ScratchDir;

struct FileSet {
  const char* name;
  std::vector<std::string> inputs;  // copied from the examples into the scratch directory
  std::string arguments;
  std::vector<std::string> files;  // the set, in the order it is renamed into place
};

const FileSet kSets[] = {
    {"run",
     {"pulse_column.inp"},
     "--csv --quiet pulse_column",
     {"pulse_column.dat", "pulse_column.out", "pulse_column.csv", "pulse_column.moments.csv"}},
    {"fit",
     {"sand_column/sand_column.inp", "sand_column/sand-column-step-11cm.csv"},
     "fit sand_column --data sand-column-step-11cm.csv --free Q,D=0.01:1 -q -j 1",
     {"sand_column.fitted.inp", "sand_column.fit.csv", "sand_column.fit.json",
      "sand_column.fit.txt"}},
};

void PrintTo(const FileSet& set, std::ostream* out) {
  *out << set.name;
}

void copy_inputs(const ScratchDir& dir, const FileSet& set) {
  for (const std::string& input : set.inputs) {
    const std::filesystem::path source = std::filesystem::path(TAVO_EXAMPLES) / input;
    dir.write(source.filename().string(), read_file(source));
  }
}

std::string earlier(const std::string& name) {
  return "earlier " + name + "\n";
}

void write_earlier_set(const ScratchDir& dir, const FileSet& set) {
  for (const std::string& name : set.files) dir.write(name, earlier(name));
}

std::vector<std::string> contents(const ScratchDir& dir, const FileSet& set) {
  std::vector<std::string> bytes;
  for (const std::string& name : set.files) bytes.push_back(dir.read(name));
  return bytes;
}

std::vector<std::string> earlier_contents(const FileSet& set) {
  std::vector<std::string> bytes;
  for (const std::string& name : set.files) bytes.push_back(earlier(name));
  return bytes;
}

// The new set as a run without faults writes it.
std::vector<std::string> complete_set(const FileSet& set) {
  ScratchDir dir;
  copy_inputs(dir, set);
  const auto result = dir.run("", set.arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  return contents(dir, set);
}

// The sanitizers' runtimes want to come first among the program's libraries.
bool preloading_works() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

std::string with_faults(const std::string& faults) {
  return "LD_PRELOAD='" TAVO_FAULT_INJECTION "' " + faults;
}

class FileSets : public ::testing::TestWithParam<FileSet> {};

TEST_P(FileSets, FullDiskAtAnyFileLeavesTheEarlierSet) {
  if (!preloading_works()) GTEST_SKIP() << "faults are preloaded, which a sanitizer refuses";
  const FileSet& set = GetParam();
  for (const std::string& full : set.files) {
    SCOPED_TRACE(full);
    ScratchDir dir;
    copy_inputs(dir, set);
    write_earlier_set(dir, set);
    const auto result =
        dir.run("", set.arguments, with_faults("TAVO_FAULT_FULL='" + full + ".tavo-tmp'"));
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_EQ(result.err, "tavo: " + full + ": cannot write: No space left on device\n");
    EXPECT_EQ(contents(dir, set), earlier_contents(set));
    EXPECT_FALSE(has_temporary_files(dir));
  }
}

TEST_P(FileSets, SignalDuringTheRenamesWaitsForTheWholeSet) {
  if (!preloading_works()) GTEST_SKIP() << "faults are preloaded, which a sanitizer refuses";
  const FileSet& set = GetParam();
  const std::vector<std::string> complete = complete_set(set);
  for (std::size_t rename = 1; rename <= set.files.size(); ++rename) {
    SCOPED_TRACE(rename);
    ScratchDir dir;
    copy_inputs(dir, set);
    write_earlier_set(dir, set);
    const auto result = dir.run(
        "", set.arguments, with_faults("TAVO_FAULT_SIGNAL_AT_RENAME=" + std::to_string(rename)));
    EXPECT_EQ(result.status, kExitInterrupted);
    EXPECT_EQ(contents(dir, set), complete);
    EXPECT_FALSE(has_temporary_files(dir));
  }
}

TEST_P(FileSets, SecondWriterIsRefusedAndChangesNothing) {
  const FileSet& set = GetParam();
  for (const std::string& busy : set.files) {
    SCOPED_TRACE(busy);
    ScratchDir dir;
    copy_inputs(dir, set);
    write_earlier_set(dir, set);
    // Another writer of the same file, as a run or fit in progress holds it.
    OutputFile other((dir.path() / busy).string());
    const auto result = dir.run("", set.arguments);
    EXPECT_EQ(result.status, kExitFileFailure);
    EXPECT_EQ(result.err,
              "tavo: " + busy + ": another run is writing it (." + busy + ".tavo-tmp)\n");
    EXPECT_EQ(contents(dir, set), earlier_contents(set));
  }
}

std::string set_name(const ::testing::TestParamInfo<FileSet>& set) {
  return set.param.name;
}

INSTANTIATE_TEST_SUITE_P(RunAndFit, FileSets, ::testing::ValuesIn(kSets), set_name);

TEST(FileSetsAccurate, PointWithoutFiniteValueLeavesTheEarlierSet) {
  // Q = 1e300: the accurate method finds no finite value at the first point.
  const FileSet& set = kSets[0];
  ScratchDir dir;
  copy_inputs(dir, set);
  std::string deck = dir.read("pulse_column.inp");
  deck.replace(deck.find("0.20       Q"), 4, "1e300");
  dir.write("pulse_column.inp", deck);
  write_earlier_set(dir, set);
  const auto result = dir.run("", "--inversion accurate " + set.arguments);
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(result.err.find("the accurate method found no finite value"), std::string::npos)
      << result.err;
  EXPECT_EQ(contents(dir, set), earlier_contents(set));
  EXPECT_FALSE(has_temporary_files(dir));
}

}  // namespace
}  // namespace tavo
