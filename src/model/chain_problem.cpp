/*
 * Builds the chain with the deck's own problem first, at yield 1, then one problem per [[member]]
 * table. Each member copies the first problem, keeping its transport values and boundary types. It
 * then takes the member's sorption, decay, outlet concentration and uniform initial values. It
 * drops the inflow terms, sources, profiles and layers.
 */
#include "model/chain_problem.h"

namespace tavo {

ChainProblem make_chain_problem(const TransportProblem& first, const TransportInput& input) {
  ChainProblem chain;
  chain.members.push_back(first);
  // A placeholder, so that yields and members share their indices.
  chain.yields.push_back(1.0);
  for (const ChainMember& member : input.members) {
    TransportProblem problem = first;
    ModelParameters& m = problem.model;
    m.KM = member.KM;
    m.KIM = member.KIM;
    m.FM = member.FM;
    m.FIM = member.FIM;
    m.km2 = member.km2;
    m.kim2 = member.kim2;
    m.LM = member.LM;
    m.LM1 = member.LM1;
    m.LM2 = member.LM2;
    m.LIM = member.LIM;
    m.LIM1 = member.LIM1;
    m.LIM2 = member.LIM2;
    problem.boundary.CL = member.CL;
    problem.initial = {member.CM0, member.CIM0, member.SM20, member.SIM20};
    // The deck's shared THIST times, with the member's own concentrations.
    problem.histogram = build_inflow_histogram(input.THIST, member.CHIST);
    problem.inflow = {};
    problem.sources = {};
    problem.profiles = {};
    problem.steps = {};
    problem.layers = {};
    chain.members.push_back(std::move(problem));
    chain.yields.push_back(member.yield);
  }
  return chain;
}

}  // namespace tavo
