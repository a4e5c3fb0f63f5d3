// TransportInput: every value of one input deck, in deck order, filled once by read_input_deck
// and read-only afterwards. Lists hold exactly the values the deck gave (entry i of the deck is
// index i - 1 here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deck/chain_member.h"
#include "deck/depth_profiles.h"
#include "deck/inflow_conditions.h"
#include "deck/physical_parameters.h"
#include "deck/source_conditions.h"

namespace tavo {

inline constexpr std::size_t kTitleWidth = 70;

// The physical parameters are the base, so that they read as input.THETA and pass on as one
// record.
struct TransportInput : PhysicalParameters {
  std::string TITLE = std::string(kTitleWidth, ' ');  // always kTitleWidth characters

  // Inflow boundary.
  std::int32_t INFLOW_TYPE = 0;
  std::int32_t NHIST = 0;
  std::vector<double> THIST;  // max(NHIST, 0) values once the deck has been read
  std::vector<double> CHIST;  // as many values as THIST

  // Outflow boundary and initial values.
  std::int32_t OUTFLOW_TYPE = 0;
  double L = 0, CL = 0;
  double CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;
  // The initial values' parts that vary in depth (a keyword deck's tables; none in a classic
  // deck).
  InitialProfiles profiles;
  // The initial values given in layers (a keyword deck's; none in a classic deck). A layered
  // phase's uniform value above holds its first layer's value.
  InitialLayers layers;

  // Zero-order production (a keyword deck's [production]; none in a classic deck), uniform or in
  // layers (the rates then zero); never both.
  SourceConditions sources;
  std::vector<ProductionLayer> production_layers;

  // Spatial profiles: positions X0, X0 + DX, ... up to XMAX at each time of TPROF.
  std::int32_t NPROF = 0;
  double X0 = 0, XMAX = 0, DX = 0;
  std::vector<double> TPROF;

  // Breakthrough curves: times T0, T0 + DT, ... up to TMAX at each position of XBTC.
  std::int32_t NBTC = 0;
  double T0 = 0, TMAX = 0, DT = 0;
  std::vector<double> XBTC;

  // Inflow beyond the histogram; only a keyword deck gives any.
  InflowConditions inflow_conditions;

  // The members of a decay chain after this solute, in order; only a keyword deck gives any.
  std::vector<ChainMember> members;
  // This solute's name as the chain's first member (SOLUTE); empty: it is called "1".
  std::string solute;

  friend bool operator==(const TransportInput&, const TransportInput&) = default;
};

// The deck line of every value, for diagnostics that point at it: the line on which the value
// stood, or the first line of its entry when the deck gave a null value there. Zero for an
// entry the deck did not have (X0 when NPROF is not positive) and for a value set by a program.
// Lists hold one line per value.
struct DeckLines {
  int TITLE = 0;
  int RHOb = 0, THETA = 0, Q = 0, D = 0, PHI = 0, f = 0, ALFA = 0, FM = 0, FIM = 0;
  int KM = 0, KIM = 0, km2 = 0, kim2 = 0;
  int LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;
  int INFLOW_TYPE = 0, NHIST = 0;
  std::vector<int> THIST, CHIST;
  int OUTFLOW_TYPE = 0, L = 0, CL = 0;
  int CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;
  int profiles = 0;  // the first initial value that varies in depth, if any
  SourceLines sources;
  int production_layers = 0;  // the first [[production.layer]], if any
  int NPROF = 0, X0 = 0, XMAX = 0, DX = 0;
  std::vector<int> TPROF;
  int NBTC = 0, T0 = 0, TMAX = 0, DT = 0;
  std::vector<int> XBTC;
  int inflow_conditions = 0;  // the first inflow condition beyond the histogram, if any
  std::vector<ChainMemberLines> members;
  int solute = 0;

  friend bool operator==(const DeckLines&, const DeckLines&) = default;
};

}  // namespace tavo
