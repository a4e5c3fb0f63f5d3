#include "deck/input_deck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace tavo {
namespace {

// Reads one entry per item: each value stands on a line of its own, remarks may follow it.
std::optional<ReadError> read_single_values(DeckCursor& deck, std::initializer_list<Item> items) {
  for (const Item& item : items) {
    if (auto error = read_entry(deck, std::span<const Item>(&item, 1))) return error;
  }
  return std::nullopt;
}

// Number of list values a count asks for: none when the count is zero or negative.
std::size_t list_length(std::int32_t count) {
  return static_cast<std::size_t>(std::max<std::int32_t>(count, 0));
}

// Line of the first value at the cursor: the line of its first character that is not a blank,
// a tab or a line end.
int first_value_line(const DeckCursor& deck) {
  int line = deck.line;
  for (std::size_t i = deck.pos; i < deck.text.size(); ++i) {
    const char c = deck.text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == deck.text.size() || deck.text[i + 1] != '\n'))) {
      ++line;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      break;
    }
  }
  return line;
}

// Gives the `copies` values from `index` on the value `value`. Storage grows only as values
// arrive, so that a large count with few values fails at end of file instead of allocating for
// the count.
void store_run(std::vector<double>& values, std::size_t index, std::size_t copies, double value) {
  if (values.size() < index + copies) values.resize(index + copies);
  std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(index), copies, value);
}

// Reads one entry of `count` reals into `values`. After success the list holds exactly the
// count's values, null values left at zero.
std::optional<ReadError> read_list(DeckCursor& deck, std::int32_t count,
                                   std::vector<double>& values) {
  const std::size_t n = list_length(count);
  auto error = read_real_entry(deck, n, [&values](std::size_t index, std::size_t copies,
                                                  double value) {
    store_run(values, index, copies, value);
  });
  if (!error) values.resize(n);
  return error;
}

// Reads the inflow observations: `count` pairs time, concentration, in one entry.
std::optional<ReadError> read_pairs(DeckCursor& deck, std::int32_t count,
                                    std::vector<double>& times,
                                    std::vector<double>& concentrations) {
  const std::size_t n = list_length(count);
  auto error = read_real_entry(deck, 2 * n, [&](std::size_t index, std::size_t copies,
                                                double value) {
    // Items alternate time, concentration; a repeated value runs across both lists.
    for (std::size_t item = index; item < index + copies; ++item) {
      store_run(item % 2 == 0 ? times : concentrations, item / 2, 1, value);
    }
  });
  if (!error) {
    times.resize(n);
    concentrations.resize(n);
  }
  return error;
}

// Reads the count of a list, which may ask for at most kMaxListValues values: a deck of a few
// bytes must not make the run reserve gigabytes.
std::optional<ReadError> read_count(DeckCursor& deck, const char* name, std::int32_t& count) {
  const int line = first_value_line(deck);
  if (auto error = read_entry(deck, std::span<const Item>(std::array<Item, 1>{&count}))) {
    return error;
  }
  if (count > kMaxListValues) {
    return ReadError{ReadErrorKind::too_many_values, line,
                     std::string(name) + " " + std::to_string(count)};
  }
  return std::nullopt;
}

}  // namespace

std::variant<TransportInput, ReadError> read_input_deck(std::string_view deck_text,
                                                        DeckLines* lines) {
  DeckCursor deck{deck_text};
  TransportInput in;

  std::optional<std::string> title = read_text_line(deck, kTitleWidth);
  if (!title) return end_of_file_error(deck);
  in.TITLE = *title;

  if (auto error = read_single_values(
          deck, {&in.RHOb, &in.THETA, &in.Q,   &in.D,    &in.PHI,  &in.f,           &in.ALFA,
                 &in.FM,   &in.FIM,   &in.KM,  &in.KIM,  &in.km2,  &in.kim2,        &in.LM,
                 &in.LM1,  &in.LM2,   &in.LIM, &in.LIM1, &in.LIM2, &in.INFLOW_TYPE})) {
    return *error;
  }
  if (auto error = read_count(deck, "NHIST", in.NHIST)) return *error;
  // Read even without observations: the entry then consumes one line whatever it holds.
  if (auto error = read_pairs(deck, in.NHIST, in.THIST, in.CHIST)) return *error;
  if (lines != nullptr) lines->OUTFLOW_TYPE = first_value_line(deck);
  if (auto error = read_single_values(deck, {&in.OUTFLOW_TYPE, &in.L, &in.CL, &in.CM0, &in.CIM0,
                                             &in.SM20, &in.SIM20})) {
    return *error;
  }
  if (auto error = read_count(deck, "NPROF", in.NPROF)) return *error;
  if (in.NPROF > 0) {
    const std::array<Item, 3> grid = {&in.X0, &in.XMAX, &in.DX};
    if (auto error = read_entry(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NPROF, in.TPROF)) return *error;
  }
  if (auto error = read_count(deck, "NBTC", in.NBTC)) return *error;
  if (in.NBTC > 0) {
    const std::array<Item, 3> grid = {&in.T0, &in.TMAX, &in.DT};
    if (auto error = read_entry(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NBTC, in.XBTC)) return *error;
  }
  // Anything after the last entry is not read.
  return in;
}

}  // namespace tavo
