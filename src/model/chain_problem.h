// A decay chain as the Laplace-domain solution reads it: one transport problem per member, each
// with its own sorption, decay, initial values, inflow and outlet concentration and the shared
// transport values, and the yield of each member from the one before it.
#pragma once

#include <cstddef>
#include <vector>

#include "deck/transport_input.h"
#include "model/transport_problem.h"

namespace tavo {

struct ChainProblem {
  std::vector<TransportProblem> members;  // the deck's own solute first
  std::vector<double> yields;             // of member j from member j - 1; yields[0] is unused
};

// The chain of a deck whose own solute's problem is `first`: a chain of one member when the deck
// has no [[member]] tables.
ChainProblem make_chain_problem(const TransportProblem& first, const TransportInput& input);

}  // namespace tavo
