#include "deck/deck_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "deck/deck_parameters.h"
#include "deck/deck_schema.h"
#include "deck/input_deck.h"
#include "deck/value_reader.h"

namespace tavo {

namespace {

// What the deck's value reader makes of `text` as one real, or nothing when it fails.
std::optional<double> read_back(const std::string& text) {
  const std::string line = text + "\r\n";
  DeckCursor cursor{line};
  double value = 0;
  const Item item = &value;
  if (read_entry(cursor, std::span<const Item>(&item, 1))) return std::nullopt;
  return value;
}

bool same_bits(std::optional<double> a, double b) {
  return a && std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(b);
}

std::string shortest(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string scientific(double value, int precision) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific, precision);
  return std::string(buffer.data(), result.ptr);
}

// `value` to `digits` significant digits, as printf's %g writes it ("2.45147885119038",
// "1.5e-07").
std::string general(double value, int digits) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, digits);
  return std::string(buffer.data(), result.ptr);
}

__extension__ using Mantissa = unsigned __int128;  // up to 38 decimal digits

std::string decimal(Mantissa m) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return digits;
}

// A text of `magnitude` > 0 as an integer mantissa of `digits` digits and an exponent that the
// reader turns into exactly `magnitude`, or nothing. The reader builds the mantissa in double
// precision digit by digit and then scales it in extended precision; both steps are monotone,
// so what it makes of m E k does not decrease as m grows, and a bisection over the mantissas
// near the value's own finds one that reads back exactly when there is one. Whether there is
// depends on the leading bits of 10^k, so callers try several digit counts.
std::optional<std::string> search_mantissa(double magnitude, int digits) {
  const std::string text = scientific(magnitude, 16);  // "d.dddddddddddddddde+x"
  const std::size_t e = text.find('e');
  std::string leading = text.substr(0, e);
  std::erase(leading, '.');
  Mantissa m = 0;
  for (int i = 0; i < digits; ++i) {
    m = 10 * m + static_cast<Mantissa>(i < 17 ? leading[static_cast<std::size_t>(i)] - '0' : 0);
  }
  const int exponent = std::stoi(text.substr(e + 1)) - (digits - 1);
  auto form = [exponent](Mantissa mantissa) {
    return decimal(mantissa) + "E" + std::to_string(exponent);
  };
  auto value_of = [&form](Mantissa mantissa) {
    return read_back(form(mantissa)).value_or(std::numeric_limits<double>::quiet_NaN());
  };
  // Wide enough for the mantissa's rounding to double (a unit of the 16th digit and more).
  Mantissa reach = 4096;
  for (int i = 16; i < digits; ++i) reach *= 10;
  Mantissa low = m > reach ? m - reach : 1;
  Mantissa high = m + reach;
  if (!(value_of(low) <= magnitude) || !(value_of(high) >= magnitude)) return std::nullopt;
  // Invariant: value_of(low) <= magnitude <= value_of(high).
  while (high - low > 1) {
    const Mantissa middle = low + (high - low) / 2;
    (value_of(middle) < magnitude ? low : high) = middle;
  }
  for (const Mantissa candidate : {low, high}) {
    if (value_of(candidate) == magnitude) return form(candidate);
  }
  return std::nullopt;
}

// Keeps a line of list values under about this width.
constexpr std::size_t kListLineWidth = 72;

class DeckText {
 public:
  explicit DeckText(const DeckRemark& remark) : remark_(remark) {}

  void line(const std::string& values, std::string_view names) {
    std::string text = values;
    if (!names.empty()) {
      text.resize(std::max<std::size_t>(text.size() + 1, 11), ' ');
      text += names;
    }
    text_ += text + "\r\n";
  }

  void value(std::string_view name, double v) {
    line(format_deck_real(v), with_remark(name, std::string(name)));
  }

  void count(std::string_view name, std::int32_t v) { line(std::to_string(v), name); }

  // One entry of values, as many to a line as fit; the last line names them.
  void list(std::span<const double> values, std::span<const std::string> names,
            const std::string& label) {
    std::string current;
    std::string remarks;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string text = format_deck_real(values[i]);
      if (!current.empty() && current.size() + 1 + text.size() > kListLineWidth) {
        text_ += current + "\r\n";
        current.clear();
      }
      if (!current.empty()) current += ' ';
      current += text;
      if (remark_) {
        const std::string extra = remark_(names[i]);
        if (!extra.empty()) remarks += (remarks.empty() ? "" : "; ") + names[i] + " " + extra;
      }
    }
    line(current, remarks.empty() ? label : label + "; " + remarks);
  }

  std::string with_remark(std::string_view name, std::string text) const {
    if (remark_) {
      const std::string extra = remark_(name);
      if (!extra.empty()) text += "  " + extra;
    }
    return text;
  }

  std::string take() { return std::move(text_); }

 private:
  const DeckRemark& remark_;
  std::string text_;
};

}  // namespace

std::string format_deck_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "1E999" : "-1E999";
  const std::string text = shortest(value);
  if (same_bits(read_back(text), value)) return text;
  // The reader may round a shortest form differently; a correctly rounded one of another length
  // may still read back.
  for (int digits = 1; digits <= 17; ++digits) {
    std::string rounded = general(value, digits);
    if (same_bits(read_back(rounded), value)) return rounded;
  }
  // The reader rounds twice (the mantissa to double, then the scaled value from extended
  // precision to double), which can land a unit away from the nearest double.
  const std::string sign = value < 0 ? "-" : "";
  for (int digits = 16; digits <= 29; ++digits) {
    if (const auto found = search_mantissa(std::fabs(value), digits)) return sign + *found;
  }
  return text;
}

double short_deck_value(double value) {
  if (!std::isfinite(value)) return value;
  return read_back(general(value, 16)).value_or(value);
}

double nearest_deck_value(double value) {
  if (!std::isfinite(value)) return value;
  return read_back(format_deck_real(value)).value_or(value);
}

InexactDeckValues inexact_deck_values(const TransportInput& input) {
  InexactDeckValues inexact;
  for (const std::string& name : deck_value_names(input)) {
    const DeckField* field = find_deck_field(name);
    if (field != nullptr && field->present_if != nullptr && input.*field->present_if <= 0) continue;
    const double value = *find_deck_value(input, name);
    if (std::isnan(value)) {
      if (inexact.not_a_number.empty()) inexact.not_a_number = name;
    } else if (!same_bits(nearest_deck_value(value), value)) {
      inexact.nearest.push_back(name);
    }
  }
  return inexact;
}

namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\r' || c == '\n';
}

// Where the values of one entry stand in the deck text, for an entry of plain numbers: from
// `pos`, as the value reader would find them. Nothing when a value is null or repeated.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> value_spans(std::string_view text,
                                                                            std::size_t pos,
                                                                            std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const auto skip_blanks = [&] {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    skip_blanks();
    // Before the first value a comma stands for an empty value; after a value it separates.
    if (pos < text.size() && text[pos] == ',') {
      if (i == 0) return std::nullopt;
      ++pos;
      skip_blanks();
    }
    if (pos >= text.size() || text[pos] == ',' || text[pos] == '/') return std::nullopt;
    const std::size_t begin = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    const std::string_view token = text.substr(begin, pos - begin);
    if (token.find('*') != std::string_view::npos) return std::nullopt;
    spans.emplace_back(begin, pos);
  }
  return spans;
}

}  // namespace

std::optional<std::string> replace_deck_values(std::string_view deck_text,
                                               const TransportInput& values,
                                               std::span<const std::string> names) {
  // Walk the entries as the deck reader does, noting where each one starts.
  DeckCursor cursor{deck_text};
  TransportInput walked;
  std::vector<std::pair<const DeckField*, std::size_t>> starts;  // first row of entry -> start
  const std::span<const DeckField> fields = deck_fields();
  for (std::size_t i = 0; i < fields.size(); i += entry_of(fields[i]).size()) {
    const std::span<const DeckField> entry = entry_of(fields[i]);
    const DeckField& field = entry.front();
    if (field.present_if != nullptr && walked.*field.present_if <= 0) continue;
    starts.emplace_back(&field, cursor.pos);
    if (field.kind == ValueKind::text) {
      if (!read_text_line(cursor, kTitleWidth)) return std::nullopt;
      continue;
    }
    std::vector<Item> items;
    if (field.kind == ValueKind::list) {
      const std::int32_t count = walked.*field.count;
      if (count > kMaxListValues) return std::nullopt;
      const auto n = static_cast<std::size_t>(std::max(count, 0));
      for (const DeckField& member : entry) (walked.*member.list).resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        for (const DeckField& member : entry) items.emplace_back(&(walked.*member.list)[k]);
      }
    } else {
      for (const DeckField& member : entry) {
        if (member.kind == ValueKind::real) {
          items.emplace_back(&(walked.*member.real));
        } else {
          items.emplace_back(&(walked.*member.integer));
        }
      }
    }
    if (read_entry(cursor, items)) return std::nullopt;
  }

  // The span of a value: its place among the values of its entry.
  auto span_of =
      [&](const std::string& name) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::string_view list;
    std::size_t index = 0;
    const DeckField* field = find_deck_field(name);
    if (field == nullptr && split_list_entry(name, list, index)) field = find_deck_field(list);
    if (field == nullptr) return std::nullopt;
    for (const auto& [first, start] : starts) {
      const std::span<const DeckField> entry = entry_of(*first);
      const auto at = static_cast<std::size_t>(field - entry.data());
      if (at >= entry.size()) continue;
      const std::size_t count = field->kind == ValueKind::list
                                    ? entry.size() * (walked.*field->list).size()
                                    : entry.size();
      const std::size_t place = index * entry.size() + at;
      if (place >= count) return std::nullopt;
      const auto spans = value_spans(deck_text, start, place + 1);
      if (!spans) return std::nullopt;
      return spans->back();
    }
    return std::nullopt;
  };

  // The span of each value to replace, then the replacements from the back.
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> edits;
  for (const std::string& name : names) {
    const double* value = find_deck_value(values, name);
    if (value == nullptr) return std::nullopt;
    const auto span = span_of(name);
    if (!span) return std::nullopt;
    edits.emplace_back(*span, format_deck_real(*value));
  }
  std::sort(edits.begin(), edits.end());
  std::string text(deck_text);
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
    auto [begin, end] = edit->first;
    std::string replacement = edit->second;
    // Keep a remark after the value in its column: take blanks from it, or give some.
    std::size_t blanks = 0;
    while (end + blanks < text.size() && text[end + blanks] == ' ') ++blanks;
    const std::size_t old_size = end - begin;
    if (blanks > 0 && end + blanks < text.size() && text[end + blanks] != '\r' &&
        text[end + blanks] != '\n') {
      if (replacement.size() > old_size) {
        end += std::min(replacement.size() - old_size, blanks - 1);
      } else {
        replacement.append(old_size - replacement.size(), ' ');
      }
    }
    text.replace(begin, end - begin, replacement);
  }
  const auto read = read_input_deck(text);
  if (!std::holds_alternative<TransportInput>(read) || std::get<TransportInput>(read) != values) {
    return std::nullopt;
  }
  return text;
}

std::string write_input_deck(const TransportInput& input, const DeckRemark& remark) {
  DeckText deck(remark);
  const std::span<const DeckField> fields = deck_fields();
  for (std::size_t i = 0; i < fields.size(); i += entry_of(fields[i]).size()) {
    const std::span<const DeckField> entry = entry_of(fields[i]);
    const DeckField& field = entry.front();
    if (field.present_if != nullptr && input.*field.present_if <= 0) continue;
    if (field.kind == ValueKind::text) {
      std::string title = input.*field.text;
      while (!title.empty() && title.back() == ' ') title.pop_back();
      deck.line(title, "");
    } else if (field.kind == ValueKind::integer) {
      deck.count(field.name, input.*field.integer);
    } else if (entry.size() == 1 && field.kind == ValueKind::real) {
      deck.value(field.name, input.*field.real);
    } else {
      // Several values or lists in one entry, value by value, on as few lines as fit; the entry
      // is one line even without values. The remark names the entry's values.
      std::vector<double> values;
      std::vector<std::string> names;
      std::string label;
      for (const DeckField& member : entry) {
        if (!label.empty()) label += ' ';
        label += member.name;
      }
      if (field.kind == ValueKind::real) {
        for (const DeckField& member : entry) {
          values.push_back(input.*member.real);
          names.emplace_back(member.name);
        }
      } else {
        for (std::size_t k = 0; k < (input.*field.list).size(); ++k) {
          for (const DeckField& member : entry) {
            values.push_back((input.*member.list)[k]);
            names.push_back(list_entry_name(member.name, k));
          }
        }
        if (entry.size() == 2) label += " pairs";
      }
      deck.list(values, names, label);
    }
  }
  return deck.take();
}

}  // namespace tavo
