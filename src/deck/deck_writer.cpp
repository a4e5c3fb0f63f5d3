#include "deck/deck_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "deck/value_reader.h"

namespace tavo {

namespace {

// The reader forms its mantissa as a double, rounded after every digit beyond 2^53, and scales
// it in extended precision, so it does not map decimals to doubles by correct rounding: the
// decimal it reads as a given double may lie several units of the 17th digit from the correctly
// rounded one, and about 3 doubles in 1000 are not the reading of any decimal at all. Mantissas of
// 15 to 28 digits (the reader takes 30 characters) land at different places of their binary
// range; for each, the decimal whose reading is nearest is found by bisection, the reading being
// monotonic in the decimal.
constexpr int kFirstSearchedDigits = 15;
constexpr int kLastSearchedDigits = 28;
// Half-width of the bisected interval, in units of the mantissa's double spacing.
constexpr double kSearchedSpacings = 64;

double read_back(std::string_view text) {
  DeckCursor cursor{text};
  double read = 0;
  const std::array<Item, 1> item = {&read};
  if (read_entry(cursor, item)) return std::numeric_limits<double>::quiet_NaN();
  return read;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string to_text(double value, std::chars_format format, int precision) {
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
  return std::string(buffer.data(), result.ptr);
}

// `digits` plus `delta` units of its last digit, with as many digits; nothing when the sum
// would need another digit or lose its first.
std::optional<std::string> add_units(std::string digits, std::int64_t delta) {
  const bool down = delta < 0;
  std::uint64_t rest =
      down ? 0 - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
  int carry = 0;
  for (std::size_t i = digits.size(); i-- > 0 && (rest != 0 || carry != 0);) {
    const int unit = static_cast<int>(rest % 10);
    int d = digits[i] - '0' + carry + (down ? -unit : unit);
    rest /= 10;
    carry = 0;
    if (d < 0) d += 10, carry = -1;
    if (d > 9) d -= 10, carry = 1;
    digits[i] = static_cast<char>('0' + d);
  }
  if (rest != 0 || carry != 0 || digits[0] == '0') return std::nullopt;
  return digits;
}

struct Candidate {
  std::string text;
  double read = std::numeric_limits<double>::quiet_NaN();
};

// Keeps whichever of the two reads nearer to `magnitude`.
void keep_nearer(Candidate& best, Candidate next, double magnitude) {
  if (std::isnan(next.read)) return;
  if (std::isnan(best.read) ||
      std::fabs(next.read - magnitude) < std::fabs(best.read - magnitude)) {
    best = std::move(next);
  }
}

// Of the decimals with `count` significant digits, the one whose reading is nearest to the
// positive `magnitude`.
Candidate nearest_with_digits(double magnitude, int count) {
  const std::string scientific = to_text(magnitude, std::chars_format::scientific, count - 1);
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  digits.append(scientific, 2, e - 2);
  std::string exponent = "e";
  exponent += std::to_string(std::stoi(scientific.substr(e + 1)) - (count - 1));
  // The mantissa's double spacing, in units of its last digit.
  const double mantissa = std::stod(digits);
  const double spacing = std::max(1.0, std::nextafter(mantissa, HUGE_VAL) - mantissa);
  const auto reach = static_cast<std::int64_t>(kSearchedSpacings * spacing);
  auto candidate_at = [&](std::int64_t delta) {
    Candidate candidate;
    if (const std::optional<std::string> changed = add_units(digits, delta)) {
      candidate.text = *changed + exponent;
      candidate.read = read_back(candidate.text);
    }
    return candidate;
  };
  // The smallest delta in [low, high] whose reading is at least the magnitude, and the one below.
  std::int64_t low = -reach;
  std::int64_t high = reach;
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    const double read = candidate_at(middle).read;
    if (std::isnan(read)) break;
    if (read >= magnitude) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  Candidate best = candidate_at(low);
  keep_nearer(best, candidate_at(low - 1), magnitude);
  return best;
}

}  // namespace

std::optional<std::string> deck_number_text(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double magnitude = std::fabs(value);
  std::array<char, 64> buffer{};
  const auto shortest = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude);
  Candidate best{std::string(buffer.data(), shortest.ptr), 0};
  best.read = read_back(best.text);
  // An integer mantissa and an exponent when the shortest form does not read back:
  // "930643538606010200e40".
  for (int count = kFirstSearchedDigits; count <= kLastSearchedDigits; ++count) {
    if (same_bits(best.read, magnitude)) break;
    keep_nearer(best, nearest_with_digits(magnitude, count), magnitude);
  }
  // The reading of "-text" is the negated reading of "text", negative zero included.
  return std::signbit(value) ? "-" + best.text : best.text;
}

namespace {

// Remarks start in this column (counted from 0) of a line whose values leave room for it.
constexpr std::size_t kRemarkColumn = 12;

class DeckText {
 public:
  explicit DeckText(std::vector<std::string>* moved) : moved_(moved) {}

  // One value, named for the diagnostic when the text cannot hold it.
  void number(double value, std::string_view name) {
    const std::optional<std::string> text = deck_number_text(value);
    if (!text) {
      throw DeckWriteError(std::string(name) + " is " +
                           to_text(value, std::chars_format::general, 6) +
                           ": a deck holds only finite numbers");
    }
    if (moved_ != nullptr && !same_bits(read_back(*text), value)) moved_->emplace_back(name);
    separate();
    text_ += *text;
  }

  void integer(std::int32_t value) {
    separate();
    text_ += std::to_string(value);
  }

  // The entries of a list, named NAME(1), NAME(2), ...
  void list(const std::vector<double>& values, std::string_view name) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      number(values[i], std::string(name) + "(" + std::to_string(i + 1) + ")");
    }
  }

  // Ends the line with a remark naming what it holds.
  void end_line(std::string_view remark) {
    const std::size_t length = text_.size() - line_start_;
    text_.append(length < kRemarkColumn ? kRemarkColumn - length : 4, ' ');
    text_ += remark;
    text_ += "\r\n";
    line_start_ = text_.size();
  }

  std::string take() { return std::move(text_); }

  void title(const std::string& title) {
    if (title.find_first_of("\r\n") != std::string::npos) {
      throw DeckWriteError("TITLE holds a line break: a deck title is one line");
    }
    const std::size_t end = title.find_last_not_of(' ');
    text_ += end == std::string::npos ? std::string() : title.substr(0, end + 1);
    text_ += "\r\n";
    line_start_ = text_.size();
  }

 private:
  bool line_empty() const { return text_.size() == line_start_; }
  void separate() {
    if (!line_empty()) text_ += ' ';
  }

  std::vector<std::string>* moved_;
  std::string text_;
  std::size_t line_start_ = 0;
};

// Refuses a list whose length is not what its count asks for: the text would read differently.
void check_list(std::int32_t count, std::string_view count_name, const std::vector<double>& values,
                std::string_view list_name) {
  const std::size_t expected = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (values.size() != expected) {
    throw DeckWriteError(std::string(count_name) + " is " + std::to_string(count) + " but " +
                         std::string(list_name) + " holds " + std::to_string(values.size()) +
                         " values");
  }
}

}  // namespace

std::string write_input_deck(const TransportInput& input, std::vector<std::string>* moved) {
  check_list(input.NHIST, "NHIST", input.THIST, "THIST");
  check_list(input.NHIST, "NHIST", input.CHIST, "CHIST");
  check_list(input.NPROF, "NPROF", input.TPROF, "TPROF");
  check_list(input.NBTC, "NBTC", input.XBTC, "XBTC");
  DeckText deck(moved);
  deck.title(input.TITLE);
  for (const PhysicalParameterField& field : kPhysicalParameterFields) {
    deck.number(input.*field.member, field.name);
    deck.end_line(field.name);
  }
  deck.integer(input.INFLOW_TYPE);
  deck.end_line("INFLOW_TYPE");
  deck.integer(input.NHIST);
  deck.end_line("NHIST");
  // The pairs stand on one line, which is there even without observations.
  for (std::size_t i = 0; i < input.THIST.size(); ++i) {
    deck.number(input.THIST[i], "THIST(" + std::to_string(i + 1) + ")");
    deck.number(input.CHIST[i], "CHIST(" + std::to_string(i + 1) + ")");
  }
  deck.end_line("THIST CHIST");
  deck.integer(input.OUTFLOW_TYPE);
  deck.end_line("OUTFLOW_TYPE");
  const std::pair<double, std::string_view> boundary[] = {
      {input.L, "L"},       {input.CL, "CL"},     {input.CM0, "CM0"},
      {input.CIM0, "CIM0"}, {input.SM20, "SM20"}, {input.SIM20, "SIM20"}};
  for (const auto& [value, name] : boundary) {
    deck.number(value, name);
    deck.end_line(name);
  }
  deck.integer(input.NPROF);
  deck.end_line("NPROF");
  if (input.NPROF > 0) {
    deck.number(input.X0, "X0");
    deck.number(input.XMAX, "XMAX");
    deck.number(input.DX, "DX");
    deck.end_line("X0 XMAX DX");
    deck.list(input.TPROF, "TPROF");
    deck.end_line("TPROF");
  }
  deck.integer(input.NBTC);
  deck.end_line("NBTC");
  if (input.NBTC > 0) {
    deck.number(input.T0, "T0");
    deck.number(input.TMAX, "TMAX");
    deck.number(input.DT, "DT");
    deck.end_line("T0 TMAX DT");
    deck.list(input.XBTC, "XBTC");
    deck.end_line("XBTC");
  }
  return deck.take();
}

}  // namespace tavo
