/*
 * Turns a parameter name into a pointer to the value it names inside a TransportInput, lists the
 * names a deck's values can be given, and says when a named value is overridden by layered values.
 * find_deck_value tries source rates, later chain members, initial profile parts and scalar deck
 * fields. Names split as list entries go on to inflow conditions and deck lists. deck_value_names
 * produces names in the forms these lookups accept. A nullptr means the name is unknown or its
 * index lies past the end of its list.
 */
#include "deck/deck_parameters.h"

#include <string>

#include "deck/chain_member.h"
#include "deck/deck_schema.h"
#include "deck/source_conditions.h"

namespace tavo {

namespace {

// The values of the inflow conditions that may be chosen by name, as "dirac.mass(1)": those a
// fit may free without breaking the order of the deck's times.
struct ConditionName {
  std::string_view name;
  double DiracInput::*dirac = nullptr;
  double ExponentialInput::*exponential = nullptr;
};
// Dirac entries set only the dirac pointer; exponential entries leave it null, and condition_value
// uses that null to choose the exponential list.
constexpr ConditionName kConditionNames[] = {
    {"dirac.mass", &DiracInput::mass},
    {"dirac.time", &DiracInput::time},
    {"exponential.Ca", nullptr, &ExponentialInput::Ca},
    {"exponential.Cb", nullptr, &ExponentialInput::Cb},
    {"exponential.lambda", nullptr, &ExponentialInput::lambda},
};

double* condition_value(InflowConditions& conditions, std::string_view list, std::size_t index) {
  for (const ConditionName& c : kConditionNames) {
    if (c.name != list) continue;
    if (c.dirac != nullptr) {
      // An index past the end of the list gives nullptr rather than a new entry.
      return index < conditions.dirac.size() ? &(conditions.dirac[index].*c.dirac) : nullptr;
    }
    return index < conditions.exponential.size() ? &(conditions.exponential[index].*c.exponential)
                                                 : nullptr;
  }
  // A name not in the table gives nullptr, so find_deck_value goes on to the deck's own lists.
  return nullptr;
}

// An initial profile's part by name, "CM0.Cb" or "CM0.lambda"; nullptr for other names.
double* profile_value(InitialProfiles& profiles, std::string_view name) {
  for (const ProfileField& phase : profile_fields()) {
    // Matched by prefix: "CM0.Cb" leaves ".Cb". A part other than ".Cb" or ".lambda" moves on to
    // the next phase.
    if (name.substr(0, phase.name.size()) != phase.name) continue;
    const std::string_view part = name.substr(phase.name.size());
    if (part == ".Cb") return &(profiles.*phase.profile).Cb;
    if (part == ".lambda") return &(profiles.*phase.profile).lambda;
  }
  return nullptr;
}

// A value of a chain member after the deck's own solute by name, "member2.KM" or
// "member3.yield" (the deck's own solute is member 1, whose values have their plain names);
// nullptr for other names.
double* member_value(std::vector<ChainMember>& members, std::string_view name) {
  if (!name.starts_with(kMemberPrefix)) return nullptr;
  const std::size_t dot = name.find('.');
  // For "member3.KM", dot is 7 and digits is "3"; a missing dot is rejected just below.
  const std::string_view digits = name.substr(kMemberPrefix.size(), dot - kMemberPrefix.size());
  // One or two digits with no leading zero: "member02.KM" is refused, "member10.KM" is accepted.
  if (dot == std::string_view::npos || digits.empty() || digits.size() > 2 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return nullptr;
  }
  const std::size_t number = std::stoul(std::string(digits));
  // Member 2 is members[0]; with three members the numbers 2 to 4 resolve. "member1" is refused
  // because the deck's own solute uses plain names.
  if (number < 2 || number - 2 >= members.size()) return nullptr;
  ChainMember& member = members[number - 2];
  const std::string_view key = name.substr(dot + 1);
  // yield is not in chain_member_fields, so it is checked on its own; CHIST cannot be reached by
  // name here.
  if (key == "yield") return &member.yield;
  for (const ChainMemberField& field : chain_member_fields()) {
    if (field.name == key) return &(member.*field.value);
  }
  return nullptr;
}

// " (KEY, line N of FILE)": where the deck gives the layers that win.
std::string where(std::string_view key, int line, std::string_view file) {
  std::string text = " (" + std::string(key);
  if (line > 0) text += ", line " + std::to_string(line);
  if (line > 0 && !file.empty()) text += " of " + std::string(file);
  return text + ")";
}

}  // namespace

std::optional<std::string> shadowed_value(const TransportInput& input, std::string_view name,
                                          const DeckLines* lines, std::string_view file) {
  const std::string changes_nothing = std::string(name) + " changes nothing: the deck gives ";
  // When the deck has production layers, every source rate name is overridden by them.
  if (find_source_field(name) != nullptr && !input.production_layers.empty()) {
    return changes_nothing + "the production rates in layers" +
           where("[[" + std::string(kProductionSection) + "." + std::string(kProductionLayerKey) +
                     "]]",
                 lines ? lines->production_layers : 0, file);
  }
  for (const ProfileField& phase : profile_fields()) {
    // Only phases given in layers count, and the name must be the phase itself or its ".Cb" or
    // ".lambda" part.
    if ((input.layers.*phase.layers).empty() || !name.starts_with(phase.name)) continue;
    const std::string_view part = name.substr(phase.name.size());
    if (!part.empty() && part != ".Cb" && part != ".lambda") continue;
    // The phase's deck field supplies the section for the message and the DeckLines member that
    // holds its line.
    const DeckField& field = *find_deck_field(phase.name);
    return changes_nothing + std::string(phase.name) + " in layers" +
           where(std::string(field.section) + "." + std::string(phase.name),
                 lines ? lines->*field.line : 0, file);
  }
  return std::nullopt;
}

double* find_deck_value(TransportInput& input, std::string_view name) {
  // Source rates are tried first, so a source field name always resolves here before the deck
  // fields are looked at.
  if (const SourceField* field = find_source_field(name)) return &(input.sources.*field->rate);
  if (double* value = member_value(input.members, name)) return value;
  if (double* value = profile_value(input.profiles, name)) return value;
  if (const DeckField* field = find_deck_field(name)) {
    // A deck field that is not real, such as a list named without an index, gives nullptr and is
    // not read as a list entry.
    return field->kind == ValueKind::real ? &(input.*field->real) : nullptr;
  }
  std::string_view list;
  std::size_t index = 0;
  if (!split_list_entry(name, list, index)) return nullptr;
  if (double* value = condition_value(input.inflow_conditions, list, index)) return value;
  const DeckField* field = find_deck_field(list);
  if (field == nullptr || field->kind != ValueKind::list) return nullptr;
  std::vector<double>& values = input.*field->list;
  return index < values.size() ? &values[index] : nullptr;
}

const double* find_deck_value(const TransportInput& input, std::string_view name) {
  // Shares the non-const lookup; the pointer is handed back as const.
  return find_deck_value(const_cast<TransportInput&>(input), name);
}

std::vector<std::string> deck_value_names(const TransportInput& input) {
  std::vector<std::string> names;
  const std::span<const DeckField> fields = deck_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const DeckField& field = fields[i];
    if (field.kind == ValueKind::real) names.emplace_back(field.name);
    // The first list of an entry writes out every list of that entry. A later list of the same
    // entry, which comes right after it in the fields, is skipped. The first list's length sets
    // the count, and shorter lists drop out once their values run out.
    if (field.kind != ValueKind::list || (i > 0 && fields[i - 1].entry == field.entry)) continue;
    // The lists of one entry, value by value: THIST(1), CHIST(1), THIST(2), ...
    const std::span<const DeckField> entry = entry_of(field);
    for (std::size_t k = 0; k < (input.*field.list).size(); ++k) {
      for (const DeckField& member : entry) {
        if (k < (input.*member.list).size()) names.push_back(list_entry_name(member.name, k));
      }
    }
  }
  for (const ConditionName& c : kConditionNames) {
    // A condition's count is the length of the dirac or the exponential list it belongs to.
    const std::size_t count = c.dirac != nullptr ? input.inflow_conditions.dirac.size()
                                                 : input.inflow_conditions.exponential.size();
    for (std::size_t k = 0; k < count; ++k) names.push_back(list_entry_name(c.name, k));
  }
  // The parts of the initial values that vary in depth, of the phases that do.
  for (const ProfileField& phase : profile_fields()) {
    // Only phases whose profile has any part set offer their Cb and lambda.
    if (!(input.profiles.*phase.profile).any()) continue;
    names.push_back(std::string(phase.name) + ".Cb");
    names.push_back(std::string(phase.name) + ".lambda");
  }
  // The values of a chain's members after the deck's own solute.
  for (std::size_t j = 0; j < input.members.size(); ++j) {
    // members[0] is "member2.", matching member_value's numbering; each member lists yield first,
    // then its fields in table order.
    const std::string prefix = std::string(kMemberPrefix) + std::to_string(j + 2) + ".";
    names.push_back(prefix + "yield");
    for (const ChainMemberField& field : chain_member_fields()) {
      names.push_back(prefix + std::string(field.name));
    }
  }
  return names;
}

}  // namespace tavo
