/*
 * Reads a keyword deck, TOML text, into a TransportInput together with the line of each value, and
 * writes a TransportInput back as such a deck; deck_kind tells a keyword deck from a classic one
 * by its first characters. read_keyword_deck parses with toml++, then a Reader walks the root
 * table and sends each key, by the deck schema, to a section, the production table, the inflow
 * conditions, the chain members or an initial profile. Every problem goes through fail, which
 * keeps only the one that stands first in the file; checks that need the whole deck (missing root
 * keys, members, layer coverage) run after the walk, and take returns that problem or the record.
 * write_keyword_deck follows the schema's order, inserting production after the initial section
 * and appending inflow conditions and members.
 */
#include "deck/keyword_deck.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "deck/deck_schema.h"
#include "deck/run_error.h"

namespace tavo {
namespace {

// A problem of a keyword deck longer than this is cut: the parser's messages quote the text
// they met.
constexpr std::size_t kProblemChars = 200;

// A line end counts as a blank, so deck_kind skips blank lines between the first line and the
// first value.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line toml++ records for where the node begins; every message of the Reader is placed by it
// or by the key's own source line.
int line_of_node(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// "a string", "an integer", ... for "must be a number, not ...".
std::string kind_of(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      // Every node type not named above (dates, times and date-times) ends here.
      return "a date or time";
  }
}

// The sections in the order the schema first names them.
std::vector<std::string_view> sections() {
  // A section named by many fields is listed once, at the place of its first field.
  std::vector<std::string_view> names;
  for (const DeckField& field : deck_fields()) {
    if (!field.section.empty() &&
        std::find(names.begin(), names.end(), field.section) == names.end()) {
      names.push_back(field.section);
    }
  }
  return names;
}

// A section that holds only output requests (every value depends on a count) may be left out.
bool optional_section(std::string_view section) {
  // A section is optional when every field in it either depends on a count (present_if) or is
  // itself a list count; one plain field makes it required.
  for (const DeckField& field : deck_fields()) {
    if (field.section == section && field.present_if == nullptr && !is_list_count(field)) {
      return false;
    }
  }
  return true;
}

// Root keys have no section: key_name("", "TITLE") is "TITLE", key_name("inflow", "THIST") is
// "inflow.THIST".
std::string key_name(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key) : std::string(section) + "." + std::string(key);
}

// The count field whose value gives the length of `list`.
const DeckField* count_of(const DeckField& list) {
  // The count is found as the integer field whose member pointer is the list's count pointer;
  // read_section uses the result without a null check, so every list in the schema needs such a
  // field.
  for (const DeckField& field : deck_fields()) {
    if (field.kind == ValueKind::integer && field.integer == list.count) return &field;
  }
  return nullptr;
}

// Declared ahead of the Reader, whose messages quote numbers with it; defined with the writing
// code below.
std::string toml_real(double value);

// The table of the inflow conditions beyond the histogram, and their keys in it.
constexpr std::string_view kInflowSection = "inflow";

// These three keys of [inflow] are read by read_conditions, not through the schema.
bool is_condition_key(std::string_view key) {
  return key == "dirac" || key == "exponential" || key == "linear";
}

// A real value of an inflow condition and what it may hold.
struct ConditionValue {
  std::string_view key;
  double* value;
  // Defaults: a value must be present, not negative and finite; each flag widens one of these.
  bool required = true;
  bool negative = false;  // may be negative
  bool infinite = false;  // may be +inf (an end that never comes)
};

// One Reader per deck: read fills the record and notes problems, take hands out the outcome.
class Reader {
 public:
  // Keeps the problem that stands first in the file. A missing key, named at its table's
  // header, counts after every problem at a key: a misspelt key is named as such, not as the
  // key it misses.
  void fail(int line, std::string problem, bool missing = false) {
    const long rank = missing || line <= 0 ? std::numeric_limits<int>::max() + long{line} : line;
    // Strictly less: of two problems with the same rank the one reported first stays.
    if (!problem_ || rank < rank_) {
      problem_ = ReadError{ReadErrorKind::keyword_deck, line, std::move(problem)};
      rank_ = rank;
    }
  }

  void missing(int line, std::string_view section, std::string_view key) {
    fail(line, "missing key " + key_name(section, key), true);
  }

  void read(const toml::table& root) {
    // The solute's name first: the members' parents may name it.
    if (const toml::node* solute = root.get(kSoluteKey)) read_solute(*solute);
    for (const auto& [key, node] : root) {
      const std::string_view name = key.str();
      const DeckField* field = find_deck_field(name);
      // Already read above.
      if (name == kSoluteKey) {
        continue;
      } else if (field != nullptr && field->section.empty()) {
        read_value(*field, node, "");
      } else if (name == kMemberSection) {
        read_members(node);
      } else if (name == kProductionSection) {
        if (const toml::table* table = node.as_table()) {
          read_production(*table);
        } else {
          fail(line_of_node(node), std::string(name) + " must be a table ([" + std::string(name) +
                                       "]), not " + kind_of(node));
        }
      } else if (find_source_field(name) != nullptr) {
        fail(static_cast<int>(key.source().begin.line),
             quoted_text(name) + " belongs in [" + std::string(kProductionSection) + "]");
      } else if (std::find(sections_.begin(), sections_.end(), name) != sections_.end()) {
        if (const toml::table* table = node.as_table()) {
          read_section(name, *table);
        } else {
          fail(line_of_node(node), std::string(name) + " must be a table ([" + std::string(name) +
                                       "]), not " + kind_of(node));
        }
      } else if (field != nullptr) {
        fail(static_cast<int>(key.source().begin.line),
             quoted_text(name) + " belongs in [" + std::string(field->section) + "]");
      } else {
        fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(name));
      }
    }
    for (const DeckField& field : deck_fields()) {
      if (field.section.empty() && !seen(field)) missing(1, "", field.name);
    }
    // check_members needs THIST, the profiles and the inflow conditions; check_layers needs L and
    // OUTFLOW_TYPE: both run only after every key is read.
    check_members();
    check_layers();
    for (std::string_view section : sections_) {
      // An absent section gives an empty node view, whose as_table is null.
      const toml::table* table = root[section].as_table();
      if (table == nullptr && !optional_section(section)) {
        fail(1, "missing table [" + std::string(section) + "]", true);
      }
    }
  }

  std::variant<TransportInput, ReadError> take(DeckLines* lines) {
    // On a problem the record and the lines are left unused; `lines` is written only on success.
    if (problem_) return *problem_;
    if (lines != nullptr) *lines = at_;
    return in_;
  }

 private:
  // A linear search: seen_ holds one entry per value read.
  bool seen(const DeckField& field) const {
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const auto& read) { return read.first == &field; });
  }

  void read_section(std::string_view section, const toml::table& table) {
    // The table header's line is where this section's missing keys are reported.
    const int header = line_of_node(table);
    for (const auto& [key, node] : table) {
      const DeckField* field = find_deck_field(key.str());
      const std::string name = key_name(section, key.str());
      // dirac, exponential and linear are read as conditions only under [inflow]; in any other
      // section they are unknown keys.
      if (section == kInflowSection && is_condition_key(key.str())) {
        read_conditions(key.str(), node);
      } else if (find_source_field(key.str()) != nullptr) {
        fail(static_cast<int>(key.source().begin.line),
             quoted_text(name) + " is not a key of [" + std::string(section) + "]: " +
                 std::string(key.str()) + " belongs in [" + std::string(kProductionSection) + "]");
      } else if (field == nullptr || field->section.empty()) {
        fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(name));
      } else if (field->section != section) {
        fail(static_cast<int>(key.source().begin.line),
             quoted_text(name) + " is not a key of [" + std::string(section) + "]: " +
                 std::string(field->name) + " belongs in [" + std::string(field->section) + "]");
      } else {
        read_value(*field, node, section);
      }
    }
    // Counts: given, or the length of their lists (of the first, when lists pair up).
    for (const DeckField& field : deck_fields()) {
      if (field.section != section || field.kind != ValueKind::list) continue;
      const DeckField* count = count_of(field);
      const std::int32_t length = static_cast<std::int32_t>((in_.*field.list).size());
      // Only the first list of an entry sets the count, so a paired list cannot overwrite it; the
      // pairing is checked in the next loop.
      const bool first_list = &entry_of(field).front() == &field;
      if (!seen(*count)) {
        if (first_list) {
          in_.*count->integer = length;
          at_.*count->line = value_line(field, header);
        }
        // With neither count nor list given the count is 0, and the list is still reported
        // missing.
        if (!seen(field)) missing(header, section, field.name);
        continue;
      }
      if (in_.*count->integer != length && !(in_.*count->integer <= 0 && length == 0)) {
        fail(at_.*count->line, key_name(section, count->name) + " = " +
                                   std::to_string(in_.*count->integer) + " but " +
                                   key_name(section, field.name) + " holds " +
                                   std::to_string(length) + " values");
      }
      // A positive count given without its list asks for values that are not there.
      if (!seen(field) && in_.*count->integer > 0) missing(header, section, field.name);
    }
    // Lists read value by value in the classic deck pair up.
    for (const DeckField& field : deck_fields()) {
      if (field.section != section || field.kind != ValueKind::list) continue;
      const DeckField& first = entry_of(field).front();
      if (&first == &field || !seen(field) || !seen(first)) continue;
      const std::size_t a = (in_.*first.list).size();
      const std::size_t b = (in_.*field.list).size();
      if (a != b) {
        fail(value_line(field, header), key_name(section, field.name) + " holds " +
                                            std::to_string(b) + " values but " +
                                            key_name(section, first.name) + " holds " +
                                            std::to_string(a) + ": they pair up value by value");
      }
    }
    // Lists and counts were handled above. A field that depends on a count is required only while
    // that count is positive; counts read earlier in this section already stand in in_.
    for (const DeckField& field : deck_fields()) {
      if (field.section != section || seen(field) || is_list_count(field) ||
          field.kind == ValueKind::list) {
        continue;
      }
      if (field.present_if != nullptr && in_.*field.present_if <= 0) continue;
      missing(header, section, field.name);
    }
  }

  // [[inflow.dirac]] and [[inflow.exponential]] (arrays of tables), [inflow.linear] (a table).
  void read_conditions(std::string_view key, const toml::node& node) {
    const std::string name = key_name(kInflowSection, key);
    const int line = line_of_node(node);
    // Keeps the smallest line of any inflow condition; 0 means none seen yet.
    if (at_.inflow_conditions == 0 || line < at_.inflow_conditions) at_.inflow_conditions = line;
    if (key == "linear") {
      const toml::table* table = node.as_table();
      if (table == nullptr) {
        return fail(line, name + " must be a table ([" + name + "]), not " + kind_of(node));
      }
      return read_linear(name, *table);
    }
    const toml::array* array = node.as_array();
    // An array of tables only, so the as_table below always finds a table.
    if (array == nullptr || !array->is_array_of_tables()) {
      return fail(line,
                  name + " must be an array of tables ([[" + name + "]]), not " + kind_of(node));
    }
    for (const toml::node& element : *array) {
      const toml::table& table = *element.as_table();
      if (key == "dirac") {
        DiracInput pulse;
        // A pulse needs both its mass and its time, finite and not negative.
        const ConditionValue values[] = {{"mass", &pulse.mass}, {"time", &pulse.time}};
        if (read_condition(name, table, values)) in_.inflow_conditions.dirac.push_back(pulse);
      } else {
        ExponentialInput input;
        // Ca and Cb may be negative; end may be left out or be +inf, and then keeps
        // ExponentialInput's default of +inf.
        const ConditionValue values[] = {{"Ca", &input.Ca, true, true},
                                         {"Cb", &input.Cb, true, true},
                                         {"lambda", &input.lambda},
                                         {"start", &input.start},
                                         {"end", &input.end, false, false, true}};
        if (!read_condition(name, table, values)) continue;
        // The end must lie strictly after the start: start = 5.0, end = 5.0 is refused, at end's
        // line or at the table's when end was left out.
        if (!(input.end > input.start)) {
          const toml::node* end = table.get("end");
          fail(end != nullptr ? line_of_node(*end) : line_of_node(table),
               name + ".end = " + toml_real(input.end) + " must be later than its start (" +
                   toml_real(input.start) + ")");
          continue;
        }
        in_.inflow_conditions.exponential.push_back(input);
      }
    }
  }

  // The keys of one condition's table into `values`; whether every value was good.
  bool read_condition(const std::string& name, const toml::table& table,
                      std::span<const ConditionValue> values) {
    bool good = true;
    // A bad value marks the condition as not kept, but the loop goes on so every key is checked.
    const auto bad = [&](int line, std::string problem) {
      fail(line, std::move(problem));
      good = false;
    };
    for (const auto& [key, node] : table) {
      // A structured binding is not captured by every compiler's lambdas: a copy of its text is.
      const std::string_view key_text = key.str();
      const auto it = std::find_if(values.begin(), values.end(),
                                   [&](const ConditionValue& v) { return v.key == key_text; });
      const std::string entry = name + "." + std::string(key.str());
      const int line = line_of_node(node);
      const std::optional<double> number = real_of(node);
      if (it == values.end()) {
        bad(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(entry));
      } else if (!number) {
        bad(line, entry + " must be a number, not " + kind_of(node));
      } else if (std::isnan(*number) || (std::isinf(*number) && !(it->infinite && *number > 0))) {
        bad(line, entry + " = " + toml_real(*number) + " must be a finite number");
      } else if (*number < 0 && !it->negative) {
        bad(line, entry + " = " + toml_real(*number) + " must not be negative");
      } else {
        *it->value = *number;
      }
    }
    // A key that is present but bad counts as present here: its own problem is already noted.
    for (const ConditionValue& v : values) {
      if (v.required && table.get(v.key) == nullptr) {
        missing(line_of_node(table), name, v.key);
        good = false;
      }
    }
    return good;
  }

  void read_linear(const std::string& name, const toml::table& table) {
    LinearSeries series;
    bool good = true;
    for (const auto& [key, node] : table) {
      const std::string entry = name + "." + std::string(key.str());
      // A linear series holds only times and values; any other key is unknown.
      const bool times = key.str() == "times";
      if (!times && key.str() != "values") {
        fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(entry));
        good = false;
        continue;
      }
      const toml::array* array = node.as_array();
      if (array == nullptr) {
        fail(line_of_node(node), entry + " must be an array of numbers, not " + kind_of(node));
        good = false;
        continue;
      }
      std::vector<double>& into = times ? series.times : series.values;
      // A refused element is not stored, so the next time is compared with the last accepted one.
      for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        const std::string at = list_entry_name(entry, i);
        const std::optional<double> number = real_of(element);
        if (!number) {
          fail(line_of_node(element), at + " must be a number, not " + kind_of(element));
        } else if (!std::isfinite(*number)) {
          fail(line_of_node(element), at + " = " + toml_real(*number) + " must be finite");
        } else if (times && *number < 0) {
          fail(line_of_node(element), at + " = " + toml_real(*number) + " must not be negative");
        } else if (times && i > 0 && !into.empty() && !(*number > into.back())) {
          fail(line_of_node(element), at + " = " + toml_real(*number) +
                                          " must be later than the time before it (" +
                                          toml_real(into.back()) + ")");
        } else {
          into.push_back(*number);
          continue;
        }
        good = false;
      }
    }
    const int header = line_of_node(table);
    // table.get finds a key even when its array was refused, which is reported on its own.
    for (const char* key : {"times", "values"}) {
      if (table.get(key) == nullptr) {
        missing(header, name, key);
        good = false;
      }
    }
    // A series with any refused value or missing key is dropped, and its lengths are not compared.
    if (!good) return;
    if (series.times.empty()) return fail(header, name + " holds no points");
    if (series.times.size() != series.values.size()) {
      // Both keys are present here, since a missing one would have cleared `good`, so
      // table.get("values") is not null.
      return fail(line_of_node(*table.get("values")),
                  name + ".values holds " + std::to_string(series.values.size()) + " values but " +
                      name + ".times holds " + std::to_string(series.times.size()) +
                      ": they pair up value by value");
    }
    in_.inflow_conditions.linear = std::move(series);
  }

  // SOLUTE = "urea": the deck's own solute's name as the chain's first member.
  void read_solute(const toml::node& node) {
    const int line = line_of_node(node);
    const auto* text = node.as_string();
    if (text == nullptr) {
      return fail(line, std::string(kSoluteKey) + " must be a string, not " + kind_of(node));
    }
    // An empty name is refused: elsewhere an empty solute means the deck names none (check_members
    // and the writer test for empty).
    if (text->get().empty()) {
      return fail(line, std::string(kSoluteKey) + " must name the deck's solute, not be empty");
    }
    in_.solute = text->get();
    at_.solute = line;
    // Replaces the default "1", which member parents are compared with when SOLUTE is absent.
    first_name_ = in_.solute;
  }

  // [[member]]: the members of a decay chain after the deck's own solute, in order.
  void read_members(const toml::node& node) {
    const std::string name(kMemberSection);
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      return fail(line_of_node(node),
                  name + " must be an array of tables ([[" + name + "]]), not " + kind_of(node));
    }
    for (const toml::node& element : *array) {
      const toml::table& table = *element.as_table();
      ChainMember member;
      ChainMemberLines lines;
      lines.header = line_of_node(table);
      // Members are numbered from 2 because the deck's own solute is 1; the number stands as the
      // name until a name key replaces it.
      const std::size_t number = in_.members.size() + 2;  // the deck's own solute is the first
      member.name = std::to_string(number);
      // Messages count members from 1: the first [[member]] table is member[1].
      const std::string entry = name + "[" + std::to_string(in_.members.size() + 1) + "]";
      // An empty table is still stored as a member, but the required-key check below is skipped,
      // so only this problem is named for it.
      if (table.empty()) {
        fail(lines.header, entry +
                               " holds no values: a member needs at least its sorption "
                               "values KM, KIM, FM, FIM, km2 and kim2");
      }
      for (const auto& [key, value] : table) {
        const std::string_view key_text = key.str();
        const std::string at = entry + "." + std::string(key_text);
        const int line = line_of_node(value);
        if (key_text == "name" || key_text == "parent") {
          const auto* text = value.as_string();
          if (text == nullptr) {
            fail(line, at + " must be a string, not " + kind_of(value));
          } else if (key_text == "name") {
            member.name = text->get();
            lines.name = line;
          } else {
            // The parent is compared with the member's name as set so far, which is the default
            // number unless a name key came before.
            check_parent(text->get(), member.name, line, at);
          }
          continue;
        }
        if (key_text == "CHIST") {
          lines.CHIST = line;
          const toml::array* values = value.as_array();
          if (values == nullptr) {
            fail(line, at + " must be an array of numbers, not " + kind_of(value));
            continue;
          }
          // Non-numeric elements are left out of CHIST, so its length may then also differ from
          // THIST's in check_members.
          for (std::size_t i = 0; i < values->size(); ++i) {
            const toml::node& v = *values->get(i);
            if (const auto number_value = real_of(v)) {
              member.CHIST.push_back(*number_value);
            } else {
              fail(line_of_node(v),
                   list_entry_name(at, i) + " must be a number, not " + kind_of(v));
            }
          }
          continue;
        }
        const auto fields = chain_member_fields();
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.name == key_text; });
        // yield is not a schema field of a member: it is read here and may be left out, keeping
        // ChainMember's default.
        const bool is_yield = key_text == "yield";
        if (!is_yield && field == fields.end()) {
          fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(at));
          continue;
        }
        const std::optional<double> number_value = real_of(value);
        if (!number_value) {
          fail(line, at + " must be a number, not " + kind_of(value));
        } else if (is_yield) {
          lines.yield = line;
          // !(x >= 0) also catches NaN; +inf is refused separately.
          if (!(*number_value >= 0) || std::isinf(*number_value)) {
            fail(line, at + " = " + toml_real(*number_value) +
                           " must be a finite number, not negative: the mass formed per mass "
                           "decayed");
          }
          member.yield = *number_value;
        } else if (!std::isfinite(*number_value) || *number_value < 0) {
          // A member's values are rates, capacities and concentrations: a growth rate or a
          // negative capacity has no solution in a chain.
          fail(line, at + " = " + toml_real(*number_value) +
                         " must be a finite number, not "
                         "negative");
        } else if ((key_text == "FM" || key_text == "FIM") && *number_value > 1) {
          fail(line, at + " = " + toml_real(*number_value) +
                         " is a fraction of the sites: at "
                         "most 1");
        } else {
          member.*(field->value) = *number_value;
        }
      }
      if (!table.empty()) {
        // The required sorption values of a member must each be present under its table.
        for (const ChainMemberField& field : chain_member_fields()) {
          if (field.required && table.get(field.name) == nullptr) {
            missing(lines.header, entry, field.name);
          }
        }
      }
      in_.members.push_back(std::move(member));
      at_.members.push_back(lines);
    }
  }

  // A member's parent, when named, must be the member before it: chains are linear.
  void check_parent(const std::string& parent, const std::string& own, int line,
                    const std::string& at) {
    // A member naming itself as parent is refused before the chain order is checked.
    if (parent == own) {
      return fail(line, at + " = " + quoted_text(parent) +
                            " names the member itself: a chain cannot feed itself");
    }
    // The first member's parent must be the deck's own solute: SOLUTE's name, or "1" when the deck
    // has no SOLUTE.
    const std::string previous = in_.members.empty() ? first_name_ : in_.members.back().name;
    if (parent == previous) return;
    // Only chooses the message: a parent further up the chain, or a name no earlier member has.
    const bool earlier = parent == first_name_ ||
                         std::any_of(in_.members.begin(), in_.members.end(),
                                     [&](const ChainMember& m) { return m.name == parent; });
    fail(line, at + " = " + quoted_text(parent) +
                   (earlier ? " is not the member just before it: a chain here is linear, each "
                              "member formed from the one before it"
                            : " names no member before it"));
  }

  // What the members need of the rest of the deck.
  void check_members() {
    if (!in_.solute.empty()) {
      const std::string key(kSoluteKey);
      if (in_.members.empty()) {
        fail(at_.solute, key +
                             " names the deck's solute as the first member of a decay chain, "
                             "but the deck has no [[" +
                             std::string(kMemberSection) + "]] tables");
      }
      for (std::size_t i = 0; i < in_.members.size(); ++i) {
        if (in_.members[i].name == in_.solute) {
          // The name's line when the member gave one, otherwise its table's header.
          const int line = at_.members[i].name > 0 ? at_.members[i].name : at_.members[i].header;
          fail(line, std::string(kMemberSection) + "[" + std::to_string(i + 1) +
                         "].name = " + quoted_text(in_.solute) + " is " + key +
                         ", the deck's own solute: each member has a name of "
                         "its own");
        }
      }
    }
    if (in_.members.empty()) return;
    const std::string name(kMemberSection);
    // The deck's own solute counts as a member. The chain is too long once size >=
    // kMaxChainMembers, so entry kMaxChainMembers - 1, the member that first overflows the chain,
    // always exists.
    if (in_.members.size() + 1 > kMaxChainMembers) {
      fail(at_.members[kMaxChainMembers - 1].header,
           "a chain holds at most " + std::to_string(kMaxChainMembers) +
               " members, the deck's own solute included");
    }
    // Profiles, layers and production layers each refuse a chain; uniform production rates are not
    // tested here.
    if (in_.profiles.any() || in_.layers.any() || !in_.production_layers.empty()) {
      fail(at_.members.front().header,
           name +
               ": a decay chain starts from uniform initial values; initial values and production "
               "that vary in depth are for a single solute");
    }
    if (!in_.inflow_conditions.empty()) {
      fail(at_.members.front().header,
           name +
               ": a decay chain takes its inflow from INFLOW's histogram (THIST, CHIST); "
               "the other inflow conditions are for a single solute");
    }
    // A member without CHIST is left alone; one with values must have exactly one per THIST step.
    for (std::size_t i = 0; i < in_.members.size(); ++i) {
      const ChainMember& member = in_.members[i];
      const std::size_t steps = in_.THIST.size();
      if (!member.CHIST.empty() && member.CHIST.size() != steps) {
        fail(at_.members[i].CHIST, name + "[" + std::to_string(i + 1) + "].CHIST holds " +
                                       std::to_string(member.CHIST.size()) +
                                       " values but inflow.THIST holds " + std::to_string(steps) +
                                       ": they pair up value by value");
      }
    }
  }

  // The production rates: each a number under its own name; a rate left out is zero. Or the
  // layers [[production.layer]], each with its depths and rates.
  void read_production(const toml::table& table) {
    // Zero until a key other than the layer key is met, so a layers-only table leaves it at zero.
    int uniform = 0;  // the line of the first rate for the whole column
    for (const auto& [key, node] : table) {
      const std::string name = key_name(kProductionSection, key.str());
      if (key.str() == kProductionLayerKey) {
        read_production_layers(name, node);
        continue;
      }
      // Any key but the layer key counts, an unknown one included, when both forms are checked
      // below.
      if (uniform == 0) uniform = static_cast<int>(key.source().begin.line);
      const SourceField* field = find_source_field(key.str());
      if (field == nullptr) {
        fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted_text(name));
        continue;
      }
      const int line = line_of_node(node);
      // The line is noted before the value is checked.
      at_.sources.*field->line = line;
      if (const auto number = real_of(node)) {
        in_.sources.*field->rate = *number;
      } else {
        fail(line, name + " must be a number, not " + kind_of(node));
      }
    }
    // at_.production_layers is set only for a well-formed layer array. The problem is placed at
    // the later of the two forms' lines.
    if (uniform != 0 && at_.production_layers != 0) {
      fail(std::max(uniform, at_.production_layers),
           std::string(kProductionSection) +
               ": the rates are given either for the whole column or in layers ([[" +
               std::string(kProductionSection) + "." + std::string(kProductionLayerKey) +
               "]]), not both");
    }
  }

  void read_production_layers(const std::string& name, const toml::node& node) {
    const int line = line_of_node(node);
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      return fail(line,
                  name + " must be an array of tables ([[" + name + "]]), not " + kind_of(node));
    }
    // The line of the layer array, read by read_production when both forms are given.
    at_.production_layers = line;
    PendingLayers pending;
    pending.name = name;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::table& table = *array->get(i)->as_table();
      const std::string entry = list_entry_name(name, i);
      ProductionLayer layer;
      // The bottom starts as NaN so that a missing bottom is never a depth; a missing top or
      // bottom also clears pending.good, so coverage is not checked.
      layer.bottom = std::numeric_limits<double>::quiet_NaN();
      bool has_top = false, has_bottom = false;
      const auto bad = [&](int at_line, std::string problem) {
        fail(at_line, std::move(problem));
        pending.good = false;
      };
      for (const auto& [key, value] : table) {
        const std::string_view key_text = key.str();
        const std::string at = entry + "." + std::string(key_text);
        double* target = nullptr;
        if (key_text == "top") {
          target = &layer.top;
          has_top = true;
        } else if (key_text == "bottom") {
          target = &layer.bottom;
          has_bottom = true;
        } else if (const SourceField* rate = find_source_field(key_text)) {
          target = &(layer.rates.*rate->rate);
        } else {
          bad(static_cast<int>(key.source().begin.line),
              "unknown key " + quoted_text(at) +
                  " (a layer has top, bottom and the rates GM, GM1, GM2, GIM, GIM1, GIM2)");
          continue;
        }
        const std::optional<double> number = real_of(value);
        if (!number) {
          bad(line_of_node(value), at + " must be a number, not " + kind_of(value));
        } else if (std::isnan(*number) || (std::isinf(*number) && key_text != "bottom")) {
          bad(line_of_node(value), at + " = " + toml_real(*number) + " must be a finite number");
        } else if (*number < 0) {
          bad(line_of_node(value),
              at + " = " + toml_real(*number) +
                  (key_text == "top" || key_text == "bottom"
                       ? " is above the inlet: depths are not negative"
                       : " is a consumption rate, not a production rate: rates are not negative"));
        } else {
          *target = *number;
        }
      }
      if (!has_top || !has_bottom) pending.good = false;
      if (!has_top) missing(line_of_node(table), entry, "top");
      if (!has_bottom) missing(line_of_node(table), entry, "bottom");
      // Each layer's table line, so a coverage problem is named at the layer at fault.
      pending.lines.push_back(line_of_node(table));
      pending.tops.push_back(layer.top);
      pending.bottoms.push_back(layer.bottom);
      // A layer is stored even when bad; every bad or missing value above has noted a problem, so
      // the deck fails.
      in_.production_layers.push_back(layer);
    }
    pending_.push_back(std::move(pending));
  }

  // Layers, read before the column's length is known: checked once the whole deck is read.
  struct PendingLayers {
    std::string name;
    std::vector<int> lines;
    std::vector<double> tops, bottoms;
    // Set false by any refused or missing value.
    bool good = true;  // every layer read: otherwise its own problem is named, not its cover
  };

  void check_layers() {
    // OUTFLOW_TYPE 1 is a semi-infinite column reaching to +inf; any other type ends at L, which
    // the layers must reach exactly or pass with a bottom of +inf.
    const double bottom = in_.OUTFLOW_TYPE == 1 ? std::numeric_limits<double>::infinity() : in_.L;
    for (const PendingLayers& pending : pending_) {
      // Layers with problems of their own are not checked for cover: their own problem is named
      // instead.
      if (!pending.good) continue;
      if (const auto problem = layer_coverage(pending.tops, pending.bottoms, bottom)) {
        const std::size_t i = problem->index;
        // An empty production array has no lines and gives 0, which ranks the problem like a
        // missing key.
        const int line = i < pending.lines.size() ? pending.lines[i] : 0;
        std::string where = pending.name;
        // With layers, the index is appended as list_entry_name forms it; an empty list is named
        // bare before "holds no layers".
        if (!pending.tops.empty()) where += list_entry_name("", i);
        where += ' ';
        where += problem->problem;
        fail(line, std::move(where));
      }
    }
  }

  // [[0.0, 10.0, 1.0], [10.0, inf, 0.5]]: the layers of one phase's initial value, each
  // [top, bottom, value].
  void read_layers(const DeckField& field, const ProfileField& phase, const toml::node& node,
                   const std::string& name) {
    const int line = line_of_node(node);
    const toml::array* array = node.as_array();
    if (array == nullptr) {
      return fail(line,
                  name + " must be an array of layers [top, bottom, value], not " + kind_of(node));
    }
    PendingLayers pending;
    pending.name = name;
    std::vector<DepthLayer> layers;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      const std::string entry = list_entry_name(name, i);
      const int at = line_of_node(element);
      const toml::array* row = element.as_array();
      // Each layer is exactly three values: top, bottom, value.
      if (row == nullptr || row->size() != 3) {
        pending.good = false;
        fail(at, entry + " must be a layer [top, bottom, value], not " +
                     (row == nullptr ? kind_of(element)
                                     : "an array of " + std::to_string(row->size()) + " values"));
        continue;
      }
      std::array<double, 3> v{};
      bool good = true;
      constexpr std::array<const char*, 3> kParts = {"top", "bottom", "value"};
      for (std::size_t k = 0; k < 3; ++k) {
        const toml::node& item = *row->get(k);
        const std::string what = entry + " " + kParts[k];
        const std::optional<double> number = real_of(item);
        if (!number) {
          fail(line_of_node(item), what + " must be a number, not " + kind_of(item));
          good = false;
        } else if (std::isnan(*number) || (std::isinf(*number) && k != 1)) {
          fail(line_of_node(item), what + " = " + toml_real(*number) + " must be a finite number");
          good = false;
        } else if (*number < 0) {
          fail(line_of_node(item),
               what + " = " + toml_real(*number) +
                   (k == 2 ? " is negative" : " is above the inlet: depths are not negative"));
          good = false;
        } else {
          v[k] = *number;
        }
      }
      // A row with any bad part is kept out of both the layers and the pending check.
      if (!good) {
        pending.good = false;
        continue;
      }
      pending.lines.push_back(at);
      pending.tops.push_back(v[0]);
      pending.bottoms.push_back(v[1]);
      layers.push_back({v[0], v[1], v[2]});
    }
    // An empty array gets the array's own line, so "holds no layers" is placed there.
    if (array->empty()) pending.lines.push_back(line);
    pending_.push_back(std::move(pending));
    // The phase's uniform value becomes its first layer's value, 0 when none: the layers then give
    // the steps below it.
    in_.*field.real = layers.empty() ? 0.0 : layers.front().value;
    in_.layers.*phase.layers = std::move(layers);
  }

  // The phase whose initial value `field` is, when it may vary in depth; nullptr otherwise.
  static const ProfileField* profile_of(const DeckField& field) {
    // Matched by name: only CM0, CIM0, SM20 and SIM20 may be given as a table.
    for (const ProfileField& phase : profile_fields()) {
      if (phase.name == field.name) return &phase;
    }
    return nullptr;
  }

  // An initial value that varies in depth, { Ca = ..., Cb = ..., lambda = ... }: Ca is the
  // uniform value (zero when left out), Cb e^(-lambda x) the part beyond it.
  void read_profile(const DeckField& field, const ProfileField& phase, const toml::table& table,
                    const std::string& name) {
    const int line = line_of_node(table);
    // Keeps the smallest line of any profile; 0 means none seen yet.
    if (at_.profiles == 0 || line < at_.profiles) at_.profiles = line;
    // A layers key makes this a layered value: every other key, Ca included, is refused and not
    // read.
    if (const toml::node* layers = table.get("layers")) {
      for (const auto& [key, node] : table) {
        if (key.str() != "layers") {
          fail(static_cast<int>(key.source().begin.line),
               "unknown key " + quoted_text(name + "." + std::string(key.str())) +
                   " (an initial value in layers has only its layers)");
        }
      }
      return read_layers(field, phase, *layers, name + ".layers");
    }
    // Ca is the uniform value and is 0 when left out, while Cb and lambda are required.
    double Ca = 0;
    ExponentialProfile profile;
    bool has_Cb = false, has_lambda = false;
    for (const auto& [key, node] : table) {
      const std::string part = name + "." + std::string(key.str());
      double* target = nullptr;
      if (key.str() == "Ca") {
        target = &Ca;
      } else if (key.str() == "Cb") {
        target = &profile.Cb;
        has_Cb = true;
      } else if (key.str() == "lambda") {
        target = &profile.lambda;
        has_lambda = true;
      } else {
        fail(static_cast<int>(key.source().begin.line),
             "unknown key " + quoted_text(part) +
                 " (an initial profile has Ca, Cb and lambda, or only its layers)");
        continue;
      }
      const auto number = real_of(node);
      if (!number) {
        fail(line_of_node(node), part + " must be a number, not " + kind_of(node));
        continue;
      }
      // Ca may be negative; Cb and lambda may not.
      if (key.str() != "Ca" && *number < 0) {
        fail(line_of_node(node), part + " = " + toml_real(*number) + " is negative");
        continue;
      }
      *target = *number;
    }
    // Named with the full key, for instance "missing key initial.CM0.Cb", at the table's line.
    if (!has_Cb) missing(line, "", name + ".Cb");
    if (!has_lambda) missing(line, "", name + ".lambda");
    in_.*field.real = Ca;
    in_.profiles.*phase.profile = profile;
  }

  // The line of the value of `field` in the file, or `fallback` when the file has none.
  int value_line(const DeckField& field, int fallback) const {
    for (const auto& [read, line] : seen_) {
      if (read == &field) return line;
    }
    return fallback;
  }

  void read_value(const DeckField& field, const toml::node& node, std::string_view section) {
    const std::string name = key_name(section, field.name);
    const int line = line_of_node(node);
    // A field is recorded as seen even when its value is refused, so it is not also reported
    // missing.
    seen_.emplace_back(&field, line);
    switch (field.kind) {
      case ValueKind::text: {
        at_.*field.line = line;
        const auto* text = node.as_string();
        if (text == nullptr) return fail(line, name + " must be a string, not " + kind_of(node));
        const std::string& value = text->get();
        // The title must stay on one line.
        if (value.find_first_of("\r\n") != std::string::npos) {
          return fail(line, name + " must be one line");
        }
        // Length is counted in bytes, not characters.
        if (value.size() > kTitleWidth) {
          return fail(line, name + " holds " + std::to_string(value.size()) +
                                " bytes, more than the " + std::to_string(kTitleWidth) +
                                " a title may hold");
        }
        in_.*field.text = value;
        (in_.*field.text).resize(kTitleWidth, ' ');
        return;
      }
      case ValueKind::real: {
        at_.*field.line = line;
        // A table is taken as a profile only for the four phases; any other table falls through to
        // real_of and is refused as not a number.
        if (const ProfileField* phase = profile_of(field); phase != nullptr && node.is_table()) {
          return read_profile(field, *phase, *node.as_table(), name);
        }
        if (const auto number = real_of(node)) {
          in_.*field.real = *number;
        } else {
          fail(line, name + " must be a number, not " + kind_of(node));
        }
        return;
      }
      case ValueKind::integer: {
        at_.*field.line = line;
        const auto* integer = node.as_integer();
        if (integer == nullptr) {
          return fail(line, name + " must be a whole number, not " + kind_of(node));
        }
        const std::int64_t value = integer->get();
        // TOML integers are 64-bit; the record holds 32-bit ones, so values beyond that range are
        // refused, not cut.
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
          return fail(line,
                      name + " = " + std::to_string(value) + " does not fit a 32-bit integer");
        }
        in_.*field.integer = static_cast<std::int32_t>(value);
        return;
      }
      case ValueKind::list: {
        const auto* array = node.as_array();
        if (array == nullptr) {
          return fail(line, name + " must be an array of numbers, not " + kind_of(node));
        }
        // The length is checked before any value is stored, so a huge array allocates nothing.
        if (array->size() > static_cast<std::size_t>(kMaxListValues)) {
          return fail(line, name + " holds more than the " + std::to_string(kMaxListValues) +
                                " values a list may hold");
        }
        std::vector<double>& values = in_.*field.list;
        std::vector<int>& lines = at_.*field.lines;
        for (std::size_t i = 0; i < array->size(); ++i) {
          const toml::node& element = *array->get(i);
          // The line of each element is noted, whether or not its value is accepted.
          lines.push_back(line_of_node(element));
          if (const auto number = real_of(element)) {
            values.push_back(*number);
          } else {
            fail(line_of_node(element),
                 list_entry_name(name, i) + " must be a number, not " + kind_of(element));
          }
        }
        return;
      }
    }
  }

  static std::optional<double> real_of(const toml::node& node) {
    if (const auto* real = node.as_floating_point()) return real->get();
    // Integers are accepted where a real is asked for: 3 reads as 3.0.
    if (const auto* integer = node.as_integer()) return static_cast<double>(integer->get());
    return std::nullopt;
  }

  // Computed once per Reader; read and read_section consult it for every key.
  const std::vector<std::string_view> sections_ = sections();
  std::string first_name_ = "1";  // the deck's own solute, the chain's first member
  TransportInput in_;
  DeckLines at_;
  std::vector<std::pair<const DeckField*, int>> seen_;  // each value read, with its line
  std::vector<PendingLayers> pending_;
  std::optional<ReadError> problem_;
  // Meaningful only while problem_ holds a value.
  long rank_ = 0;
};

// ----- Writing -----

// The shortest text of `value` that a TOML reader gives back exactly, always a float.
std::string toml_real(double value) {
  // NaN and the infinities as TOML spells them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // to_chars gives "1" for 1.0, which TOML would read as an integer, so ".0" is added; "1e+20"
  // already reads as a float and is kept.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Whether `text` is UTF-8, which a TOML string must be.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 0x6, so it starts a 2-byte sequence; a
    // stray continuation byte gives 0 and fails.
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // Every byte after the lead must be a continuation byte, 10xxxxxx.
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

// `text` as a TOML basic string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Values of a list to a line when it does not fit on the key's own line.
constexpr std::size_t kValuesPerLine = 6;

std::string toml_list(const std::vector<double>& values) {
  std::string out = "[";
  // A long list puts six values on each indented line with a trailing comma: 8 values give "[",
  // then v0 to v5 on one line, v6 and v7 on the next, then "]" on its own line.
  const bool long_list = values.size() > kValuesPerLine;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (long_list && i % kValuesPerLine == 0) out += "\n  ";
    out += toml_real(values[i]);
    if (i + 1 < values.size()) out += (long_list && (i + 1) % kValuesPerLine == 0) ? "," : ", ";
  }
  return out + (long_list ? ",\n]" : "]");
}

}  // namespace

DeckKind deck_kind(std::string_view text) {
  // A keyword deck begins with a comment or a table header; anything else is read as classic.
  if (text.empty() || (text.front() != '#' && text.front() != '[')) return DeckKind::classic;
  const std::size_t line_end = text.find_first_of("\r\n");
  // A deck of one line is classic.
  if (line_end == std::string_view::npos) return DeckKind::classic;
  // The first character after the first line decides: a classic deck's first line is its title,
  // and its first value begins with a digit, a sign, a point, or a comma or slash of a null value.
  for (std::size_t i = line_end; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) continue;
    // What a classic deck's first value (or a null value) begins with.
    const bool classic_value =
        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == '/';
    return classic_value ? DeckKind::classic : DeckKind::keyword;
  }
  return DeckKind::classic;
}

std::variant<TransportInput, ReadError> read_keyword_deck(std::string_view text, DeckLines* lines) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The parser's description is made printable and cut to kProblemChars bytes, with "..."
    // marking the cut.
    std::string problem = printable_text(error.description());
    if (problem.size() > kProblemChars) problem = problem.substr(0, kProblemChars) + "...";
    return ReadError{ReadErrorKind::keyword_deck, static_cast<int>(error.source().begin.line),
                     problem};
  }
  Reader reader;
  reader.read(root);
  return reader.take(lines);
}

std::optional<std::string> write_keyword_deck(const TransportInput& input, std::string* problem) {
  // The reader pads the title with blanks; they are stripped so the written string holds the text
  // only.
  std::string title = input.TITLE;
  while (!title.empty() && title.back() == ' ') title.pop_back();
  if (!is_utf8(title)) {
    if (problem != nullptr) {
      *problem = "TITLE holds bytes that are not UTF-8 text, which a keyword deck cannot hold";
    }
    return std::nullopt;
  }
  // The leading '#' makes deck_kind see a keyword deck; the title's key follows, which is no
  // classic value.
  std::string out = "# tavo keyword deck\n";
  std::string_view section;
  // The production rates, all six when any is given, after the initial values.
  const auto production = [&] {
    // Uniform rates are written, all six, only when input.sources.any() holds; layers follow each
    // with its own table.
    if (input.sources.any()) {
      out += "\n[" + std::string(kProductionSection) + "]\n";
      for (const SourceField& field : source_fields()) {
        out += std::string(field.name) + " = " + toml_real(input.sources.*field.rate) + "  # " +
               std::string(field.label) + "\n";
      }
    }
    for (const ProductionLayer& layer : input.production_layers) {
      out += "\n[[" + std::string(kProductionSection) + "." + std::string(kProductionLayerKey) +
             "]]  # the rates from top to bottom\n";
      out += "top = " + toml_real(layer.top) + "\nbottom = " + toml_real(layer.bottom) + "\n";
      for (const SourceField& field : source_fields()) {
        out += std::string(field.name) + " = " + toml_real(layer.rates.*field.rate) + "\n";
      }
    }
  };
  for (const DeckField& field : deck_fields()) {
    if (field.present_if != nullptr && input.*field.present_if <= 0) continue;
    // A count is its list's length unless it is negative.
    if (is_list_count(field) && input.*field.integer >= 0) continue;
    if (field.section != section) {
      // Production goes right after the initial values, before the next section's header.
      if (section == "initial") production();
      section = field.section;
      out += "\n[" + std::string(section) + "]\n";
    }
    std::string value;
    switch (field.kind) {
      case ValueKind::text:
        value = toml_string(title);
        break;
      case ValueKind::real:
        value = toml_real(input.*field.real);
        // A profile replaces the plain number with an inline table; the layers loop comes after,
        // so layers win when a phase has both.
        for (const ProfileField& phase : profile_fields()) {
          const ExponentialProfile& e = input.profiles.*phase.profile;
          if (phase.name != field.name || !e.any()) continue;
          value = "{ Ca = " + value + ", Cb = " + toml_real(e.Cb) +
                  ", lambda = " + toml_real(e.lambda) + " }";
        }
        for (const ProfileField& phase : profile_fields()) {
          const std::vector<DepthLayer>& layers = input.layers.*phase.layers;
          if (phase.name != field.name || layers.empty()) continue;
          value = "{ layers = [";
          for (std::size_t i = 0; i < layers.size(); ++i) {
            value += (i == 0 ? "[" : ", [") + toml_real(layers[i].top) + ", " +
                     toml_real(layers[i].bottom) + ", " + toml_real(layers[i].value) + "]";
          }
          value += "] }";
        }
        break;
      case ValueKind::integer:
        value = std::to_string(input.*field.integer);
        break;
      case ValueKind::list:
        value = toml_list(input.*field.list);
        break;
    }
    out += std::string(field.name) + " = " + value;
    // Every value but the title gets its label as a remark.
    if (field.kind != ValueKind::text) out += "  # " + std::string(field.label);
    out += "\n";
    // SOLUTE goes right after the title, before any section header, since it must be a root key.
    if (field.kind == ValueKind::text && !input.solute.empty()) {
      out += std::string(kSoluteKey) + " = " + toml_string(input.solute) +
             "  # the deck's own solute, the chain's first member\n";
    }
  }
  if (section == "initial") production();
  const InflowConditions& conditions = input.inflow_conditions;
  for (const DiracInput& pulse : conditions.dirac) {
    out += "\n[[inflow.dirac]]  # mass per unit cross-section entering at one time\n";
    out += "mass = " + toml_real(pulse.mass) + "\ntime = " + toml_real(pulse.time) + "\n";
  }
  for (const ExponentialInput& e : conditions.exponential) {
    out += "\n[[inflow.exponential]]  # Ca + Cb exp(-lambda (t - start)) from start to end\n";
    out += "Ca = " + toml_real(e.Ca) + "\nCb = " + toml_real(e.Cb) +
           "\nlambda = " + toml_real(e.lambda) + "\nstart = " + toml_real(e.start) + "\n";
    // end is left out when infinite, since the reader then takes its default of +inf.
    if (!std::isinf(e.end)) out += "end = " + toml_real(e.end) + "\n";
  }
  if (!conditions.linear.times.empty()) {
    out += "\n[inflow.linear]  # values linear between the times, the last one held\n";
    out += "times = " + toml_list(conditions.linear.times) + "\n";
    out += "values = " + toml_list(conditions.linear.values) + "\n";
  }
  // Checked after everything else is written: on failure nothing is returned and only `problem`
  // says why.
  if (!is_utf8(input.solute)) {
    if (problem != nullptr) {
      *problem = std::string(kSoluteKey) +
                 " holds bytes that are not UTF-8 text, which a keyword deck cannot hold";
    }
    return std::nullopt;
  }
  for (const ChainMember& member : input.members) {
    if (!is_utf8(member.name)) {
      if (problem != nullptr) {
        *problem =
            "a member's name holds bytes that are not UTF-8 text, which a keyword deck "
            "cannot hold";
      }
      return std::nullopt;
    }
    out += "\n[[member]]  # formed where the member before it decays, times its yield\n";
    // yield and every member field are always written; CHIST only when the member has values.
    out += "name = " + toml_string(member.name) + "\nyield = " + toml_real(member.yield) + "\n";
    for (const ChainMemberField& field : chain_member_fields()) {
      out += std::string(field.name) + " = " + toml_real(member.*field.value) + "\n";
    }
    if (!member.CHIST.empty()) out += "CHIST = " + toml_list(member.CHIST) + "\n";
  }
  return out;
}

}  // namespace tavo
