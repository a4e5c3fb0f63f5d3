// Runs the real tavo executable in a scratch directory and captures what it did: its console
// bytes, its exit status and the files it left.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tavo::testing {

struct ProgramResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Starts tavo in this directory with `arguments`, standard input empty and its output in
  // .stdout and .stderr, without waiting for it. Returns its process id.
  pid_t start(const std::vector<std::string>& arguments) const {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(path_.c_str()) != 0) ::_exit(127);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    ::dup2(::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    std::vector<char*> argv = {const_cast<char*>(TAVO_EXECUTABLE)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(TAVO_EXECUTABLE, argv.data());
    ::_exit(127);
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(path_ / name, std::ios::binary);
    file << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  // Runs tavo with `arguments` (shell words) in this directory, feeding `input` to it. `setup`
  // is shell text run first in the same shell, such as a ulimit.
  ProgramResult run(const std::string& input, const std::string& arguments = "",
                    const std::string& setup = "") const {
    write(".stdin", input);
    const std::string command = "cd '" + path_.string() + "' && " + setup +
                                " '" TAVO_EXECUTABLE "' " + arguments +
                                " < .stdin > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    ProgramResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read(".stdout");
    result.err = read(".stderr");
    return result;
  }

 private:
  std::filesystem::path path_;
};

// Waits for a process started with ScratchDir::start: its exit status, or 1000 + the signal that
// killed it.
inline int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether a run left a temporary file (".NAME.tavo-tmp") in `dir`.
inline bool has_temporary_files(const ScratchDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().ends_with(".tavo-tmp")) return true;
  }
  return false;
}

// The example fit: the sand column's deck as sand.inp and its measurements as obs.csv.
inline void copy_sand_column(const ScratchDir& dir) {
  const std::filesystem::path sand = std::filesystem::path(TAVO_EXAMPLES) / "sand_column";
  dir.write("sand.inp", read_file(sand / "sand_column.inp"));
  dir.write("obs.csv", read_file(sand / "sand-column-step-11cm.csv"));
}

}  // namespace tavo::testing
