#include "deck/input_deck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavo {
namespace {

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

// One place to fill and where to note the line its value stood on.
struct Slot {
  Item item;
  int* line;
};

// Reads one entry of `slots`. Each stored value notes the line it stood on (the cursor is still
// on that line when the value is stored); a slot left null notes the entry's first line.
std::optional<ReadError> read_noted(DeckCursor& deck, std::span<const Slot> slots) {
  const int first = first_value_line(deck);
  for (const Slot& slot : slots) *slot.line = first;
  return read_entry(deck, slots.size(), [&](std::size_t index) {
    *slots[index].line = deck.line;
    return slots[index].item;
  });
}

// Reads one entry per slot: each value stands on a line of its own, remarks may follow it.
std::optional<ReadError> read_single_values(DeckCursor& deck, std::initializer_list<Slot> slots) {
  for (const Slot& slot : slots) {
    if (auto error = read_noted(deck, std::span<const Slot>(&slot, 1))) return error;
  }
  return std::nullopt;
}

// Number of list values a count asks for: none when the count is zero or negative.
std::size_t list_length(std::int32_t count) {
  return static_cast<std::size_t>(std::max<std::int32_t>(count, 0));
}

// Storage for the value at `index`, grown only as values arrive so that a large count with few
// values fails at end of file instead of allocating for the count. Lines of values skipped as
// null are `fill`.
template <class T>
T* grown_to(std::vector<T>& values, std::size_t index, T fill = T{}) {
  if (values.size() <= index) values.resize(index + 1, fill);
  return &values[index];
}

// Reads one entry of `count` reals into `values` and their lines into `lines`. After success the
// lists hold exactly the count's values, null values left at zero.
std::optional<ReadError> read_list(DeckCursor& deck, std::int32_t count,
                                   std::vector<double>& values, std::vector<int>& lines) {
  const std::size_t n = list_length(count);
  const int first = first_value_line(deck);
  auto error = read_entry(deck, n, [&](std::size_t index) -> Item {
    *grown_to(lines, index, first) = deck.line;
    return grown_to(values, index);
  });
  if (!error) {
    values.resize(n);
    lines.resize(n, first);
  }
  return error;
}

// Reads the inflow observations: `count` pairs time, concentration, in one entry.
std::optional<ReadError> read_pairs(DeckCursor& deck, std::int32_t count, TransportInput& in,
                                    DeckLines& at) {
  const std::size_t n = list_length(count);
  const int first = first_value_line(deck);
  auto error = read_entry(deck, 2 * n, [&](std::size_t index) -> Item {
    const bool is_time = index % 2 == 0;
    *grown_to(is_time ? at.THIST : at.CHIST, index / 2, first) = deck.line;
    return grown_to(is_time ? in.THIST : in.CHIST, index / 2);
  });
  if (!error) {
    in.THIST.resize(n);
    in.CHIST.resize(n);
    at.THIST.resize(n, first);
    at.CHIST.resize(n, first);
  }
  return error;
}

// A list count may ask for at most kMaxListValues values: a deck of a few bytes must not make the
// run reserve gigabytes.
std::optional<ReadError> check_count(const char* name, std::int32_t count, int line) {
  if (count <= kMaxListValues) return std::nullopt;
  return ReadError{ReadErrorKind::too_many_values, line,
                   std::string(name) + " " + std::to_string(count)};
}

}  // namespace

std::variant<TransportInput, ReadError> read_input_deck(std::string_view deck_text,
                                                        DeckLines* lines) {
  DeckCursor deck{deck_text};
  TransportInput in;
  DeckLines unused;
  DeckLines& at = lines != nullptr ? *lines : unused;
  at = DeckLines{};

  at.TITLE = deck.line;
  std::optional<std::string> title = read_text_line(deck, kTitleWidth);
  if (!title) return end_of_file_error(deck);
  in.TITLE = *title;

  if (auto error =
          read_single_values(deck, {{&in.RHOb, &at.RHOb},  {&in.THETA, &at.THETA},
                                    {&in.Q, &at.Q},        {&in.D, &at.D},
                                    {&in.PHI, &at.PHI},    {&in.f, &at.f},
                                    {&in.ALFA, &at.ALFA},  {&in.FM, &at.FM},
                                    {&in.FIM, &at.FIM},    {&in.KM, &at.KM},
                                    {&in.KIM, &at.KIM},    {&in.km2, &at.km2},
                                    {&in.kim2, &at.kim2},  {&in.LM, &at.LM},
                                    {&in.LM1, &at.LM1},    {&in.LM2, &at.LM2},
                                    {&in.LIM, &at.LIM},    {&in.LIM1, &at.LIM1},
                                    {&in.LIM2, &at.LIM2},  {&in.INFLOW_TYPE, &at.INFLOW_TYPE},
                                    {&in.NHIST, &at.NHIST}})) {
    return *error;
  }
  if (auto error = check_count("NHIST", in.NHIST, at.NHIST)) return *error;
  // Read even without observations: the entry then consumes one line whatever it holds.
  if (auto error = read_pairs(deck, in.NHIST, in, at)) return *error;
  if (auto error = read_single_values(deck, {{&in.OUTFLOW_TYPE, &at.OUTFLOW_TYPE},
                                             {&in.L, &at.L},
                                             {&in.CL, &at.CL},
                                             {&in.CM0, &at.CM0},
                                             {&in.CIM0, &at.CIM0},
                                             {&in.SM20, &at.SM20},
                                             {&in.SIM20, &at.SIM20},
                                             {&in.NPROF, &at.NPROF}})) {
    return *error;
  }
  if (auto error = check_count("NPROF", in.NPROF, at.NPROF)) return *error;
  if (in.NPROF > 0) {
    const std::array<Slot, 3> grid = {{{&in.X0, &at.X0}, {&in.XMAX, &at.XMAX}, {&in.DX, &at.DX}}};
    if (auto error = read_noted(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NPROF, in.TPROF, at.TPROF)) return *error;
  }
  if (auto error = read_single_values(deck, {{&in.NBTC, &at.NBTC}})) return *error;
  if (auto error = check_count("NBTC", in.NBTC, at.NBTC)) return *error;
  if (in.NBTC > 0) {
    const std::array<Slot, 3> grid = {{{&in.T0, &at.T0}, {&in.TMAX, &at.TMAX}, {&in.DT, &at.DT}}};
    if (auto error = read_noted(deck, grid)) return *error;
    if (auto error = read_list(deck, in.NBTC, in.XBTC, at.XBTC)) return *error;
  }
  // Anything after the last entry is not read.
  return in;
}

}  // namespace tavo
