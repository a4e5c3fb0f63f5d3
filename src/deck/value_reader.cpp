#include "deck/value_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "deck/power_of_ten.h"
#include "deck/run_error.h"

namespace tavo {
namespace {

// Longest mantissa (sign and digits) and longest exponent (sign and digits) a number may have.
constexpr int kMaxNumberChars = 30;

// Exponents are accumulated up to this magnitude and no further: beyond it every mantissa of at
// most 30 digits already gives infinity or zero, and the sum with the fraction digit count cannot
// overflow.
constexpr std::int64_t kExponentCap = 100000;

bool at_end(const DeckCursor& deck) {
  return deck.pos >= deck.text.size();
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Separators end a value; the end of the text counts as a line end.
bool is_separator_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return is_blank(c) || c == ',' || c == '/' || is_line_end(c);
}

// Steps over the line end at the cursor: CR LF, a lone CR or a lone LF.
void step_over_line_end(DeckCursor& deck) {
  if (deck.text[deck.pos] == '\r' && deck.pos + 1 < deck.text.size() &&
      deck.text[deck.pos + 1] == '\n') {
    ++deck.pos;
  }
  ++deck.pos;
  ++deck.line;
}

// Moves to the first character of the next line, or to the end of the text.
void skip_rest_of_line(DeckCursor& deck) {
  while (!at_end(deck) && !is_line_end(deck.text[deck.pos])) ++deck.pos;
  if (!at_end(deck)) step_over_line_end(deck);
}

void skip_blanks_and_line_ends(DeckCursor& deck) {
  while (!at_end(deck)) {
    const char c = deck.text[deck.pos];
    if (is_blank(c)) {
      ++deck.pos;
    } else if (is_line_end(c)) {
      step_over_line_end(deck);
    } else {
      return;
    }
  }
}

// The value token as written, from `start` up to the next separator, cut after
// kQuotedTokenChars characters so that a huge token never becomes a huge diagnostic.
std::string token_at(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (!is_separator_at(text, end) && end - start <= kQuotedTokenChars) ++end;
  return std::string(text.substr(start, end - start));
}

struct ScannedNumber {
  std::optional<ReadErrorKind> error;
  double value = 0.0;
};

// Scans one number at the cursor and leaves the cursor on the separator after it. On failure
// the cursor position is unspecified; the caller reports the token and stops.
ScannedNumber scan_number(DeckCursor& deck) {
  const std::string_view text = deck.text;
  std::size_t p = deck.pos;
  auto current = [&] { return p < text.size() ? text[p] : '\0'; };

  bool negative = false;
  int sign_chars = 0;
  if (current() == '+' || current() == '-') {
    negative = current() == '-';
    sign_chars = 1;
    ++p;
  }
  // Mantissa digits form one integer, rounded to double after every step as it grows.
  double mantissa = 0.0;
  int digits = 0;
  int fraction_digits = 0;
  while (is_digit(current())) {
    mantissa = 10.0 * mantissa + static_cast<double>(current() - '0');
    ++digits;
    ++p;
  }
  if (current() == '.') {
    ++p;
    while (is_digit(current())) {
      mantissa = 10.0 * mantissa + static_cast<double>(current() - '0');
      ++digits;
      ++fraction_digits;
      ++p;
    }
  }
  if (digits == 0) return {ReadErrorKind::not_a_number};
  if (sign_chars + digits > kMaxNumberChars) return {ReadErrorKind::too_many_digits};

  // Exponent: a letter with an optional signed integer (no digits means 0), or a sign with
  // digits written straight after the mantissa ("1.5-3").
  std::int64_t exponent = 0;
  int exponent_chars = 0;
  const char c = current();
  const bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
  const bool bare_sign = (c == '+' || c == '-') && p + 1 < text.size() && is_digit(text[p + 1]);
  if (letter || bare_sign) {
    if (letter) ++p;
    bool exponent_negative = false;
    if (current() == '+' || current() == '-') {
      exponent_negative = current() == '-';
      ++exponent_chars;
      ++p;
    }
    while (is_digit(current())) {
      exponent = std::min(10 * exponent + (current() - '0'), kExponentCap);
      ++exponent_chars;
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (exponent_chars > kMaxNumberChars) return {ReadErrorKind::too_many_digits};
  if (!is_separator_at(text, p)) return {ReadErrorKind::bad_separator};
  deck.pos = p;

  const double signed_mantissa = negative ? -mantissa : mantissa;
  // A zero mantissa stays zero whatever the exponent (and keeps its sign); scaling it by an
  // infinite power of ten would give NaN.
  if (mantissa == 0.0) return {std::nullopt, signed_mantissa};
  const std::int64_t k = fraction_digits - exponent;
  if (k == 0) return {std::nullopt, signed_mantissa};
  const long double scaled = k > 0 ? static_cast<long double>(signed_mantissa) / power_of_ten(k)
                                   : static_cast<long double>(signed_mantissa) * power_of_ten(-k);
  return {std::nullopt, static_cast<double>(scaled)};
}

// Stores `value` into `item`, truncating toward zero for an integer item. Fails, storing nothing,
// when an integer item cannot hold the value.
bool store(const Item& item, double value) {
  if (double* const* real = std::get_if<double*>(&item)) {
    **real = value;
    return true;
  }
  // Written so that NaN fails as well.
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) return false;
  *std::get<std::int32_t*>(item) = static_cast<std::int32_t>(value);
  return true;
}

// Reads the digits of a repeat count, saturating: copies beyond the entry are dropped anyway.
std::uint64_t repeat_count(std::string_view digits) {
  constexpr std::uint64_t kCap = std::numeric_limits<std::uint64_t>::max() / 10 - 10;
  std::uint64_t r = 0;
  for (char c : digits)
    r = std::min<std::uint64_t>(10 * r + static_cast<std::uint64_t>(c - '0'), kCap);
  return r;
}

}  // namespace

ReadError end_of_file_error(const DeckCursor& deck) {
  // At the end of a text that closes with a line end the cursor stands on a line that does not
  // exist; the last line is the one before it.
  int line = deck.line;
  const std::string_view text = deck.text;
  if (deck.pos >= text.size() && !text.empty() && is_line_end(text.back())) --line;
  return ReadError{ReadErrorKind::end_of_file, std::max(line, 1), {}};
}

std::string describe(const ReadError& error) {
  const std::string quoted = quoted_text(error.text);
  switch (error.kind) {
    case ReadErrorKind::end_of_file:
      return "end of file before all values were read";
    case ReadErrorKind::not_a_number:
    case ReadErrorKind::bad_separator:
      return quoted + " is not a number";
    case ReadErrorKind::too_many_digits:
      return quoted + " has more than 30 digits";
    case ReadErrorKind::integer_out_of_range:
      return quoted + " is out of range for an integer";
    case ReadErrorKind::zero_repeat_count:
      return quoted + ": a repeat count must be at least 1";
    case ReadErrorKind::too_many_values:
      return printable_text(error.text) + " is more than the " + std::to_string(kMaxListValues) +
             " values a list may hold";
    case ReadErrorKind::keyword_deck:
      return printable_text(error.text);
  }
  return quoted + " cannot be read";
}

std::optional<ReadError> read_entry(DeckCursor& deck, std::span<const Item> items) {
  return read_entry(deck, items.size(), [items](std::size_t index) { return items[index]; });
}

std::optional<ReadError> read_entry(DeckCursor& deck, std::size_t count, const ItemAt& item_at) {
  const std::string_view text = deck.text;
  std::size_t index = 0;
  // The entry reads as if a comma stood just before its first character, so a comma met before
  // the first value is already a second separator.
  bool after_comma = true;
  while (index < count) {
    // Find the next value. Separators are left in place for the next item to meet.
    skip_blanks_and_line_ends(deck);
    if (at_end(deck)) return end_of_file_error(deck);
    if (!after_comma && text[deck.pos] == ',') {
      ++deck.pos;
      skip_blanks_and_line_ends(deck);
      if (at_end(deck)) return end_of_file_error(deck);
    }
    after_comma = false;
    if (text[deck.pos] == '/') break;  // this item and all after it are null
    if (text[deck.pos] == ',') {       // null value
      ++index;
      continue;
    }

    const std::size_t token_start = deck.pos;
    const int token_line = deck.line;
    auto fail = [&](ReadErrorKind kind) {
      return ReadError{kind, token_line, token_at(text, token_start)};
    };

    std::uint64_t repeat = 1;
    std::size_t digits_end = deck.pos;
    while (digits_end < text.size() && is_digit(text[digits_end])) ++digits_end;
    if (digits_end > deck.pos && digits_end < text.size() && text[digits_end] == '*') {
      repeat = repeat_count(text.substr(deck.pos, digits_end - deck.pos));
      if (repeat == 0) return fail(ReadErrorKind::zero_repeat_count);
      deck.pos = digits_end + 1;
      if (is_separator_at(text, deck.pos)) {  // r* : r null values
        index += static_cast<std::size_t>(std::min<std::uint64_t>(repeat, count - index));
        continue;
      }
    }

    const ScannedNumber number = scan_number(deck);
    if (number.error) return fail(*number.error);
    const std::size_t copies =
        static_cast<std::size_t>(std::min<std::uint64_t>(repeat, count - index));
    for (std::size_t i = 0; i < copies; ++i, ++index) {
      if (!store(item_at(index), number.value)) return fail(ReadErrorKind::integer_out_of_range);
    }
  }
  skip_rest_of_line(deck);
  return std::nullopt;
}

std::optional<std::string> read_text_line(DeckCursor& input, std::size_t width) {
  if (at_end(input)) return std::nullopt;
  const std::string_view text = input.text;
  const std::size_t start = input.pos;
  while (!at_end(input) && !is_line_end(text[input.pos])) ++input.pos;
  std::string line(text.substr(start, std::min(input.pos - start, width)));
  line.resize(width, ' ');
  if (!at_end(input)) step_over_line_end(input);
  return line;
}

}  // namespace tavo
