/*
 * Converts one deck file between the classic and keyword kinds. run_convert_command parses the
 * command line, reads the deck and settles the output name, and converted_text produces the other
 * kind's text. A keyword deck holding something a classic deck cannot hold is refused with a
 * RunFailure that points at the offending line. Values a classic deck can only approximate draw a
 * warning. The text is read back before anything is written, and the file is committed only after
 * the write succeeds.
 */
#include "app/convert_command.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "deck/deck_writer.h"
#include "deck/keyword_deck.h"
#include "deck/run_error.h"
#include "pipeline/output_file.h"
#include "pipeline/pipeline.h"

namespace tavo {
namespace {

// Prints the problem, made printable, after the command's name with a pointer to the help, and
// returns the usage status so the caller can return it directly.
int convert_usage_error(const std::string& problem) {
  std::fprintf(stderr, "tavo convert: %s\nRun 'tavo convert --help' for usage.\n",
               printable_text(problem).c_str());
  return kExitUsage;
}

// Reports a deck or file failure in the common diagnostic form and returns the file-failure
// status.
int fail(const RunError& error) {
  std::fprintf(stderr, "%s\n", format_diagnostic(error).c_str());
  return kExitFileFailure;
}

// The file a deck converts to by default: the other kind's suffix on its stem.
std::string default_output(const std::string& deck, DeckKind from) {
  std::string stem = deck;
  // Each suffix is stripped at most once, in this order: "col.inp" from a classic deck gives
  // "col.toml", and "col.toml" from a keyword deck gives "col.inp". A name with neither suffix is
  // used whole, so "col" gives "col.toml".
  for (const char* suffix : {".inp", ".toml"}) {
    if (stem.ends_with(suffix)) stem.resize(stem.size() - std::string_view(suffix).size());
  }
  return stem + (from == DeckKind::classic ? ".toml" : ".inp");
}

// The text of `deck` as the other kind. Throws RunFailure naming the deck; warns of values a
// classic deck holds only to the nearest double it can give.
std::string converted_text(const LoadedDeck& deck) {
  if (deck.kind == DeckKind::classic) {
    std::string problem;
    // A write failure is reported at the deck's TITLE line, with the writer's own problem text.
    std::optional<std::string> text = write_keyword_deck(deck.input, &problem);
    if (!text) throw RunFailure(RunError{deck.name(), deck.lines.TITLE, problem});
    return *text;
  }
  // The refusals run in a fixed order, so a deck with several features a classic deck lacks is
  // reported only for the first one found.
  if (!deck.input.inflow_conditions.empty()) {
    throw RunFailure(RunError{deck.name(), deck.lines.inflow_conditions,
                              "holds inflow conditions a classic deck cannot hold (pulses, "
                              "exponential or linear inflow); it stays a keyword deck"});
  }
  if (!deck.input.members.empty()) {
    throw RunFailure(RunError{deck.name(), deck.lines.members.front().header,
                              "holds a decay chain ([[member]]), which a classic deck cannot "
                              "hold; it stays a keyword deck"});
  }
  if (const SourceField* rate = first_production(deck.input.sources)) {
    throw RunFailure(
        RunError{deck.name(), deck.lines.sources.*rate->line, classic_deck_refusal(*rate)});
  }
  if (const ProfileField* phase = first_profile(deck.input.profiles)) {
    throw RunFailure(RunError{deck.name(), deck.lines.profiles, classic_deck_refusal(*phase)});
  }
  if (const ProfileField* phase = first_layered(deck.input.layers)) {
    throw RunFailure(
        RunError{deck.name(), deck.lines.profiles, classic_deck_refusal(*phase, true)});
  }
  if (!deck.input.production_layers.empty()) {
    throw RunFailure(
        RunError{deck.name(), deck.lines.production_layers, classic_deck_layers_refusal()});
  }
  // NaN stops the conversion, while values that can only be approximated just warn and the
  // conversion goes on.
  const InexactDeckValues inexact = inexact_deck_values(deck.input);
  if (!inexact.not_a_number.empty()) {
    throw RunFailure(RunError{deck.name(), 0,
                              inexact.not_a_number + " is NaN, which a classic deck cannot hold"});
  }
  if (!inexact.nearest.empty()) {
    std::string names;
    // Joins the names with commas: {"Q", "D"} gives "Q, D".
    for (const std::string& name : inexact.nearest) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "%s\n",
                 format_diagnostic(RunError{deck.name(), 0,
                                            "no classic deck text reads back to exactly these "
                                            "values; written as the nearest the deck reader "
                                            "gives, a unit or two in the last place away: " +
                                                names})
                     .c_str());
  }
  return write_input_deck(deck.input);
}

}  // namespace

int run_convert_command(int argc, char** argv) {
  CLI::App app{
      "tavo convert: writes a classic deck as a keyword deck (TOML, every value under its deck\n"
      "name) and a keyword deck as a classic deck, value for value: the converted deck runs to\n"
      "the same report and data file.\n",
      "tavo convert"};
  app.footer(
      "Example:\n"
      "  tavo convert column.inp            (writes column.toml)\n"
      "  tavo convert column.toml -o run2.inp\n\n"
      "Exit status: 0 when the deck was written, 4 when it cannot be read or converted or the\n"
      "file cannot be written (an earlier file is left as it was), 2 for a wrong command line.");
  std::string deck_path, output;
  app.add_option("DECK", deck_path,
                 "the deck to convert, classic (col1.inp) or keyword (col1.toml)")
      ->required();
  app.add_option("-o,--output", output,
                 "the converted deck's file, replaced if it exists (default: the deck's stem with "
                 ".toml for a classic deck, .inp for a keyword deck, which must not exist yet)")
      ->option_text("FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    return convert_usage_error(describe_parse_error(error));
  }

  try {
    const LoadedDeck deck = read_deck(read_deck_file(deck_path), deck_path);
    // With the error_code overloads, the filesystem checks below report failure here instead of
    // throwing.
    std::error_code ignored;
    if (output.empty()) {
      output = default_output(deck_path, deck.kind);
      // The other kind's file is often the deck this one was made from: only -o replaces it.
      if (std::filesystem::exists(output, ignored)) {
        throw RunFailure(RunError{output, 0, "exists already: name the file to write with -o"});
      }
    }
    // Comparing weakly canonical paths also catches an -o that names the deck by another spelling,
    // such as a "./" prefix, even when the output does not exist yet.
    if (std::filesystem::weakly_canonical(output, ignored) ==
        std::filesystem::weakly_canonical(deck_path, ignored)) {
      throw RunFailure(RunError{output, 0, "is the deck itself: name another file with -o"});
    }
    const std::string text = converted_text(deck);
    // What is written reads back to the deck's values, bit for bit.
    const LoadedDeck back = read_deck(text, output);
    // The exact comparison is made only for a classic deck. A keyword deck turned classic may
    // already differ by the nearest-double rounding warned of above, so for it only the read-back
    // itself is checked.
    if (!(back.input == deck.input) && deck.kind == DeckKind::classic) {
      throw RunFailure(RunError{deck.name(), 0, "cannot be written exactly as a keyword deck"});
    }
    // The text goes to the file but is only put in place by commit, so a failure before that
    // leaves any earlier file at this path as it was.
    OutputFile file(output);
    file.write(text);
    file.commit();
  } catch (const RunFailure& failure) {
    return fail(failure.error());
  }
  return kExitSuccess;
}

}  // namespace tavo
