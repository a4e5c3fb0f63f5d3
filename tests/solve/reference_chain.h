// The chain of tests/reference/chain_reference.py and chain_moments_reference.py, built the
// way a deck gives it, for the tests of its values and moments.
#pragma once

#include <vector>

#include "model/chain_problem.h"
#include "model/transport_problem.h"

namespace tavo::testing {

// Shared transport values, then per member sorption, decay, initial values, inflow, outlet
// concentration and yield.
struct MemberValues {
  double KM, KIM, FM, FIM, km2, kim2, LM, LM1, LM2, LIM, LIM1, LIM2;
  double CM0, CIM0, SM20, SIM20, CIN, CL, yield;
};

inline const std::vector<MemberValues> kChain = {
    {0.9, 1.2, 0.5, 0.4, 0.25, 0.15, 0.1, 0.05, 0.08, 0.12, 0.06, 0.09, 0.1, 0.2, 0.3, 0.4, 1.0,
     0.5, 1.0},
    {0.4, 0.7, 0.3, 0.6, 0.5, 0.35, 0.07, 0.03, 0.04, 0.05, 0.02, 0.06, 0.05, 0.0, 0.1, 0.0, 0.2,
     0.0, 0.8},
    {0.2, 0.3, 0.7, 0.5, 0.1, 0.2, 0.02, 0.01, 0.0, 0.03, 0.0, 0.015, 0.0, 0.0, 0.0, 0.0, 0.0, 0.1,
     1.3},
};

// The same sorption and decay twice: the members' roots coincide at every Laplace variable.
inline std::vector<MemberValues> equal_chain() {
  MemberValues second = kChain[0];
  second.CM0 = second.CIM0 = second.SM20 = second.SIM20 = second.CIN = second.CL = 0;
  second.yield = 1;
  return {kChain[0], second};
}

// The same with the second member's water decay 1e-7 faster: roots near each other without
// coinciding.
inline std::vector<MemberValues> near_chain() {
  std::vector<MemberValues> chain = equal_chain();
  chain[1].LM += 1e-7;
  return chain;
}

// The chain read the way a deck gives it: the first member's values are the deck's own. Each
// member's inflow is a step of CIN at time zero, or with `pulse` > 0 a pulse of that duration.
inline ChainProblem make_chain(const std::vector<MemberValues>& values, double peclet,
                               int inflow_type, int outflow_type, double pulse = 0) {
  TransportInput in;
  in.RHOb = 1.5;
  in.THETA = 0.4;
  in.Q = 0.8;
  in.PHI = 0.7;
  in.f = 0.6;
  in.ALFA = 0.3;
  in.L = 3;
  in.D = in.Q * in.L / (in.THETA * in.PHI * peclet);
  in.INFLOW_TYPE = inflow_type;
  in.OUTFLOW_TYPE = outflow_type;
  const MemberValues& v = values[0];
  in.KM = v.KM, in.KIM = v.KIM, in.FM = v.FM, in.FIM = v.FIM, in.km2 = v.km2, in.kim2 = v.kim2;
  in.LM = v.LM, in.LM1 = v.LM1, in.LM2 = v.LM2, in.LIM = v.LIM, in.LIM1 = v.LIM1;
  in.LIM2 = v.LIM2;
  in.CM0 = v.CM0, in.CIM0 = v.CIM0, in.SM20 = v.SM20, in.SIM20 = v.SIM20, in.CL = v.CL;
  auto inflow = [&](double c) {
    return pulse > 0 ? std::vector<double>{c, 0.0} : std::vector<double>{c};
  };
  // The histogram steps halfway between observations: the pulse ends at `pulse`.
  in.THIST = pulse > 0 ? std::vector<double>{0.0, 2 * pulse} : std::vector<double>{0.0};
  in.NHIST = static_cast<int>(in.THIST.size());
  in.CHIST = inflow(v.CIN);
  for (std::size_t j = 1; j < values.size(); ++j) {
    const MemberValues& w = values[j];
    ChainMember m;
    m.KM = w.KM, m.KIM = w.KIM, m.FM = w.FM, m.FIM = w.FIM, m.km2 = w.km2, m.kim2 = w.kim2;
    m.LM = w.LM, m.LM1 = w.LM1, m.LM2 = w.LM2, m.LIM = w.LIM, m.LIM1 = w.LIM1, m.LIM2 = w.LIM2;
    m.CM0 = w.CM0, m.CIM0 = w.CIM0, m.SM20 = w.SM20, m.SIM20 = w.SIM20, m.CL = w.CL;
    m.yield = w.yield;
    if (w.CIN != 0) m.CHIST = inflow(w.CIN);
    in.members.push_back(m);
  }
  return make_chain_problem(*make_transport_problem(in), in);
}

}  // namespace tavo::testing
