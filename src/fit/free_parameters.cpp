/*
 * Turns the command-line list of free parameters into FreeParameter entries and judges one entry
 * against a deck. parse_free_parameters checks only the list's syntax. free_parameter_problem then
 * applies its tests in a fixed order and returns the first that fails: field-group reachability,
 * whether the name exists, output-only fields, shadowed values, a decay rate whose part is zero,
 * bound order, a finite deck value, the value within bounds. The helpers above the public
 * functions are local to this file.
 */
#include "fit/free_parameters.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "deck/deck_parameters.h"
#include "deck/deck_schema.h"
#include "fit/field_parameters.h"
#include "fit/text_fields.h"

namespace tavo {

namespace {

// A bound: a number, or empty for none (`none` is returned then).
std::optional<double> parse_bound(std::string_view text, double none) {
  // An empty side gives `none`; the caller passes the current infinite default, so "D=0:" keeps an
  // infinite upper bound.
  text = trimmed(text);
  if (text.empty()) return none;
  // std::from_chars does not accept a leading plus sign, so it is dropped first and "+5" reads as
  // 5.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "5x" fails the end test. "inf" is accepted as an infinite bound, but
  // "nan" is rejected.
  if (error != std::errc() || end != text.data() + text.size() || std::isnan(value)) {
    return std::nullopt;
  }
  return value;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Deck values that only choose the report's output points.
bool is_output_grid(std::string_view name) {
  std::string_view list;
  std::size_t index = 0;
  // For a list entry recognised by split_list_entry, the field is looked up by the list's name.
  if (split_list_entry(name, list, index)) name = list;
  const DeckField* field = find_deck_field(name);
  return field != nullptr && field->output_only;
}

}  // namespace

std::variant<std::vector<FreeParameter>, std::string> parse_free_parameters(std::string_view list) {
  std::vector<FreeParameter> parameters;
  // Each pass takes the text up to the next comma. A trailing comma or an empty list leaves an
  // empty item, so "D," is refused.
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    if (item.empty()) return std::string("an empty entry in the list of free parameters");
    const std::size_t equals = item.find('=');
    FreeParameter parameter;
    parameter.name = std::string(trimmed(item.substr(0, equals)));
    if (parameter.name.empty()) return quoted(item) + " names no parameter";
    // No deck name is that long; the message quotes it cut.
    if (parameter.name.size() > kQuotedChars)
      return quoted(parameter.name) + " is not a deck value";
    // Without '=', both bounds stay infinite.
    if (equals != std::string_view::npos) {
      const std::string_view range = item.substr(equals + 1);
      const std::size_t colon = range.find(':');
      if (colon == std::string_view::npos) {
        return quoted(item) + ": bounds are written LOW:HIGH";
      }
      const auto lower = parse_bound(range.substr(0, colon), parameter.lower);
      const auto upper = parse_bound(range.substr(colon + 1), parameter.upper);
      if (!lower || !upper) {
        return quoted(item) + ": the bounds are not numbers";
      }
      parameter.lower = *lower;
      parameter.upper = *upper;
    }
    // Names are compared exactly, so "D" and "d" both pass here. Case is judged later against the
    // deck.
    for (const FreeParameter& earlier : parameters) {
      if (earlier.name == parameter.name) return parameter.name + " is named twice";
    }
    parameters.push_back(std::move(parameter));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return parameters;
}

std::optional<std::string> free_parameter_problem(const TransportInput& deck,
                                                  const FreeParameter& parameter) {
  const std::string& name = parameter.name;
  // A group name with no problem still goes on to the value tests below.
  if (is_field_name(name)) {
    if (auto problem = field_name_problem(deck, name)) return problem;
  }
  const std::optional<double> value = free_value_of(deck, name);
  if (!value) {
    std::string problem = name + " is not a value of this deck";
    for (const std::string& known : deck_value_names(deck)) {
      // Only a name that differs from a deck name by letter case alone gets the hint.
      if (known != name && upper_case(known) == upper_case(name)) {
        return problem + " (names are case-sensitive: did you mean " + known + "?)";
      }
    }
    if (name.find('(') != std::string::npos) {
      return problem + " (a list entry beyond the deck's list, or not a list)";
    }
    return problem;
  }
  if (is_output_grid(name)) {
    return name +
           " only chooses the report's output points; it does not enter the computed "
           "concentrations";
  }
  if (auto shadowed = shadowed_value(deck, name)) return shadowed;
  // An exponential part's decay rate moves nothing while the part itself is zero.
  if (name.ends_with(".lambda")) {
    // Removing six characters keeps the dot: "X.lambda" becomes "X." and then "X.Cb".
    const std::string part = name.substr(0, name.size() - 6) + "Cb";
    if (const double* Cb = find_deck_value(deck, part); Cb != nullptr && *Cb == 0) {
      return name + " changes nothing while " + part + " is zero";
    }
  }
  // The negated test also refuses equal bounds such as "D=5:5".
  if (!(parameter.lower < parameter.upper)) {
    return name + ": the lower bound " + number_text(parameter.lower) +
           " is not below the upper bound " + number_text(parameter.upper);
  }
  // Bound order is checked first, so the range message is only given for well-ordered bounds.
  if (!std::isfinite(*value)) return name + ": its deck value is not a finite number";
  if (*value < parameter.lower || *value > parameter.upper) {
    return name + ": its deck value " + number_text(*value) + " lies outside its bounds " +
           number_text(parameter.lower) + ":" + number_text(parameter.upper);
  }
  return std::nullopt;
}

}  // namespace tavo
