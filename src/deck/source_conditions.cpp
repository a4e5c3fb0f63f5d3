/*
 * Holds the six production rates as one constant table of rows. Each row ties a deck name and
 * label to the powers in its unit, its member in SourceConditions and its line member in
 * SourceLines. Lookup by name, the first nonzero rate and the classic-deck refusals all scan that
 * table in phase order.
 */
#include "deck/source_conditions.h"

#include <array>

namespace tavo {

namespace {

using S = SourceConditions;
using At = SourceLines;

// A rate in the water is a concentration per time; on the sites a sorbed concentration
// (concentration times volume per mass) per time.
constexpr SourceField water(std::string_view name, std::string_view label, double S::*rate,
                            int At::*line) {
  // Time -1 and concentration 1 give a concentration per time; length and mass stay 0.
  SourceField field;
  field.name = name;
  field.label = label;
  field.time = -1;
  field.concentration = 1;
  field.rate = rate;
  field.line = line;
  return field;
}

constexpr SourceField sorbed(std::string_view name, std::string_view label, double S::*rate,
                             int At::*line) {
  // Starts from the water row and adds length 3 and mass -1. With mg/L, cm, g and h, unit_text
  // writes such a rate as "(mg/L) cm3/(g h)".
  SourceField field = water(name, label, rate, line);
  field.length = 3;
  field.mass = -1;
  return field;
}

constexpr std::array<SourceField, 6> kSourceFields = {
    water("GM", "production rate, mobile water", &S::GM, &At::GM),
    sorbed("GM1", "production rate, mobile instantaneous sites", &S::GM1, &At::GM1),
    sorbed("GM2", "production rate, mobile rate-limited sites", &S::GM2, &At::GM2),
    water("GIM", "production rate, immobile water", &S::GIM, &At::GIM),
    sorbed("GIM1", "production rate, immobile instantaneous sites", &S::GIM1, &At::GIM1),
    sorbed("GIM2", "production rate, immobile rate-limited sites", &S::GIM2, &At::GIM2),
};

}  // namespace

std::span<const SourceField> source_fields() {
  return kSourceFields;
}

const SourceField* find_source_field(std::string_view name) {
  for (const SourceField& field : kSourceFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

const SourceField* first_production(const SourceConditions& sources) {
  for (const SourceField& field : kSourceFields) {
    // The table's order decides which rate is named: with GM zero and both GM1 and GIM set, GM1 is
    // returned.
    if (sources.*field.rate != 0) return &field;
  }
  return nullptr;
}

std::string classic_deck_refusal(const SourceField& rate) {
  return "holds zero-order production (" + std::string(kProductionSection) + "." +
         std::string(rate.name) + "), which a classic deck cannot hold; it stays a keyword deck";
}

std::string classic_deck_layers_refusal() {
  return "holds zero-order production in layers (" + std::string(kProductionSection) + "." +
         std::string(kProductionLayerKey) +
         "), which a classic deck cannot hold; it stays a keyword deck";
}

}  // namespace tavo
