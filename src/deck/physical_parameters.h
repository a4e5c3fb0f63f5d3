// The nineteen physical parameters of a run, as the deck gives them. The deck schema names them
// (deck/deck_schema.h).
#pragma once

namespace tavo {

struct PhysicalParameters {
  double RHOb = 0, THETA = 0, Q = 0, D = 0, PHI = 0, f = 0, ALFA = 0, FM = 0, FIM = 0;
  double KM = 0, KIM = 0, km2 = 0, kim2 = 0;
  double LM = 0, LM1 = 0, LM2 = 0, LIM = 0, LIM1 = 0, LIM2 = 0;

  friend bool operator==(const PhysicalParameters&, const PhysicalParameters&) = default;
};

}  // namespace tavo
