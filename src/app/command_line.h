// The program's two ways in: the classic dialogue when started without arguments, and a command
// line for scripts and batches, `tavo [OPTIONS] DECK...`.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/run_driver.h"
#include "deck/units.h"

namespace CLI {
class App;
}

namespace tavo {

inline constexpr int kExitUsage = 2;

// The value of a counting option such as --jobs: a whole number in digits ("4", "016") from
// `minimum` to `maximum`. Anything else gives the message that names `option` and the range,
// as the usage error says it: "--jobs must be at least 1, not \"0\"".
std::variant<std::uint64_t, std::string> parse_count(std::string_view text, std::string_view option,
                                                     std::uint64_t minimum, std::uint64_t maximum);

// The --units option of `tavo` and `tavo fit`: KEY=UNIT,... ("length=cm,time=h"), checked as it
// is parsed, into `units`.
void add_units_option(CLI::App& app, Units& units);

// A parse error of the command line's parser in the program's words: one short line of plain
// text, whatever was typed.
std::string describe_parse_error(const std::exception& error);

// "unknown option --frobnicate", "unknown options -x, -y": each name cut like a quoted value,
// the first three named.
std::string describe_unknown_arguments(const std::vector<std::string>& arguments);

// Runs the program for the given arguments and returns its exit status.
int run_program(int argc, char** argv);

}  // namespace tavo
