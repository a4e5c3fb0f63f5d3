#include "fit/field_parameters.h"

#include <algorithm>
#include <cmath>

#include "deck/deck_parameters.h"
#include "model/model_parameters.h"

namespace tavo {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A group set through its deck value must come back to the value asked for to this fraction:
// the inverse formulas lose a few roundings, a deck value that does not reach the group loses
// everything.
constexpr double kReached = 1e-9;

DimensionlessGroups groups_of(const TransportInput& d) {
  return derive_parameters(d, d.L);
}

// One way of setting a group: the deck value it moves and the formula that gives that value.
struct FieldWay {
  std::string_view group;
  std::string_view mover;  // a deck name; "KM,KIM" for R's common factor
  bool preferred;          // the group's way when no @ names one (BETA decides by the deck)
  double (*value)(const TransportInput& d);
  // Sets the moved deck value(s) of `d` for the group to take `target`, the others held.
  void (*set)(TransportInput& d, double target);
  ValueRange natural;  // the group's own range
};

constexpr ValueRange kFromZero{0, false, kInfinity};
constexpr ValueRange kAboveZero{0, true, kInfinity};

double velocity(const TransportInput& d) {
  return pore_velocities(d).total;
}
double retardation(const TransportInput& d) {
  return groups_of(d).R;
}
double beta(const TransportInput& d) {
  return groups_of(d).BETA1;
}
// Sorbed-to-dissolved ratios of the sites: mobile equilibrium, mobile kinetic, immobile
// equilibrium and kinetic, each per unit of the whole water content.
double sorbed_m1(const TransportInput& d) {
  return d.f * d.RHOb * d.FM * d.KM / d.THETA;
}
double sorbed_m2(const TransportInput& d) {
  return d.f * d.RHOb * (1.0 - d.FM) * d.KM / d.THETA;
}
double sorbed_im1(const TransportInput& d) {
  return (1.0 - d.f) * d.RHOb * d.FIM * d.KIM / d.THETA;
}
double sorbed_im2(const TransportInput& d) {
  return (1.0 - d.f) * d.RHOb * (1.0 - d.FIM) * d.KIM / d.THETA;
}
// L THETA / Q: the time water takes through the column, the scale of the decay groups.
double residence(const TransportInput& d) {
  return d.L * d.THETA / d.Q;
}

constexpr FieldWay kWays[] = {
    {"v", "Q", true, velocity, [](TransportInput& d, double v) { d.Q = v * d.THETA; }, kFromZero},
    {"R", "KM,KIM", true, retardation,
     [](TransportInput& d, double r) {
       const double sum = (r - 1.0) * d.THETA / d.RHOb;
       const double now = d.f * d.KM + (1.0 - d.f) * d.KIM;
       if (now > 0) {
         d.KM *= sum / now;
         d.KIM *= sum / now;
       } else {
         d.KM = d.KIM = sum;
       }
     },
     ValueRange{1, false, kInfinity}},
    {"R", "KM", false, retardation,
     [](TransportInput& d, double r) {
       d.KM = ((r - 1.0) * d.THETA / d.RHOb - (1.0 - d.f) * d.KIM) / d.f;
     },
     ValueRange{1, false, kInfinity}},
    {"R", "KIM", false, retardation,
     [](TransportInput& d, double r) {
       d.KIM = ((r - 1.0) * d.THETA / d.RHOb - d.f * d.KM) / (1.0 - d.f);
     },
     ValueRange{1, false, kInfinity}},
    {"BETA", "PHI", false, beta,
     [](TransportInput& d, double b) { d.PHI = b * groups_of(d).R - sorbed_m1(d); },
     ValueRange{0, true, 1}},
    {"BETA", "FM", false, beta,
     [](TransportInput& d, double b) {
       d.FM = (b * groups_of(d).R - d.PHI) * d.THETA / (d.f * d.RHOb * d.KM);
     },
     ValueRange{0, true, 1}},
    // R = 1 + b + f c and BETA R = PHI + f a, both linear in f.
    {"BETA", "f", false, beta,
     [](TransportInput& d, double b) {
       const double a = d.RHOb * d.FM * d.KM / d.THETA;
       const double k = d.RHOb * d.KIM / d.THETA;
       const double c = d.RHOb * (d.KM - d.KIM) / d.THETA;
       d.f = (b * (1.0 + k) - d.PHI) / (a - b * c);
     },
     ValueRange{0, true, 1}},
    {"OMEGA", "ALFA", true, [](const TransportInput& d) { return groups_of(d).OMEGA; },
     [](TransportInput& d, double w) { d.ALFA = w * d.Q / d.L; }, kFromZero},
    {"P", "D", true, [](const TransportInput& d) { return groups_of(d).P; },
     [](TransportInput& d, double p) { d.D = d.L * d.Q / (d.PHI * d.THETA * p); }, kAboveZero},
    {"KM0", "km2", true, [](const TransportInput& d) { return groups_of(d).KM0; },
     [](TransportInput& d, double k) { d.km2 = k / (residence(d) * sorbed_m2(d)); }, kFromZero},
    {"KIM0", "kim2", true, [](const TransportInput& d) { return groups_of(d).KIM0; },
     [](TransportInput& d, double k) { d.kim2 = k / (residence(d) * sorbed_im2(d)); }, kFromZero},
    {"EM1", "LM", true, [](const TransportInput& d) { return groups_of(d).EM1; },
     [](TransportInput& d, double e) { d.LM = (e / residence(d) - d.LM1 * sorbed_m1(d)) / d.PHI; },
     kFromZero},
    {"EM2", "LM2", true, [](const TransportInput& d) { return groups_of(d).EM2; },
     [](TransportInput& d, double e) { d.LM2 = e / (residence(d) * sorbed_m2(d)); }, kFromZero},
    {"EIM1", "LIM", true, [](const TransportInput& d) { return groups_of(d).EIM1; },
     [](TransportInput& d, double e) {
       d.LIM = (e / residence(d) - d.LIM1 * sorbed_im1(d)) / (1.0 - d.PHI);
     },
     kFromZero},
    {"EIM2", "LIM2", true, [](const TransportInput& d) { return groups_of(d).EIM2; },
     [](TransportInput& d, double e) { d.LIM2 = e / (residence(d) * sorbed_im2(d)); }, kFromZero},
};

// The group's way in `deck` for `name` ("BETA", "BETA@f"); nothing when there is none.
const FieldWay* find_way(const TransportInput& deck, std::string_view name) {
  const std::size_t at = name.find('@');
  const std::string_view group = name.substr(0, at);
  std::string_view mover;
  if (at != std::string_view::npos) {
    mover = name.substr(at + 1);
  } else if (group == "BETA") {
    // Water that is not all mobile makes a two-region model, whose share is the mobile water's;
    // otherwise the sites' split makes a two-site model's share.
    mover = deck.PHI < 1.0 ? "PHI" : "FM";
  }
  for (const FieldWay& way : kWays) {
    if (way.group != group) continue;
    if (mover.empty() ? way.preferred : way.mover == mover) return &way;
  }
  return nullptr;
}

bool is_group(std::string_view group) {
  return std::any_of(std::begin(kWays), std::end(kWays),
                     [group](const FieldWay& way) { return way.group == group; });
}

std::vector<std::string> movers_of(const FieldWay& way) {
  if (way.mover == "KM,KIM") return {"KM", "KIM"};
  return {std::string(way.mover)};
}

std::string text_of(double value) {
  return short_number(value);
}

// Sets the group through `way`; what is wrong when the moved values leave their ranges or the
// group does not come back to `target`. With `lenient`, a group that its deck value no longer
// changes (the formula divides by 0: KM0 once FM is 1) leaves the deck as it is: the group has
// no effect there.
std::optional<std::string> set_through(const FieldWay& way, TransportInput& deck,
                                       std::string_view name, double target, bool lenient) {
  TransportInput moved = deck;
  way.set(moved, target);
  for (const std::string& mover : movers_of(way)) {
    const double value = *find_deck_value(moved, mover);
    if (lenient && !std::isfinite(value)) return std::nullopt;
    const std::optional<ValueRange> range = physical_range(moved, mover);
    if (!std::isfinite(value) || (range && !range->holds(value))) {
      return std::string(name) + " = " + text_of(target) + " would need " + mover + " = " +
             text_of(value) + ", outside its physical range, with the other deck values held";
    }
  }
  const double reached = way.value(moved);
  if (!(std::fabs(reached - target) <= kReached * std::max(std::fabs(target), 1.0))) {
    return std::string(name) + " cannot be set to " + text_of(target) + " through " +
           std::string(way.mover) + " with the other deck values held (it stays " +
           text_of(reached) + ")";
  }
  deck = moved;
  return std::nullopt;
}

}  // namespace

bool is_field_name(std::string_view name) {
  return is_group(name.substr(0, name.find('@')));
}

std::optional<double> free_value_of(const TransportInput& deck, std::string_view name) {
  if (const double* value = find_deck_value(deck, name)) return *value;
  if (const FieldWay* way = find_way(deck, name)) return way->value(deck);
  return std::nullopt;
}

std::optional<std::string> set_free_value(TransportInput& deck, std::string_view name,
                                          double value) {
  if (double* slot = find_deck_value(deck, name)) {
    *slot = value;
    return std::nullopt;
  }
  const FieldWay* way = find_way(deck, name);
  if (way == nullptr) return std::string(name) + " is not a value of this deck";
  return set_through(*way, deck, name, value, true);
}

int setting_order(std::string_view name) {
  const std::string_view group = name.substr(0, name.find('@'));
  int order = 1;
  std::string_view last;
  for (const FieldWay& way : kWays) {
    if (way.group != last && !last.empty()) ++order;
    last = way.group;
    if (way.group == group) return order;
  }
  return 0;
}

std::vector<std::string> moved_deck_values(const TransportInput& deck, std::string_view name) {
  if (const FieldWay* way = find_way(deck, name)) return movers_of(*way);
  return {std::string(name)};
}

std::optional<std::string> field_name_problem(const TransportInput& deck, std::string_view name) {
  const std::size_t at = name.find('@');
  const std::string_view group = name.substr(0, at);
  if (!is_group(group)) return std::string(name) + " is not a value of this deck";
  const FieldWay* way = find_way(deck, name);
  if (way == nullptr) {
    std::string known;
    for (const FieldWay& w : kWays) {
      if (w.group == group && w.mover.find(',') == std::string_view::npos) {
        known += (known.empty() ? "" : ", ") + std::string(group) + "@" + std::string(w.mover);
      }
    }
    return std::string(name) + ": " + std::string(group) + " is set through " + known;
  }
  // The group must follow its deck value near the deck's own value, on one side or the other.
  const double now = way->value(deck);
  if (!std::isfinite(now)) {
    return std::string(name) + " is not a finite number in this deck (" + text_of(now) + ")";
  }
  const double step = 1e-3 * std::max(std::fabs(now), 1e-3);
  std::optional<std::string> problem;
  for (const double target : {now + step, now - step}) {
    TransportInput trial = deck;
    problem = set_through(*way, trial, name, target, false);
    if (!problem) return std::nullopt;
  }
  return std::string(name) + " cannot be reached through " + std::string(way->mover) +
         " in this deck: it does not change " + std::string(group) +
         " with the other deck values held (" + text_of(now) + " stays)";
}

std::optional<std::string> check_field_combination(const TransportInput& deck,
                                                   std::span<const std::string> names) {
  for (std::size_t a = 0; a < names.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      for (const std::string& moved : moved_deck_values(deck, names[a])) {
        for (const std::string& other : moved_deck_values(deck, names[b])) {
          if (moved == other) {
            return names[b] + " and " + names[a] + " both set " + moved +
                   ": only one of them can be free";
          }
        }
      }
    }
  }
  const auto named = [&names](std::string_view group) {
    return std::any_of(names.begin(), names.end(), [group](const std::string& n) {
      return std::string_view(n).substr(0, n.find('@')) == group;
    });
  };
  const bool beta_through_f = std::find(names.begin(), names.end(), "BETA@f") != names.end();
  if (beta_through_f && named("R") && deck.KM != deck.KIM) {
    return std::string(
        "BETA@f and R cannot both be free when KM and KIM differ: f changes R; tie KIM = KM or "
        "set BETA through PHI or FM");
  }
  return std::nullopt;
}

std::optional<ValueRange> free_value_range(const TransportInput& deck, std::string_view name) {
  if (find_deck_value(deck, name) != nullptr) return physical_range(deck, name);
  const FieldWay* way = find_way(deck, name);
  if (way == nullptr) return std::nullopt;
  ValueRange range = way->natural;
  const std::vector<std::string> movers = movers_of(*way);
  if (movers.size() != 1) return range;
  const std::optional<ValueRange> moved = physical_range(deck, movers.front());
  if (!moved) return range;
  // The group at the ends of the moved value's range (far out for an end that is infinite).
  const double now = *find_deck_value(deck, movers.front());
  const double far = 1e12 * std::max(std::fabs(now), 1.0);
  const bool finite[2] = {std::isfinite(moved->lower), std::isfinite(moved->upper)};
  const double ends[2] = {finite[0] ? moved->lower : -far, finite[1] ? moved->upper : far};
  double at[2];
  for (int e = 0; e < 2; ++e) {
    TransportInput trial = deck;
    *find_deck_value(trial, movers.front()) = ends[e];
    at[e] = way->value(trial);
  }
  if (std::isnan(at[0]) || std::isnan(at[1]) || at[0] == at[1]) return range;
  const bool rising = at[1] > at[0];
  const bool open[2] = {moved->lower_open, moved->upper_open};
  for (int e = 0; e < 2; ++e) {
    if (!finite[e] || !std::isfinite(at[e])) continue;
    const bool is_lower = (e == 0) == rising;
    if (is_lower && at[e] >= range.lower) {
      range.lower = at[e];
      range.lower_open = open[e];
    } else if (!is_lower && at[e] <= range.upper) {
      range.upper = at[e];
      range.upper_open = open[e];
    }
  }
  return range;
}

}  // namespace tavo
