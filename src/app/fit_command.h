// The fit command: `tavo fit DECK --data OBS.csv --free NAME[=LOW:HIGH],... [options]` fits the
// deck's free parameters to measured concentrations and writes STEM.fit.txt, STEM.fit.json,
// STEM.fitted.inp and STEM.fit.csv.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavo {

struct FitResult;

// A fit that ran but did not converge: its files are written and say so.
inline constexpr int kExitNotConverged = 3;

// What is wrong with a fit command line (argv[0] is the word "fit"), read without running or
// reading anything: the exit status and the one-line problem. After --help, which prints the
// help, the status is 0 and the problem empty.
struct FitUsageProblem {
  int status = 2;
  std::string problem;
};
std::optional<FitUsageProblem> check_fit_command_line(int argc, char** argv);

// The lines naming on standard error each parameter of `result` the data do not determine, with
// the report's reason: "tavo: D is not determined by the data: ...", `where` ("plan.toml, model
// kinetic: ") after "tavo: " when given.
std::vector<std::string> undetermined_messages(const FitResult& result, const std::string& where);

// Runs the fit command; argv[0] is the word "fit". Returns the exit status: 0 after a converged
// fit, 3 when the fit did not converge, 4 for bad input (no files written) or a file failure, 2
// for a wrong command line.
int run_fit_command(int argc, char** argv);

}  // namespace tavo
