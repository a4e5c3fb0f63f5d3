/*
 * Reads the CSV table of measured concentrations into Observation rows, and parses the observe
 * field that says which concentration, and which chain member, a row measures. read_observations
 * walks the text line by line: the first non-blank line is the header, which fixes the index of
 * each known column and the field count every later row must match. Each later row is parsed into
 * numbers, has any sigma turned into a weight, is checked by observation_problem, and then has its
 * observe field read. The helpers field, split_fields and parse_number give every cell the same
 * trimming, unquoting and strict number rules. The first problem ends the read with a RunError
 * naming the line.
 */
#include "fit/observations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "deck/text_file.h"
#include "fit/text_fields.h"
#include "solve/deck_checks.h"

namespace tavo {

namespace {

// A field of the file: trimmed, and without the quotes of a quoted one.
std::string_view field(std::string_view text) {
  // One pair of enclosing quotes is removed after trimming, and the inside is not trimmed again,
  // so a quoted cell keeps its blanks: a quoted " 1 " becomes " 1 ", which parse_number then
  // rejects.
  text = trimmed(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  // Only ASCII A to Z are lowered, whatever the locale; other bytes, UTF-8 included, pass
  // unchanged.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Splits at every comma, including one inside quotes. "a,,b" gives three fields with an empty
// middle one, a trailing comma gives an empty last field, and a line without a comma gives one
// field.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(field(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return fields;
}

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars takes no leading '+', so one is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "1.5x" and " 1" fail, as does empty text. An out-of-range
  // value fails through the error code, and "inf" or "nan" fail through the finiteness test.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// kTime to kWeight must stay first and in this order: the values and numbers arrays below are
// indexed by these enumerators, and kColumnNames follows the same order.
enum Column { kTime, kPosition, kConcentration, kWeight, kObserve, kSigma, kColumnCount };
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "time", "position", "concentration", "weight", "observe", "sigma"};

}  // namespace

std::optional<Observed> parse_observed(std::string_view text) {
  const std::string name = lower_case(trimmed(text));
  // An empty name counts as mobile, so a blank observe cell reads as the mobile concentration.
  if (name.empty() || name == "mobile" || name == "cm") return Observed::mobile;
  if (name == "immobile" || name == "cim") return Observed::immobile;
  if (name == "flux" || name == "cflux") return Observed::flux;
  return std::nullopt;
}

std::string observed_problem(std::string_view text) {
  return quoted(text) + " in column observe is not mobile, immobile or flux";
}

std::optional<ObserveField> parse_observe_field(std::string_view text) {
  const std::string_view field = trimmed(text);
  // The last dot splits member from kind, so "a.b.flux" gives member "a.b". "ammonium." gives an
  // empty kind, which reads as mobile, and ".flux" gives an empty member, the deck's own solute.
  const std::size_t dot = field.rfind('.');
  const std::string_view kind = dot == std::string_view::npos ? field : field.substr(dot + 1);
  const std::optional<Observed> observed = parse_observed(kind);
  if (!observed) return std::nullopt;
  ObserveField out;
  out.observe = *observed;
  if (dot != std::string_view::npos) out.member = std::string(trimmed(field.substr(0, dot)));
  return out;
}

std::string observe_text(const Observation& row) {
  const std::string kind(observed_name(row.observe));
  return row.member.empty() ? kind : row.member + "." + kind;
}

std::optional<std::size_t> observed_member(const TransportInput& deck, std::string_view member,
                                           std::string* problem) {
  // Names are tried before the memberN form, so a chain member literally named "member2" is found
  // by its name.
  if (member.empty() || (!deck.solute.empty() && member == deck.solute)) return 0;
  const std::size_t count = deck.members.size() + 1;
  for (std::size_t j = 0; j < deck.members.size(); ++j) {
    if (deck.members[j].name == member) return j + 1;
  }
  // memberN takes one or two digits without a leading zero and N from 1 to count. With two chain
  // members count is 3: "member1" gives 0 (the solute), "member3" gives 2, and "member4" falls
  // through to the problem.
  if (member.starts_with(kMemberPrefix)) {
    const std::string_view digits = member.substr(kMemberPrefix.size());
    if (!digits.empty() && digits.size() <= 2 && digits[0] != '0' &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      const std::size_t number = std::stoul(std::string(digits));
      if (number <= count) return number - 1;
    }
  }
  if (problem != nullptr) {
    *problem = quoted(member) + " in column observe ";
    if (deck.members.empty()) {
      *problem += "names a chain member, but the deck has no decay chain";
    } else {
      // A deck without a SOLUTE name lists its solute as "1".
      std::string names = deck.solute.empty() ? "1" : deck.solute;
      for (const ChainMember& m : deck.members) names += ", " + m.name;
      *problem += "names no member of the deck's chain (its members: " + names +
                  ", or member1 to " + std::string(kMemberPrefix) + std::to_string(count) + ")";
    }
  }
  return std::nullopt;
}

std::optional<std::string> observation_problem(const Observation& row) {
  const double values[] = {row.time, row.position, row.concentration, row.weight};
  // Walks kTime to kWeight through the values array built in the Column order. Sigma is not
  // checked here.
  for (std::size_t c = kTime; c <= kWeight; ++c) {
    if (!std::isfinite(values[c])) {
      return quoted(short_number(values[c])) + " in column " + std::string(kColumnNames[c]) +
             " is not a finite number";
    }
  }
  // A weight of 0 passes and leaves the row out of the fit; only a negative one is refused.
  if (row.weight < 0) return "the weight " + short_number(row.weight) + " is negative";
  return std::nullopt;
}

std::string_view observed_name(Observed observed) {
  switch (observed) {
    case Observed::mobile:
      return "mobile";
    case Observed::immobile:
      return "immobile";
    case Observed::flux:
      return "flux";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "mobile";
}

std::variant<std::vector<Observation>, RunError> read_observations(std::string_view text,
                                                                   const std::string& file) {
  auto fail = [&file](int line, std::string problem) {
    return RunError{file, line, std::move(problem)};
  };

  // Only a byte-order mark at the very start of the text is skipped.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<Observation> rows;
  std::array<std::optional<std::size_t>, kColumnCount> column{};
  std::size_t header_fields = 0;
  bool have_header = false;
  int line_number = 0;
  while (!text.empty()) {
    // Every line is counted, blank ones included, so the numbers in diagnostics match the file.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are skipped wherever they fall, before the header too.
    if (field(line).empty()) continue;
    const std::vector<std::string_view> fields = split_fields(line);

    if (!have_header) {
      have_header = true;
      header_fields = fields.size();
      // Each header field is compared with every known name. Unknown columns are ignored, and a
      // known one found twice stops the read.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string name = lower_case(fields[i]);
        for (std::size_t c = 0; c < kColumnCount; ++c) {
          if (name != kColumnNames[c]) continue;
          if (column[c]) return fail(line_number, "the column " + name + " appears twice");
          column[c] = i;
        }
      }
      if (column[kWeight] && column[kSigma]) {
        return fail(line_number,
                    "the header has both a weight and a sigma column: a row's weight is "
                    "1/sigma^2, give one of them");
      }
      // Only time, position and concentration are required; weight, observe and sigma may be
      // absent.
      for (std::size_t c = kTime; c <= kConcentration; ++c) {
        if (!column[c]) {
          return fail(line_number, "the header has no column " + std::string(kColumnNames[c]) +
                                       " (it needs time, position and concentration)");
        }
      }
      continue;
    }

    // Every data row must have exactly as many fields as the header, trailing empty ones included.
    if (fields.size() != header_fields) {
      return fail(line_number, std::to_string(fields.size()) + " values, but the header names " +
                                   std::to_string(header_fields) + " columns");
    }
    Observation row;
    row.line = line_number;
    double* const numbers[] = {&row.time, &row.position, &row.concentration, &row.weight};
    // Only present columns are parsed. An absent weight column, or an empty weight cell, leaves
    // the default weight of 1.
    for (std::size_t c = kTime; c <= kWeight; ++c) {
      if (!column[c]) continue;
      const std::string_view field = fields[*column[c]];
      if (c == kWeight && field.empty()) continue;
      const std::optional<double> value = parse_number(field);
      if (!value) {
        return fail(line_number, quoted(field) + " in column " + std::string(kColumnNames[c]) +
                                     " is not a finite number");
      }
      *numbers[c] = *value;
    }
    if (column[kSigma]) {
      const std::string_view field = fields[*column[kSigma]];
      const std::optional<double> sigma = parse_number(field);
      // The negated comparison refuses 0 and negative sigmas. NaN is already refused by
      // parse_number.
      if (!sigma || !(*sigma > 0)) {
        return fail(line_number, quoted(field) +
                                     " in column sigma is not a standard deviation (a positive "
                                     "finite number)");
      }
      row.sigma = *sigma;
      // Sigma 0.5 gives weight 1/0.25 = 4. A sigma of 1e-200 squares to 0 by underflow, and its
      // infinite weight is then caught by observation_problem.
      row.weight = 1 / (*sigma * *sigma);
    }
    // Runs after the sigma step so that a weight derived from sigma is checked as well.
    if (auto problem = observation_problem(row)) return fail(line_number, std::move(*problem));
    // The observe field is read only after the numbers, so a bad number on a line is reported
    // before a bad observe. The member stays as written; observed_member matches it against a deck
    // later.
    if (column[kObserve]) {
      const std::string_view field = fields[*column[kObserve]];
      std::optional<ObserveField> observed = parse_observe_field(field);
      if (!observed) return fail(line_number, observed_problem(field));
      row.observe = observed->observe;
      row.member = std::move(observed->member);
    }
    rows.push_back(row);
  }
  if (!have_header) return fail(0, "the data file is empty");
  if (rows.empty()) return fail(0, "the data file has a header but no observations");
  return rows;
}

std::variant<std::vector<Observation>, RunError> read_observation_file(const std::string& path) {
  // Failures of read_limited_text_file arrive as RunFailure and are returned as their error value,
  // so this function reports rather than throws for them.
  try {
    return read_observations(read_limited_text_file(path, kMaxObservationBytes, "data file"), path);
  } catch (const RunFailure& failure) {
    return failure.error();
  }
}

}  // namespace tavo
