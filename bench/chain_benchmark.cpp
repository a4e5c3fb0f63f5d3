// Cost of a decay chain per output point: the deck's own solute alone (the engine), against a
// chain of three members (the engine for the first, the chain evaluation for both daughters), by
// both inversion methods, for a profile table and a breakthrough table, on one thread. The
// counter is output points per second; a point of the chain gives all three members' values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/chain_problem.h"
#include "model/transport_problem.h"
#include "solve/chain_evaluation.h"
#include "solve/evaluation.h"
#include "solve/result_sweeps.h"

namespace {

using namespace tavo;

// Both regions, both kinds of sites, decay in every phase, yields that are not 1 (the values of
// tests/reference/chain_reference.py), Peclet 30, a flux inlet and a zero-gradient outlet.
TransportInput chain_input(std::size_t members) {
  TransportInput in;
  in.RHOb = 1.5, in.THETA = 0.4, in.Q = 0.8, in.PHI = 0.7, in.f = 0.6, in.ALFA = 0.3, in.L = 3;
  in.D = in.Q * in.L / (in.THETA * in.PHI * 30.0);
  in.INFLOW_TYPE = 3, in.OUTFLOW_TYPE = 2;
  in.KM = 0.9, in.KIM = 1.2, in.FM = 0.5, in.FIM = 0.4, in.km2 = 0.25, in.kim2 = 0.15;
  in.LM = 0.1, in.LM1 = 0.05, in.LM2 = 0.08, in.LIM = 0.12, in.LIM1 = 0.06, in.LIM2 = 0.09;
  in.CM0 = 0.1, in.CIM0 = 0.2, in.SM20 = 0.3, in.SIM20 = 0.4;
  in.NHIST = 2, in.THIST = {0.0, 10.0}, in.CHIST = {1.0, 0.0};
  ChainMember second;
  second.KM = 0.4, second.KIM = 0.7, second.FM = 0.3, second.FIM = 0.6;
  second.km2 = 0.5, second.kim2 = 0.35;
  second.LM = 0.07, second.LM1 = 0.03, second.LM2 = 0.04;
  second.LIM = 0.05, second.LIM1 = 0.02, second.LIM2 = 0.06;
  second.CM0 = 0.05, second.yield = 0.8;
  ChainMember third;
  third.KM = 0.2, third.KIM = 0.3, third.FM = 0.7, third.FIM = 0.5, third.km2 = 0.1;
  third.kim2 = 0.2, third.LM = 0.02, third.LM1 = 0.01, third.LIM = 0.03, third.LIM2 = 0.015;
  third.yield = 1.3;
  if (members >= 2) in.members.push_back(second);
  if (members >= 3) in.members.push_back(third);
  return in;
}

SweepRequest profiles() {
  SweepRequest request;
  for (int i = 1; i <= 20; ++i) request.rows.push_back({true, 0.6 * i, 0.0, 0.03, 100});
  return request;
}

SweepRequest curves() {
  SweepRequest request;
  for (const double x : {0.5, 1.5, 3.0}) request.rows.push_back({false, x, 0.0, 0.02, 1000});
  return request;
}

void BM_Chain(benchmark::State& state, std::size_t members, InversionMethod method, bool profile) {
  const TransportInput in = chain_input(members);
  const ChainProblem chain = make_chain_problem(*make_transport_problem(in), in);
  const SweepRequest request = profile ? profiles() : curves();
  EvaluationOptions options;
  options.threads = 1;
  options.inversion.method = method;
  std::uint64_t points = 0;
  for (const SweepRow& row : request.rows) points += row.points();
  for (auto _ : state) {
    double sum = 0;
    ResultSink sink;
    sink.consume = [&](const ResultBlock& block, const std::string&) {
      for (const PointResult& p : block.points) sum += p.Cm;
    };
    evaluate_sweeps(chain.members[0], request, options, sink);
    if (members > 1) {
      const auto daughters = evaluate_chain_sweeps(chain, request, options);
      for (const auto& member : daughters) sum += member.back().Cm;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(points) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const bool profile : {true, false}) {
    for (const InversionMethod method : {InversionMethod::classic, InversionMethod::accurate}) {
      for (const std::size_t members : {1, 3}) {
        const std::string name = std::string("Chain/") + (profile ? "profiles" : "curves") + "/" +
                                 (method == InversionMethod::classic ? "classic" : "accurate") +
                                 "/members:" + std::to_string(members);
        benchmark::RegisterBenchmark(name.c_str(), BM_Chain, members, method, profile)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  return true;
}();

}  // namespace
