#include "deck/depth_profiles.h"

#include <array>

namespace tavo {

namespace {

using P = InitialProfiles;

constexpr std::array<ProfileField, 4> kProfileFields = {{
    {"CM0", &P::CM0},
    {"CIM0", &P::CIM0},
    {"SM20", &P::SM20},
    {"SIM20", &P::SIM20},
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

std::string classic_deck_refusal(const ProfileField& field) {
  return "holds an initial value that varies in depth (" + std::string(field.name) +
         ".Cb), which a classic deck cannot hold; it stays a keyword deck";
}

}  // namespace tavo
