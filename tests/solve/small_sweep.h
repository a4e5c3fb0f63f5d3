// A small request of both kinds shared by the tests of the sweeps and of the results table: two
// profiles (times 0 and -1, positions 0, 0.5, 1) and one breakthrough curve (position 7, times
// -1 and 0). No time is positive, so every point carries the initial concentrations 0.1, 0.2.
#pragma once

#include "deck/transport_input.h"

namespace tavo::testing {

inline TransportInput small_sweep() {
  TransportInput input;
  input.CM0 = 0.1;
  input.CIM0 = 0.2;
  input.OUTFLOW_TYPE = 1;
  input.NPROF = 2;
  input.X0 = 0, input.XMAX = 1, input.DX = 0.5;
  input.TPROF = {0, -1};
  input.NBTC = 1;
  input.T0 = -1, input.TMAX = 0, input.DT = 1;
  input.XBTC = {7};
  return input;
}

}  // namespace tavo::testing
