#include "deck/deck_parameters.h"

#include "deck/deck_schema.h"

namespace tavo {

double* find_deck_value(TransportInput& input, std::string_view name) {
  if (const SourceField* field = find_source_field(name)) return &(input.sources.*field->rate);
  if (const DeckField* field = find_deck_field(name)) {
    return field->kind == ValueKind::real ? &(input.*field->real) : nullptr;
  }
  std::string_view list;
  std::size_t index = 0;
  if (!split_list_entry(name, list, index)) return nullptr;
  const DeckField* field = find_deck_field(list);
  if (field == nullptr || field->kind != ValueKind::list) return nullptr;
  std::vector<double>& values = input.*field->list;
  return index < values.size() ? &values[index] : nullptr;
}

const double* find_deck_value(const TransportInput& input, std::string_view name) {
  return find_deck_value(const_cast<TransportInput&>(input), name);
}

std::vector<std::string> deck_value_names(const TransportInput& input) {
  std::vector<std::string> names;
  const std::span<const DeckField> fields = deck_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const DeckField& field = fields[i];
    if (field.kind == ValueKind::real) names.emplace_back(field.name);
    if (field.kind != ValueKind::list || (i > 0 && fields[i - 1].entry == field.entry)) continue;
    // The lists of one entry, value by value: THIST(1), CHIST(1), THIST(2), ...
    const std::span<const DeckField> entry = entry_of(field);
    for (std::size_t k = 0; k < (input.*field.list).size(); ++k) {
      for (const DeckField& member : entry) {
        if (k < (input.*member.list).size()) names.push_back(list_entry_name(member.name, k));
      }
    }
  }
  return names;
}

}  // namespace tavo
