// Where a fit searches: each free value's range (the physical range of the deck checks,
// narrowed by the user's bounds) and the change of variables the solver works in, so that the
// solver moves freely while every value it tries stays physical.
//
// A value with only a lower end a (rates, coefficients, D) is searched as u = log(x - a): the
// search is then the same at every scale, and a range of 1e-6 to 1e6 costs no more than one of
// 0.1 to 10. A value between two ends a and b (fractions) is searched as u = logit((x - a) /
// (b - a)). The user's bounds become bounds on u; one that the search does not reach changes
// nothing, because the solver's path is then the same as without it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "deck/transport_input.h"
#include "fit/free_parameters.h"
#include "fit/observations.h"

namespace tavo {

struct SearchAxis {
  enum class Map {
    plain,    // u = x (a value with no physical end)
    above,    // u = log(x - end_low)
    below,    // u = log(end_high - x)
    between,  // u = logit((x - end_low) / (end_high - end_low))
  } map = Map::plain;
  double end_low = 0, end_high = 0;  // the physical ends the map keeps x from
  // The bounds of x: the physical range narrowed by the user's bounds. An end is reachable
  // (closed) unless the physical range excludes it.
  double lower = 0, upper = 0;
  bool lower_closed = true, upper_closed = true;
  double scale = 1;  // a typical magnitude of x, for steps and for values near 0
};

// The axis of each free value of `deck`, its user bounds in `free`. Values without a
// physical end use the plain map between the user's bounds.
std::vector<SearchAxis> search_axes(const TransportInput& deck, std::span<const FreeParameter> free,
                                    std::span<const Observation> observations);

// x of u, kept inside the axis' bounds.
double value_at(const SearchAxis& axis, double u);
// dx / du at u.
double value_slope(const SearchAxis& axis, double u);
// u of x; x is first moved inside the axis, by `inset` of its width or scale where it lies on
// or beyond an end the map cannot reach (u would be infinite).
double search_at(const SearchAxis& axis, double x, double inset = 1e-2);
// The bounds of u that the user's bounds give, infinite where only the map bounds x.
double search_lower(const SearchAxis& axis);
double search_upper(const SearchAxis& axis);

// The point of the axis at fraction s in [0, 1] of its drawing range: the whole interval of a
// value between two ends, `decades` decades either side of `centre` for a value with one end
// (within the user's bounds), in u.
double drawn_search_value(const SearchAxis& axis, double centre, double s, double decades);

}  // namespace tavo
