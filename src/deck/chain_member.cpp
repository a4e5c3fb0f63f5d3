/*
 * Lists each real value of a chain member in deck order, with a pointer to its ChainMember field
 * and whether a deck must give it. The six sorption values are required; decay, outlet and initial
 * values are not. yield and CHIST are not in this table. The static array outlives every caller,
 * so the returned span stays valid.
 */
#include "deck/chain_member.h"

namespace tavo {

std::span<const ChainMemberField> chain_member_fields() {
  static constexpr ChainMemberField kFields[] = {
      {"KM", &ChainMember::KM, true},       {"KIM", &ChainMember::KIM, true},
      {"FM", &ChainMember::FM, true},       {"FIM", &ChainMember::FIM, true},
      {"km2", &ChainMember::km2, true},     {"kim2", &ChainMember::kim2, true},
      {"LM", &ChainMember::LM, false},      {"LM1", &ChainMember::LM1, false},
      {"LM2", &ChainMember::LM2, false},    {"LIM", &ChainMember::LIM, false},
      {"LIM1", &ChainMember::LIM1, false},  {"LIM2", &ChainMember::LIM2, false},
      {"CL", &ChainMember::CL, false},      {"CM0", &ChainMember::CM0, false},
      {"CIM0", &ChainMember::CIM0, false},  {"SM20", &ChainMember::SM20, false},
      {"SIM20", &ChainMember::SIM20, false}};
  return kFields;
}

}  // namespace tavo
