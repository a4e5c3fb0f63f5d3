// Measured concentrations to fit: a CSV table with a header and at least the columns time,
// position and concentration, optionally weight or sigma (weight 1/sigma^2), and observe. Rows may
// come in any order and from any number of positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/run_error.h"
#include "deck/transport_input.h"

namespace tavo {

// Which concentration an observation measures.
enum class Observed {
  mobile,    // Cm, the resident concentration of the mobile water
  immobile,  // Cim
  flux,      // Cflux, the flux-averaged concentration (effluent samples)
};

// "mobile", "immobile", "flux".
std::string_view observed_name(Observed observed);

struct Observation {
  double time = 0;
  double position = 0;
  double concentration = 0;
  double weight = 1;  // multiplies the squared residual; 0 leaves the row out of the fit
  Observed observe = Observed::mobile;
  int line = 0;      // line of the data file, for diagnostics
  double sigma = 0;  // the standard deviation the data give (weight 1/sigma^2); 0 when none
  // The decay chain's member observed, as the observe field names it (a member's name or
  // "memberN"); empty for the deck's own solute.
  std::string member;
};

// An observe field: mobile or Cm, immobile or Cim, flux or Cflux, without regard to case; empty
// is mobile. Nothing for any other text; observed_problem(text) then says what is wrong.
std::optional<Observed> parse_observed(std::string_view text);
std::string observed_problem(std::string_view text);

// An observe field that may name a chain member before a dot: "ammonium.flux", "member2.Cm"
// (the member as written; the text after the last dot as parse_observed reads it). Nothing when
// the concentration's name is not one.
struct ObserveField {
  Observed observe = Observed::mobile;
  std::string member;
};
std::optional<ObserveField> parse_observe_field(std::string_view text);

// The observe field as written back: "flux", "ammonium.flux".
std::string observe_text(const Observation& row);

// The index of the member `member` (as parse_observe_field keeps it) in the chain of `deck`, 0
// for the deck's own solute (empty, or its SOLUTE name): a member's name, or memberN counted
// from 1. Nothing, with `problem`
// set, when the deck has no such member.
std::optional<std::size_t> observed_member(const TransportInput& deck, std::string_view member,
                                           std::string* problem = nullptr);

// What is wrong with the values of one observation, or nothing: a time, position,
// concentration or weight that is not a finite number, a negative weight. The same words
// whether the row came from a file or from a program.
std::optional<std::string> observation_problem(const Observation& row);

// Reads an observation table held in memory; `file` names it in diagnostics. Column names are
// matched without regard to case; other columns are ignored. An empty weight counts as 1, an
// empty observe as mobile; a sigma must be positive and sets the weight 1/sigma^2; `observe` also
// accepts Cm, Cim and Cflux. A UTF-8 byte-order mark before the header, as spreadsheets write one,
// is skipped. Returns the rows in file order, or the first problem: no header, a required column
// missing, a row whose values are not finite numbers (named by line), a negative weight, no rows.
std::variant<std::vector<Observation>, RunError> read_observations(std::string_view text,
                                                                   const std::string& file);

// The largest observation file read: some million rows, far beyond any measurement, and a bound
// on the memory a file can take.
inline constexpr std::uint64_t kMaxObservationBytes = std::uint64_t{64} << 20;

// Reads the observation file at `path` (at most kMaxObservationBytes) as read_observations does.
// A file that cannot be read, or is larger, gives the problem naming it.
std::variant<std::vector<Observation>, RunError> read_observation_file(const std::string& path);

}  // namespace tavo
