// The evaluation engine: numbers for any list of points, the sweeps in table order on any number
// of threads, and failures that reach the caller.
#include "solve/evaluation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <stdexcept>
#include <vector>

#include "laplace/full_problem.h"
#include "solve/point_concentrations.h"

namespace tavo {
namespace {

using testing::full_problem;

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(EvaluatePoints, AnyListOfPointsWithoutFilesOrText) {
  const TransportProblem pr = full_problem(1, 2);
  const std::vector<PointRequest> points = {{7.25, 0.0}, {0.5, 3.0}, {-1, 2}, {0, 1}, {3.0, 1.3}};
  for (std::int32_t terms : {7, 12}) {
    const EvaluationOptions options{.inversion = {.terms = terms}, .threads = 2};
    const std::vector<PointResult> results = evaluate_points(pr, points, options);
    ASSERT_EQ(results.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const PointRequest& p = points[i];
      EXPECT_EQ(results[i].time, p.time);
      EXPECT_EQ(results[i].position, p.position);
      if (p.time > 0) {
        const RegionResults expected = concentrations_at(pr, p.time, p.position, options.inversion);
        EXPECT_TRUE(same_bits(results[i].Cm, expected.Cm.value)) << i;
        EXPECT_TRUE(same_bits(results[i].Cim, expected.Cim.value)) << i;
      } else {  // up to time zero the initial values hold
        EXPECT_EQ(results[i].Cm, pr.initial.CM0);
        EXPECT_EQ(results[i].Cim, pr.initial.CIM0);
      }
    }
  }
}

TEST(EvaluatePoints, InvalidOptionsAreRefused) {
  const TransportProblem pr = full_problem(1, 2);
  const std::vector<PointRequest> points = {{1, 1}};
  EXPECT_THROW(evaluate_points(pr, points, {.inversion = {.terms = 0}}), EvaluationError);
  EXPECT_THROW(evaluate_points(pr, points, {.inversion = {.terms = 21}}), EvaluationError);
}

// Enough breakthrough points that the ring of tasks in flight wraps several times.
SweepRequest large_request() {
  SweepRequest request;
  request.rows.push_back(SweepRow{true, 2.5, 0.0, 0.01, 300});  // a profile, 301 points
  for (double x : {0.3, 1.7, 2.9}) {
    request.rows.push_back(SweepRow{false, x, -0.5, 0.004, 2500});  // 2501 times from -0.5
  }
  return request;
}

std::vector<PointResult> collect(const TransportProblem& pr, const SweepRequest& request,
                                 const EvaluationOptions& options) {
  std::vector<PointResult> all;
  ResultSink sink;
  sink.consume = [&](const ResultBlock& block, const std::string&) {
    all.insert(all.end(), block.points.begin(), block.points.end());
  };
  evaluate_sweeps(pr, request, options, sink);
  return all;
}

TEST(EvaluateSweeps, FastEngineGivesTheStraightforwardBitsAtAnyThreadCount) {
  const TransportProblem pr = full_problem(0, 3);
  const SweepRequest request = large_request();
  const std::vector<PointResult> expected = collect(pr, request, {.reference_engine = true});
  ASSERT_EQ(expected.size(), 301u + 3u * 2501u);
  for (unsigned threads : {1u, 2u, 3u}) {
    RunProgress progress;
    const std::vector<PointResult> fast =
        collect(pr, request, {.threads = threads, .progress = &progress});
    ASSERT_EQ(fast.size(), expected.size()) << threads;
    EXPECT_EQ(progress.points_done.load(), expected.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_TRUE(same_bits(fast[i].time, expected[i].time) &&
                  same_bits(fast[i].position, expected[i].position) &&
                  same_bits(fast[i].Cm, expected[i].Cm) && same_bits(fast[i].Cim, expected[i].Cim))
          << "point " << i << " at " << threads << " threads";
    }
  }
}

TEST(EvaluateSweeps, AFailureOnAnyThreadStopsTheRunAndReachesTheCaller) {
  const TransportProblem pr = full_problem(1, 1);
  const SweepRequest request = large_request();
  for (unsigned threads : {1u, 2u, 3u}) {
    for (bool in_prepare : {false, true}) {
      std::atomic<int> blocks{0};
      ResultSink sink;
      auto fail_after_some = [&] {
        if (++blocks == 40) throw std::runtime_error("device full");
      };
      if (in_prepare) {
        sink.prepare = [&](const ResultBlock&, std::string&) { fail_after_some(); };
        sink.consume = [](const ResultBlock&, const std::string&) {};
      } else {
        sink.consume = [&](const ResultBlock&, const std::string&) { fail_after_some(); };
      }
      EXPECT_THROW(evaluate_sweeps(pr, request, {.threads = threads}, sink), std::runtime_error)
          << threads << (in_prepare ? " threads, worker failure" : " threads, writer failure");
    }
  }
}

}  // namespace
}  // namespace tavo
