// The input deck: title, physical parameters, boundary data, initial values and the two output
// requests, read in their fixed order into a TransportInput.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "deck/transport_input.h"
#include "deck/value_reader.h"

namespace tavo {

// The deck line of every value, for diagnostics that point at it: the line on which the value
// stood, or the first line of its entry when the deck gave a null value there. Zero for an
// entry the deck did not have (X0 when NPROF is not positive). Lists hold one line per value.
struct DeckLines {
  int TITLE = 0;
  int RHOb = 0, THETA = 0, Q = 0, D = 0, PHI = 0, f = 0, ALFA = 0, FM = 0, FIM = 0;
  int KM = 0, KIM = 0, km2 = 0, kim2 = 0;
  int LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;
  int INFLOW_TYPE = 0, NHIST = 0;
  std::vector<int> THIST, CHIST;
  int OUTFLOW_TYPE = 0, L = 0, CL = 0;
  int CM0 = 0, CIM0 = 0, SM20 = 0, SIM20 = 0;
  int NPROF = 0, X0 = 0, XMAX = 0, DX = 0;
  std::vector<int> TPROF;
  int NBTC = 0, T0 = 0, TMAX = 0, DT = 0;
  std::vector<int> XBTC;

  friend bool operator==(const DeckLines&, const DeckLines&) = default;
};

// Reads a whole deck held in memory. Returns the filled record, or the first read error; fills
// `lines` when given.
std::variant<TransportInput, ReadError> read_input_deck(std::string_view deck_text,
                                                        DeckLines* lines = nullptr);

}  // namespace tavo
