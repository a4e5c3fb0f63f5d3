// Free-format reading of deck values: blanks, tabs, commas and line ends separate values; null
// values, repeat counts (r*value, r*) and the end-of-list slash are understood. Also the
// fixed-width text line read used for the title and the run name.
//
// The scanner never throws: it returns the first error with the line it was found on, and the
// caller turns that into the one diagnostic of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "deck/run_error.h"

namespace tavo {

// Position in a deck held in memory. Lines end at CR LF, a lone CR or a lone LF.
struct DeckCursor {
  std::string_view text;
  std::size_t pos = 0;
  int line = 1;  // line number of the character at pos, counted from 1
};

// One place to fill: a real or a 32-bit integer. An item that receives a null value keeps what
// it held.
using Item = std::variant<double*, std::int32_t*>;

enum class ReadErrorKind {
  end_of_file,           // the deck ended while an item still needed a value
  not_a_number,          // no digit in the mantissa, or a character that cannot start a number
  bad_separator,         // a number directly followed by a character that is not a separator
  too_many_digits,       // more than 30 characters in a mantissa or an exponent
  integer_out_of_range,  // an integer item outside -2147483648 .. 2147483647
  zero_repeat_count,     // "0*..."
  too_many_values,       // a list count above kMaxListValues; the text is "NAME count"
  keyword_deck,          // a keyword deck's problem; the text is the whole problem
};

// Most values a deck list (THIST and CHIST, TPROF, XBTC) may hold. Every value costs memory in
// the deck, in the checks and in the report, and each observation a term in every point.
inline constexpr std::int32_t kMaxListValues = 100'000;

// Characters of an offending token that a diagnostic quotes; a longer token is cut there and
// shown with an ellipsis.
inline constexpr std::size_t kQuotedTokenChars = kQuotedChars;

struct ReadError {
  ReadErrorKind kind;
  int line;          // deck line on which the error was found
  std::string text;  // the offending text as written, at most kQuotedTokenChars + 1 characters
                     // (one more than are shown marks a cut token); empty at end of file. For
                     // a keyword deck, the problem in words.
};

// The end-of-file error for a deck that ran out at `deck`; its line is the deck's last line.
ReadError end_of_file_error(const DeckCursor& deck);

// Human-readable description of a read error without file or line, e.g. "\"1.5m\" is not a number".
// The quoted text is one short line of printable characters: other bytes are escaped ("\x1b").
std::string describe(const ReadError& error);

// Reads one deck entry: fills `items` left to right from the next unread line onward, across as
// many lines as needed, then skips the rest of the last line used. An entry without items still
// consumes one line. Returns the first error; values stored before it stay stored.
std::optional<ReadError> read_entry(DeckCursor& deck, std::span<const Item> items);

// Supplies the item at `index` of an entry. Called once for each value stored, just before the
// store, and the result is used at once and never kept, so the callee may grow the storage
// behind earlier items. Items that receive a null value are never asked for.
using ItemAt = std::function<Item(std::size_t index)>;

// Same as above for an entry of `count` items obtained lazily, so that storage grows with the
// values the deck actually holds rather than with a count the deck claims.
std::optional<ReadError> read_entry(DeckCursor& deck, std::size_t count, const ItemAt& item_at);

// Reads the next line as exactly `width` characters: cut, or padded with blanks. Returns nothing
// at end of input when no line is left.
std::optional<std::string> read_text_line(DeckCursor& input, std::size_t width);

}  // namespace tavo
