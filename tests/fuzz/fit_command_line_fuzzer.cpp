// libFuzzer harness for the fit's command line: the input's lines are the words after
// `tavo fit`. Checks that reading the command line never fails other than with a usage problem
// of one short printable line, and that each word read as a list of free parameters, or as a
// count, is accepted or refused the same way. Nothing is read from disk and no fit runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/fit_command.h"
#include "deck/input_deck.h"
#include "deck/run_error.h"
#include "fit/free_parameters.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void require_message(const std::string& problem) {
  require(!problem.empty());
  require(problem.size() < 400);
  require(problem == tavo::printable_text(problem));
}

// A deck with every kind of value a free parameter may name: lists of two entries each.
const tavo::TransportInput& example_deck() {
  static const tavo::TransportInput deck = [] {
    tavo::TransportInput input;
    input.TITLE = std::string(70, ' ');
    input.THETA = input.PHI = input.f = input.FM = input.FIM = 1;
    input.Q = input.D = 1;
    input.INFLOW_TYPE = 1;
    input.NHIST = 2;
    input.THIST = {0, 10};
    input.CHIST = {1, 0};
    input.OUTFLOW_TYPE = 2;
    input.L = 30;
    input.NBTC = 2;
    input.T0 = 0;
    input.TMAX = 100;
    input.DT = 1;
    input.XBTC = {10, 30};
    return input;
  }();
  return deck;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = {"fit"};
  while (!text.empty() && words.size() < 64) {
    const std::size_t end = text.find('\n');
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Help is printed and ends with status 0; everything else is a usage problem or a command.
  if (const auto usage =
          tavo::check_fit_command_line(static_cast<int>(words.size()), argv.data())) {
    require(usage->status == 0 || usage->status == tavo::kExitUsage);
    if (usage->status != 0) require_message(usage->problem);
  }

  for (const std::string& word : words) {
    auto parsed = tavo::parse_free_parameters(word);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
      require_message(tavo::format_diagnostic(tavo::RunError{"--free", 0, *problem}));
    } else {
      for (const tavo::FreeParameter& parameter :
           std::get<std::vector<tavo::FreeParameter>>(parsed)) {
        if (auto refused = tavo::free_parameter_problem(example_deck(), parameter)) {
          require_message(tavo::format_diagnostic(tavo::RunError{"--free", 0, *refused}));
        }
      }
    }
    const auto count = tavo::parse_count(word, "--starts", 1, 100'000);
    if (const std::string* problem = std::get_if<std::string>(&count)) {
      require_message(*problem);
    } else {
      const std::uint64_t value = std::get<std::uint64_t>(count);
      require(value >= 1 && value <= 100'000);
    }
  }
  return 0;
}
