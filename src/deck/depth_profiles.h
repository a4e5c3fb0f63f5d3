// Initial values that vary in depth. A phase's initial value is its uniform value (CM0, CIM0,
// SM20, SIM20) plus, beyond it, an exponential part Cb e^(-lambda x): a column that starts with
// an exponentially decreasing profile, as after a field application (Ca + Cb e^(-lambda x), Ca
// being the uniform value). A classic deck has none.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// Cb e^(-lambda x); nothing while Cb is zero.
struct ExponentialProfile {
  double Cb = 0;
  double lambda = 0;

  bool any() const { return Cb != 0; }
  friend bool operator==(const ExponentialProfile&, const ExponentialProfile&) = default;
};

// The exponential part of each phase's initial value, in the order of the phases' uniform
// values: mobile water, immobile water, mobile and immobile rate-limited sites.
struct InitialProfiles {
  ExponentialProfile CM0, CIM0, SM20, SIM20;

  // Whether any phase varies in depth: without, the solution is the uniform one.
  bool any() const { return CM0.any() || CIM0.any() || SM20.any() || SIM20.any(); }
  friend bool operator==(const InitialProfiles&, const InitialProfiles&) = default;
};

// One layer of a value given in layers: from depth `top` down to `bottom` (+inf: the bottom of
// a semi-infinite column, or of any column), the value `value`.
struct DepthLayer {
  double top = 0;
  double bottom = 0;
  double value = 0;
  friend bool operator==(const DepthLayer&, const DepthLayer&) = default;
};

// Each phase's initial value given in layers, top down; empty for a phase that is uniform or an
// exponential profile. The layers cover the column without gaps or overlaps, so a layered
// phase's value is its first layer's value plus a step at each boundary between layers.
struct InitialLayers {
  std::vector<DepthLayer> CM0, CIM0, SM20, SIM20;

  bool any() const { return !CM0.empty() || !CIM0.empty() || !SM20.empty() || !SIM20.empty(); }
  friend bool operator==(const InitialLayers&, const InitialLayers&) = default;
};

// Why a list of layers cannot describe a column reaching from 0 down to `bottom` (+inf for a
// semi-infinite column): the index of the first layer at fault and what is wrong with it; no
// value when the layers cover the column. `tops` and `bottoms` are the layers' depths.
struct LayerProblem {
  std::size_t index = 0;
  std::string problem;
};
std::optional<LayerProblem> layer_coverage(std::span<const double> tops,
                                           std::span<const double> bottoms, double bottom);

// The phase of one profile: its name (that of its uniform value, "CM0") and its member.
struct ProfileField {
  std::string_view name;
  ExponentialProfile InitialProfiles::*profile = nullptr;
  std::vector<DepthLayer> InitialLayers::*layers = nullptr;
};

// Every phase, in the order of InitialProfiles.
std::span<const ProfileField> profile_fields();

// The first phase that varies in depth, or nullptr: a profile, which a classic deck cannot hold.
const ProfileField* first_profile(const InitialProfiles& profiles);

// The first phase given in layers, or nullptr.
const ProfileField* first_layered(const InitialLayers& layers);

// Why a deck whose initial value `field` varies in depth has no classic form (`layered`: it is
// given in layers).
std::string classic_deck_refusal(const ProfileField& field, bool layered = false);

}  // namespace tavo
