/*
 * Lists the four phases whose initial value may vary in depth, finds the first phase that holds an
 * exponential part or layers, words why such a deck has no classic form, and checks that a list of
 * layers covers a column. Each table entry pairs a phase's name with member pointers into
 * InitialProfiles and InitialLayers, so callers reach every phase in one fixed order without
 * naming its members. layer_coverage walks the layers top down and reports only the first layer at
 * fault, or nothing when they tile the column from 0 to its bottom.
 */
#include "deck/depth_profiles.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tavo {

namespace {

using P = InitialProfiles;

// This order is the one profile_fields hands out and the one first_profile and first_layered
// search, so those two return the earliest phase in it that qualifies.
constexpr std::array<ProfileField, 4> kProfileFields = {{
    {"CM0", &P::CM0, &InitialLayers::CM0},
    {"CIM0", &P::CIM0, &InitialLayers::CIM0},
    {"SM20", &P::SM20, &InitialLayers::SM20},
    {"SIM20", &P::SIM20, &InitialLayers::SIM20},
}};

}  // namespace

std::span<const ProfileField> profile_fields() {
  return kProfileFields;
}

const ProfileField* first_profile(const InitialProfiles& profiles) {
  for (const ProfileField& field : kProfileFields) {
    if ((profiles.*field.profile).any()) return &field;
  }
  return nullptr;
}

const ProfileField* first_layered(const InitialLayers& layers) {
  for (const ProfileField& field : kProfileFields) {
    if (!(layers.*field.layers).empty()) return &field;
  }
  return nullptr;
}

std::string classic_deck_refusal(const ProfileField& field, bool layered) {
  return "holds an initial value that varies in depth (" + std::string(field.name) +
         (layered ? ".layers" : ".Cb") +
         "), which a classic deck cannot hold; it stays a keyword deck";
}

namespace {

// Infinities are spelt "inf" and "-inf"; any other depth gets the shortest text that to_chars
// reads back exactly, for instance 2.5 as "2.5".
std::string depth_text(double depth) {
  if (std::isinf(depth)) return depth > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), depth);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::optional<LayerProblem> layer_coverage(std::span<const double> tops,
                                           std::span<const double> bottoms, double bottom) {
  // An empty list is refused here, before bottoms.back() below is reached; `bottoms` must hold at
  // least as many entries as `tops`.
  if (tops.empty()) return LayerProblem{0, "holds no layers"};
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const double top = tops[i];
    const double end = bottoms[i];
    // Only a bottom may be +inf. A NaN top fails !isfinite, a NaN bottom or a bottom of -inf is
    // refused outright.
    if (!std::isfinite(top) || std::isnan(end) || end == -std::numeric_limits<double>::infinity()) {
      return LayerProblem{i, "has a depth that is not a number or not finite"};
    }
    // Equal depths are refused as well, so no layer has zero thickness.
    if (!(top < end)) {
      return LayerProblem{
          i, "has its top at " + depth_text(top) + ", not above its bottom at " + depth_text(end)};
    }
    if (top >= bottom) {
      return LayerProblem{
          i, "begins at " + depth_text(top) +
                 ", at or below the bottom of the column (L = " + depth_text(bottom) + ")"};
    }
    // Each top must equal exactly the bottom before it, or 0 for the first layer: [0,10],[10,inf]
    // passes; [0,10],[12,inf] reports a gap below 10 at index 1; [0,10],[8,inf] reports an overlap
    // at index 1.
    const double previous = i == 0 ? 0.0 : bottoms[i - 1];
    if (top < previous) {
      return LayerProblem{i, "begins at " + depth_text(top) +
                                 (i == 0 ? ", above the inlet at 0"
                                         : ", inside the layer above it (which ends at " +
                                               depth_text(previous) + ")")};
    }
    if (top > previous) {
      return LayerProblem{i, "begins at " + depth_text(top) + ", leaving a gap below " +
                                 depth_text(previous) + " that no layer covers"};
    }
  }
  const double last = bottoms.back();
  // A last bottom of +inf passes for any column; a finite last bottom must equal `bottom` exactly,
  // and the fault is charged to the last layer.
  if (!std::isinf(last) && last != bottom) {
    return LayerProblem{tops.size() - 1,
                        "ends at " + depth_text(last) + ", not at the bottom of the column (" +
                            (std::isinf(bottom) ? std::string("inf: the column is semi-infinite")
                                                : "L = " + depth_text(bottom)) +
                            ")"};
  }
  return std::nullopt;
}

}  // namespace tavo
