// Initial values that vary in depth. A phase's initial value is its uniform value (CM0, CIM0,
// SM20, SIM20) plus, beyond it, an exponential part Cb e^(-lambda x): a column that starts with
// an exponentially decreasing profile, as after a field application (Ca + Cb e^(-lambda x), Ca
// being the uniform value). A classic deck has none.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

// The phase of one profile: its name (that of its uniform value, "CM0") and its member.
struct ProfileField {
  std::string_view name;
  ExponentialProfile InitialProfiles::*profile = nullptr;
};

// Every phase, in the order of InitialProfiles.
std::span<const ProfileField> profile_fields();

// The first phase that varies in depth, or nullptr: a profile, which a classic deck cannot hold.
const ProfileField* first_profile(const InitialProfiles& profiles);

// Why a deck whose initial value `field` varies in depth has no classic form.
std::string classic_deck_refusal(const ProfileField& field);

}  // namespace tavo
