#include "deck/input_deck.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deck/deck_schema.h"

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

// Reads one entry of lists that share a count, value by value (THIST(1), CHIST(1), THIST(2),
// ...), with their lines. After success the lists hold exactly the count's values, null values
// left at zero. Read even without values: the entry then consumes one line whatever it holds.
std::optional<ReadError> read_lists(DeckCursor& deck, std::span<const DeckField> lists,
                                    TransportInput& in, DeckLines& at) {
  const std::size_t n = list_length(in.*lists.front().count);
  const std::size_t k = lists.size();
  const int first = first_value_line(deck);
  auto error = read_entry(deck, k * n, [&](std::size_t index) -> Item {
    const DeckField& field = lists[index % k];
    *grown_to(at.*field.lines, index / k, first) = deck.line;
    return grown_to(in.*field.list, index / k);
  });
  if (!error) {
    for (const DeckField& field : lists) {
      (in.*field.list).resize(n);
      (at.*field.lines).resize(n, first);
    }
  }
  return error;
}

// A list count may ask for at most kMaxListValues values: a deck of a few bytes must not make the
// run reserve gigabytes.
std::optional<ReadError> check_count(std::string_view name, std::int32_t count, int line) {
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

  const std::span<const DeckField> fields = deck_fields();
  for (std::size_t i = 0; i < fields.size(); i += entry_of(fields[i]).size()) {
    const std::span<const DeckField> entry = entry_of(fields[i]);
    const DeckField& field = entry.front();
    if (field.present_if != nullptr && in.*field.present_if <= 0) continue;
    if (field.kind == ValueKind::text) {
      at.*field.line = deck.line;
      std::optional<std::string> text = read_text_line(deck, kTitleWidth);
      if (!text) return end_of_file_error(deck);
      in.*field.text = *text;
    } else if (field.kind == ValueKind::list) {
      if (auto error = read_lists(deck, entry, in, at)) return *error;
    } else {
      std::vector<Slot> slots;
      for (const DeckField& value : entry) {
        if (value.kind == ValueKind::real) {
          slots.push_back({&(in.*value.real), &(at.*value.line)});
        } else {
          slots.push_back({&(in.*value.integer), &(at.*value.line)});
        }
      }
      if (auto error = read_noted(deck, slots)) return *error;
      for (const DeckField& value : entry) {
        if (!is_list_count(value)) continue;
        if (auto error = check_count(value.name, in.*value.integer, at.*value.line)) return *error;
      }
    }
  }
  // Anything after the last entry is not read.
  return in;
}

}  // namespace tavo
