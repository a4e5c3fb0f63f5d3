// Files written beside their targets and renamed into place: what a committed, an abandoned and
// a killed writer leave behind.
#include "pipeline/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/program_runner.h"
#include "deck/run_error.h"

namespace tavo {
namespace {

using testing::ScratchDir;

std::string in(const ScratchDir& dir, const std::string& name) {
  return (dir.path() / name).string();
}

// Every file of the directory, hidden ones included.
std::vector<std::string> names(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(OutputFileTest, CommitReplacesTheTargetAndAbandonLeavesItByteForByte) {
  ScratchDir dir;
  dir.write("run.out", "earlier\r\n");
  {
    OutputFile abandoned(in(dir, "run.out"));
    abandoned.write("partial");
    EXPECT_EQ(dir.read("run.out"), "earlier\r\n") << "nothing reaches the target before commit";
  }
  EXPECT_EQ(dir.read("run.out"), "earlier\r\n");
  EXPECT_EQ(names(dir), std::vector<std::string>{"run.out"}) << "no temporary file is left";

  OutputFile committed(in(dir, "run.out"));
  committed.write("new ");
  committed.write("contents");
  committed.commit();
  EXPECT_EQ(dir.read("run.out"), "new contents");
  EXPECT_EQ(names(dir), std::vector<std::string>{"run.out"});
}

TEST(OutputFileTest, NewAndEmptyFilesAndPermissions) {
  ScratchDir dir;
  OutputFile fresh(in(dir, "fresh.dat"));
  fresh.commit();
  EXPECT_TRUE(dir.exists("fresh.dat"));
  EXPECT_EQ(dir.read("fresh.dat"), "");

  // An earlier file keeps its permissions; one that may not be written is not replaced.
  dir.write("kept.out", "old");
  std::filesystem::permissions(dir.path() / "kept.out", std::filesystem::perms(0640));
  OutputFile kept(in(dir, "kept.out"));
  kept.write("new");
  kept.commit();
  struct stat info {};
  ASSERT_EQ(::stat(in(dir, "kept.out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  if (::geteuid() != 0) {  // root may write anything
    std::filesystem::permissions(dir.path() / "kept.out", std::filesystem::perms(0440));
    EXPECT_THROW(OutputFile{in(dir, "kept.out")}, RunFailure);
    EXPECT_EQ(dir.read("kept.out"), "new");
  }
}

TEST(OutputFileTest, SymlinkStaysALinkToTheReplacedFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "results");
  dir.write("results/run.out", "earlier");
  std::filesystem::create_symlink("results/run.out", dir.path() / "run.out");
  OutputFile file(in(dir, "run.out"));
  file.write("new");
  file.commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "run.out"));
  EXPECT_EQ(dir.read("results/run.out"), "new");
}

TEST(OutputFileTest, TargetThatIsNoRegularFileIsWrittenStraight) {
  OutputFile null_device("/dev/null");
  EXPECT_TRUE(null_device.temporary_path().empty());
  EXPECT_FALSE(null_device.free_bytes().has_value()) << "no disk space to check";
  null_device.write("anything");
  null_device.commit();
}

TEST(OutputFileTest, FileLeftByAKilledRunIsReusedAndATargetIsWrittenByOneRunAtATime) {
  ScratchDir dir;
  dir.write("run.out", "earlier");
  std::string temporary;
  {
    OutputFile first(in(dir, "run.out"));
    temporary = first.temporary_path();
    EXPECT_EQ(std::filesystem::path(temporary).filename(), ".run.out.tavo-tmp");
    // A second writer of the same target, in this or another process, is refused while the
    // first holds it.
    try {
      OutputFile second(in(dir, "run.out"));
      ADD_FAILURE() << "a second writer was let in";
    } catch (const RunFailure& failure) {
      EXPECT_NE(failure.error().problem.find("another run is writing it"), std::string::npos);
    }
    first.write("first");
  }
  // A killed run leaves its temporary file, unlocked; the next run takes it over.
  dir.write(".run.out.tavo-tmp", "stray bytes of a killed run");
  OutputFile next(in(dir, "run.out"));
  next.write("next");
  next.commit();
  EXPECT_EQ(dir.read("run.out"), "next");
  EXPECT_EQ(names(dir), std::vector<std::string>{"run.out"});
}

TEST(OutputFileTest, WriteErrorIsARunFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  OutputFile full("/dev/full");
  EXPECT_THROW(full.write("x"), RunFailure);
}

}  // namespace
}  // namespace tavo
