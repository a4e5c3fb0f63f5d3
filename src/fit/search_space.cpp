/*
 * Gives each free value of a fit a search axis and maps between the value x and the solver's
 * variable u along it. search_axes takes each value's physical range from the deck checks, adjusts
 * it for inflow times and column length, picks the map from which ends are finite, narrows it by
 * the user's bounds and sets a scale. value_at and value_slope turn u into x and dx/du; search_at
 * and the u bounds go the other way; drawn_search_value picks points along an axis.
 */
#include "fit/search_space.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "deck/deck_parameters.h"
#include "fit/field_parameters.h"
#include "solve/deck_checks.h"

namespace tavo {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_any_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A magnitude typical of the value `name` when the deck gives it as 0 (a rate not yet known):
// rates of the order of the inverse of the observation times, sorption coefficients that double
// the retardation, concentrations of the order of those observed, the rest 1.
double typical_magnitude(const TransportInput& deck, std::string_view name,
                         std::span<const Observation> observations) {
  double time = 0, position = 0, concentration = 0;
  for (const Observation& o : observations) {
    time = std::max(time, std::fabs(o.time));
    position = std::max(position, std::fabs(o.position));
    concentration = std::max(concentration, std::fabs(o.concentration));
  }
  // Observations up to time 20 give a middle of 10, so a rate of 0.1.
  const double middle_time = time / 2;
  if (is_any_of(name, {"ALFA", "km2", "kim2", "LM", "LM1", "LM2", "LIM", "LIM1", "LIM2"}) &&
      middle_time > 0) {
    return 1 / middle_time;
  }
  if (is_any_of(name, {"KM", "KIM"}) && deck.RHOb > 0 && deck.THETA > 0) {
    return deck.THETA / deck.RHOb;
  }
  if (is_any_of(name, {"CL", "CM0", "CIM0", "SM20", "SIM20"}) || name.starts_with("CHIST(")) {
    if (concentration > 0) return concentration;
  }
  if (name.starts_with("THIST(") && middle_time > 0) return middle_time;
  // Zero unless THETA and PHI are positive; velocity 2 and farthest position 50 give D = 10.
  const double velocity = deck.THETA > 0 && deck.PHI > 0 ? deck.Q / (deck.THETA * deck.PHI) : 0;
  if (name == "D" && velocity > 0 && position > 0) return velocity * position / 10;
  if (name == "Q" && middle_time > 0 && position > 0) return deck.THETA * position / middle_time;
  if (name == "L" && position > 0) return position;
  return 1;
}

// Each branch keeps exp's argument at or below 0: for u = 800 the second form would be inf / inf,
// NaN.
double logistic(double u) {
  return u >= 0 ? 1 / (1 + std::exp(-u)) : std::exp(u) / (1 + std::exp(u));
}

}  // namespace

std::vector<SearchAxis> search_axes(const TransportInput& deck, std::span<const FreeParameter> free,
                                    std::span<const Observation> observations) {
  std::vector<SearchAxis> axes;
  for (const FreeParameter& parameter : free) {
    SearchAxis axis;
    ValueRange range = free_value_range(deck, parameter.name).value_or(ValueRange{});
    // An inflow time between free neighbours is held only by the ends that stay fixed.
    if (parameter.name.starts_with("THIST(") && range.lower_open) {
      // The index after "THIST(" counts from 1, so THIST(3) gives i = 2 and the neighbours
      // THIST(2) and THIST(4).
      const std::size_t i = std::stoul(parameter.name.substr(6)) - 1;
      auto is_free = [&free](const std::string& name) {
        return std::any_of(free.begin(), free.end(),
                           [&name](const FreeParameter& p) { return p.name == name; });
      };
      // A free earlier neighbour drops the lower end to a closed 0; a free later one lifts the
      // upper end to infinity.
      if (is_free("THIST(" + std::to_string(i) + ")")) range.lower = 0, range.lower_open = false;
      if (is_free("THIST(" + std::to_string(i + 2) + ")")) range.upper = kInfinity;
    }
    if (parameter.name == "L") {
      // A finite column holds every observation too.
      for (const Observation& o : observations) {
        // Unless OUTFLOW_TYPE is 1, the lower end rises to the farthest observation position; it
        // is open only when that position is 0.
        if (deck.OUTFLOW_TYPE != 1 && o.position >= range.lower) {
          range.lower = o.position;
          range.lower_open = o.position == 0;
        }
      }
    }
    const bool low_end = std::isfinite(range.lower);
    const bool high_end = std::isfinite(range.upper);
    axis.end_low = range.lower;
    axis.end_high = range.upper;
    axis.map = low_end && high_end ? SearchAxis::Map::between
               : low_end           ? SearchAxis::Map::above
               : high_end          ? SearchAxis::Map::below
                                   : SearchAxis::Map::plain;
    axis.lower = std::max(range.lower, parameter.lower);
    axis.upper = std::min(range.upper, parameter.upper);
    // An end is open only when the physical end is open and the user's bound does not lie strictly
    // inside it.
    axis.lower_closed = !(range.lower_open && parameter.lower <= range.lower);
    axis.upper_closed = !(range.upper_open && parameter.upper >= range.upper);
    const double x0 = free_value_of(deck, parameter.name).value_or(0.0);
    double scale = 0;
    if (axis.map == SearchAxis::Map::above) scale = std::fabs(x0 - axis.end_low);
    if (axis.map == SearchAxis::Map::below) scale = std::fabs(axis.end_high - x0);
    if (axis.map == SearchAxis::Map::plain) scale = std::fabs(x0);
    if (axis.map == SearchAxis::Map::between) scale = axis.end_high - axis.end_low;
    // A deck value of 0 above an end at 0, for instance, gives scale 0, as does a NaN or infinite
    // difference; the typical magnitude then stands in.
    if (!(scale > 0) || !std::isfinite(scale)) {
      scale = typical_magnitude(deck, parameter.name, observations);
    }
    axis.scale = scale;
    axes.push_back(axis);
  }
  return axes;
}

double value_at(const SearchAxis& axis, double u) {
  double x = u;
  switch (axis.map) {
    case SearchAxis::Map::plain:
      break;
    case SearchAxis::Map::above:
      x = axis.end_low + std::exp(u);
      break;
    case SearchAxis::Map::below:
      x = axis.end_high - std::exp(u);
      break;
    case SearchAxis::Map::between:
      x = axis.end_low + (axis.end_high - axis.end_low) * logistic(u);
      break;
  }
  // The clamp keeps x within the user's bounds even for u beyond search_lower and search_upper.
  return std::clamp(x, axis.lower, axis.upper);
}

double value_slope(const SearchAxis& axis, double u) {
  switch (axis.map) {
    case SearchAxis::Map::plain:
      return 1;
    case SearchAxis::Map::above:
      return std::exp(u);
    case SearchAxis::Map::below:
      return -std::exp(u);
    case SearchAxis::Map::between: {
      const double s = logistic(u);
      return (axis.end_high - axis.end_low) * s * (1 - s);
    }
  }
  return 1;
}

namespace {

// u of x without regard to the user's bounds.
double raw_search_at(const SearchAxis& axis, double x, double inset) {
  // The log maps stay inset * scale away from their end, so x on or past it gives a finite u;
  // inset 0.01 and scale 5 give u >= log(0.05). Between two ends the fraction is held in [inset, 1
  // - inset]; plain ignores inset.
  const double step = inset * axis.scale;
  switch (axis.map) {
    case SearchAxis::Map::plain:
      return std::clamp(x, axis.lower, axis.upper);
    case SearchAxis::Map::above:
      return std::log(std::max(x - axis.end_low, step));
    case SearchAxis::Map::below:
      return std::log(std::max(axis.end_high - x, step));
    case SearchAxis::Map::between: {
      const double s =
          std::clamp((x - axis.end_low) / (axis.end_high - axis.end_low), inset, 1 - inset);
      return std::log(s / (1 - s));
    }
  }
  return x;
}

}  // namespace

double search_lower(const SearchAxis& axis) {
  if (axis.map == SearchAxis::Map::plain) return axis.lower;
  if (axis.map == SearchAxis::Map::below) {
    // u falls as x rises on this map, so the user's upper bound gives u's lower bound; a bound at
    // the physical end leaves u unbounded.
    return axis.upper < axis.end_high ? raw_search_at(axis, axis.upper, 0) : -kInfinity;
  }
  return axis.lower > axis.end_low ? raw_search_at(axis, axis.lower, 0) : -kInfinity;
}

double search_upper(const SearchAxis& axis) {
  if (axis.map == SearchAxis::Map::plain) return axis.upper;
  if (axis.map == SearchAxis::Map::below) {
    return axis.lower > -kInfinity ? raw_search_at(axis, axis.lower, 0) : kInfinity;
  }
  if (axis.map == SearchAxis::Map::above) {
    return std::isfinite(axis.upper) ? raw_search_at(axis, axis.upper, 0) : kInfinity;
  }
  return axis.upper < axis.end_high ? raw_search_at(axis, axis.upper, 0) : kInfinity;
}

double search_at(const SearchAxis& axis, double x, double inset) {
  // x is clamped first, so the inset moves only values at unreachable ends, and the final clamp
  // keeps u inside the user's bounds.
  return std::clamp(raw_search_at(axis, std::clamp(x, axis.lower, axis.upper), inset),
                    search_lower(axis), search_upper(axis));
}

double drawn_search_value(const SearchAxis& axis, double centre, double s, double decades) {
  // The interval of a value between two ends, less a sliver at each end.
  if (axis.map == SearchAxis::Map::between) {
    constexpr double kSliver = 0.02;
    // Ends 0 and 1 with scale 1 draw x uniformly from [0.02, 0.98], further narrowed by the user's
    // bounds.
    const double low = std::max(axis.lower, axis.end_low + kSliver * axis.scale);
    const double high = std::min(axis.upper, axis.end_high - kSliver * axis.scale);
    return search_at(axis, low + s * (high - low));
  }
  // One-ended maps are logarithmic, so ln 10 per decade; decades 3 spans a factor 1000 either way
  // of the distance from the end.
  double low = centre - decades * std::log(10.0);
  double high = centre + decades * std::log(10.0);
  if (axis.map == SearchAxis::Map::plain) {
    // No log here: centre 3 gives [-27, 33], centre 0 gives [-10, 10].
    const double width = std::max(std::fabs(centre), 1.0) * 10;
    low = centre - width;
    high = centre + width;
  }
  low = std::max(low, search_lower(axis));
  high = std::min(high, search_upper(axis));
  if (!(low < high)) return std::clamp(centre, search_lower(axis), search_upper(axis));
  return low + s * (high - low);
}

}  // namespace tavo
