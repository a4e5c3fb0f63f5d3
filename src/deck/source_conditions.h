// Zero-order production: solute released or formed at a constant rate from time zero, uniform in
// depth, in any of the six phases. A classic deck has none; a keyword deck gives the rates in its
// [production] table. One row per rate (name, label, member, deck line) serves the keyword deck's
// reader and writer, the checks, the report and lookup by name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "deck/units.h"

namespace tavo {

// Each rate is per unit of what carries the phase: a concentration per time in the water (per
// volume of mobile or immobile water), a sorbed concentration per time on the sites (per mass of
// the region's sorbent, as the sites' initial values SM20 and SIM20 are).
struct SourceConditions {
  double GM = 0;    // mobile water
  double GM1 = 0;   // mobile instantaneous sites
  double GM2 = 0;   // mobile rate-limited sites
  double GIM = 0;   // immobile water
  double GIM1 = 0;  // immobile instantaneous sites
  double GIM2 = 0;  // immobile rate-limited sites

  // Whether any rate is not zero: without production the solution is the classic one.
  bool any() const { return GM != 0 || GM1 != 0 || GM2 != 0 || GIM != 0 || GIM1 != 0 || GIM2 != 0; }
  friend bool operator==(const SourceConditions&, const SourceConditions&) = default;
};

// The rates in one layer of the column, from depth `top` down to `bottom` (+inf: to the bottom of
// the column). Layers of production cover the column without gaps or overlaps, as layers of
// initial values do.
struct ProductionLayer {
  double top = 0;
  double bottom = 0;
  SourceConditions rates;
  friend bool operator==(const ProductionLayer&, const ProductionLayer&) = default;
};

// The keyword deck's array of tables of the layers, in [production]: [[production.layer]].
inline constexpr std::string_view kProductionLayerKey = "layer";

// Why a deck with production in layers has no classic form.
std::string classic_deck_layers_refusal();

// The keyword deck line of every rate; zero for a rate the deck did not give.
struct SourceLines {
  int GM = 0, GM1 = 0, GM2 = 0, GIM = 0, GIM1 = 0, GIM2 = 0;
  friend bool operator==(const SourceLines&, const SourceLines&) = default;
};

// One production rate: its name and unit (the base), its member and the member of its line.
struct SourceField : Quantity {
  double SourceConditions::*rate = nullptr;
  int SourceLines::*line = nullptr;
};

// The keyword deck's table of the rates.
inline constexpr std::string_view kProductionSection = "production";

// Every rate, in the order of the phases above.
std::span<const SourceField> source_fields();

// The row of `name` ("GM"), or nullptr.
const SourceField* find_source_field(std::string_view name);

// The first rate that is not zero, or nullptr: production, which a classic deck cannot hold.
const SourceField* first_production(const SourceConditions& sources);

// Why a deck with the production rate `rate` has no classic form.
std::string classic_deck_refusal(const SourceField& rate);

}  // namespace tavo
