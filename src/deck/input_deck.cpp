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

// Reads one entry of `count` reals into `values`, which then holds exactly the count's values,
// null values left at zero. Memory grows with the values written, not with the count.
std::optional<ReadError> read_list(DeckCursor& deck, std::int32_t count, ValueList& values) {
  const std::size_t n = list_length(count);
  values = ValueList(n);
  return read_real_entry(deck, n, [&values](std::size_t index, std::size_t copies, double value) {
    values.set(index, copies, value);
  });
}

// Reads the inflow observations: `count` pairs time, concentration, in one entry.
std::optional<ReadError> read_pairs(DeckCursor& deck, std::int32_t count, ValueList& times,
                                    ValueList& concentrations) {
  const std::size_t n = list_length(count);
  times = ValueList(n);
  concentrations = ValueList(n);
  return read_real_entry(deck, 2 * n, [&](std::size_t index, std::size_t copies, double value) {
    // Items alternate time, concentration; a repeated value fills both lists.
    const std::size_t end = index + copies;
    const std::size_t first_time = index + index % 2;
    const std::size_t first_concentration = index + 1 - index % 2;
    if (first_time < end) times.set(first_time / 2, (end - first_time + 1) / 2, value);
    if (first_concentration < end) {
      concentrations.set(first_concentration / 2, (end - first_concentration + 1) / 2, value);
    }
  });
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
                 &in.LM1,  &in.LM2,   &in.LIM, &in.LIM1, &in.LIM2, &in.INFLOW_TYPE, &in.NHIST})) {
    return *error;
  }
  // Read even without observations: the entry then consumes one line whatever it holds.
  if (auto error = read_pairs(deck, in.NHIST, in.THIST, in.CHIST)) return *error;
  if (lines != nullptr) lines->OUTFLOW_TYPE = first_value_line(deck);
  if (auto error = read_single_values(deck, {&in.OUTFLOW_TYPE, &in.L, &in.CL, &in.CM0, &in.CIM0,
                                             &in.SM20, &in.SIM20, &in.NPROF})) {
    return *error;
  }
  if (in.NPROF > 0) {
    const std::array<Item, 3> grid = {&in.X0, &in.XMAX, &in.DX};
    if (auto error = read_entry(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NPROF, in.TPROF)) return *error;
  }
  if (auto error = read_single_values(deck, {&in.NBTC})) return *error;
  if (in.NBTC > 0) {
    const std::array<Item, 3> grid = {&in.T0, &in.TMAX, &in.DT};
    if (auto error = read_entry(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NBTC, in.XBTC)) return *error;
  }
  // Anything after the last entry is not read.
  return in;
}

}  // namespace tavo
