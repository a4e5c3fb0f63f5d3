// The members of a decay chain after the deck's own solute: each sorbs and decays in its own way
// and is formed where the member before it decays, in the same phase, times its yield (mass of
// this member formed per mass of the one before it decayed). The transport values (THETA, Q, D,
// PHI, f, ALFA, RHOb, L, the inlet and outlet types and the inflow times) are the deck's. A
// keyword deck gives them as [[member]] tables; a deck without any is a single solute.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

struct ChainMember {
  std::string name;
  // Sorption: required, a member's own.
  double KM = 0, KIM = 0, FM = 0, FIM = 0, km2 = 0, kim2 = 0;
  // Decay in the six phases; zero when left out.
  double LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;
  double yield = 1;  // of this member from the one before it
  // Inflow concentrations at the deck's inflow times (THIST); none when empty.
  std::vector<double> CHIST;
  double CL = 0;  // outlet concentration of a fixed-concentration outlet
  double CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;

  friend bool operator==(const ChainMember&, const ChainMember&) = default;
};

// The deck line of a member's table and of each of its values (zero for a value left out).
struct ChainMemberLines {
  int header = 0;
  int name = 0, yield = 0, CHIST = 0;

  friend bool operator==(const ChainMemberLines&, const ChainMemberLines&) = default;
};

// The most members a chain may have, counting the deck's own solute.
inline constexpr std::size_t kMaxChainMembers = 10;

// One real value of a member: its key and where it is kept.
struct ChainMemberField {
  std::string_view name;
  double ChainMember::*value;
  bool required;
};

// Every real value of a member, in the order a deck writes them.
std::span<const ChainMemberField> chain_member_fields();

// The table of a member in a keyword deck: [[member]].
inline constexpr std::string_view kMemberSection = "member";

// The key of a keyword deck that names the deck's own solute, the chain's first member.
inline constexpr std::string_view kSoluteKey = "SOLUTE";

// A member by its number where a name is expected ("member2.KM", "member3.flux"); the deck's
// own solute is member 1.
inline constexpr std::string_view kMemberPrefix = "member";

}  // namespace tavo
