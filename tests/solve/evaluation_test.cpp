// The evaluation engine: numbers for any list of points, the sweeps in table order on any number
// of threads, and failures that reach the caller.
#include "solve/evaluation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <stdexcept>
#include <vector>

#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/point_concentrations.h"

namespace tavo {
namespace {

using testing::full_problem;

// Compares two doubles by their 64-bit patterns, so 0.0 and -0.0 count as different and a NaN
// matches an identical NaN; every test below uses it to demand identical results rather than close
// ones.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(EvaluatePoints, AnyListOfPointsWithoutFilesOrText) {
  const TransportProblem pr = full_problem(1, 2);
  // Times -1 and 0 take the initial-value branch below; the other three points are inverted and
  // checked against concentration_at.
  const std::vector<PointRequest> points = {{7.25, 0.0}, {0.5, 3.0}, {-1, 2}, {0, 1}, {3.0, 1.3}};
  // Both term counts must match concentration_at called with the same inversion options, so
  // evaluate_points has to pass options.inversion through rather than use one fixed count.
  for (std::int32_t terms : {7, 12}) {
    const EvaluationOptions options{.inversion = {.terms = terms}, .threads = 2};
    const std::vector<PointResult> results = evaluate_points(pr, points, options);
    ASSERT_EQ(results.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const PointRequest& p = points[i];
      EXPECT_EQ(results[i].time, p.time);
      EXPECT_EQ(results[i].position, p.position);
      // Only strictly positive times are inverted; zero counts as before the start, like the
      // negative time.
      if (p.time > 0) {
        const double Cm =
            concentration_at(pr, p.time, p.position, Region::mobile, options.inversion).value;
        const double Cim =
            concentration_at(pr, p.time, p.position, Region::immobile, options.inversion).value;
        EXPECT_TRUE(same_bits(results[i].Cm, Cm)) << i;
        EXPECT_TRUE(same_bits(results[i].Cim, Cim)) << i;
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
  // Zero terms and 21 terms lie outside the counts accepted; 7 and 12 succeed in the test above.
  EXPECT_THROW(evaluate_points(pr, points, {.inversion = {.terms = 0}}), EvaluationError);
  EXPECT_THROW(evaluate_points(pr, points, {.inversion = {.terms = 21}}), EvaluationError);
  // The accurate method's own options, which the classic method's error columns use too.
  const AccurateInversionOptions accurate[] = {{.min_terms = 0},
                                               {.max_terms = kMaxAccurateTerms + 1},
                                               {.min_terms = 15, .max_terms = 14},
                                               {.tolerance = 1},
                                               {.target = 0}};
  // Each bad accurate option must throw under both methods; the failure message prints the term
  // bounds so the failing case can be told apart.
  for (const AccurateInversionOptions& bad : accurate) {
    for (InversionMethod method : {InversionMethod::classic, InversionMethod::accurate}) {
      // Only .accurate differs from the defaults, so the throw can come only from the accurate
      // options.
      EvaluationOptions options{.accurate = bad};
      options.inversion.method = method;
      EXPECT_THROW(evaluate_points(pr, points, options), EvaluationError)
          << bad.min_terms << " " << bad.max_terms;
    }
  }
}

// Each method's own options reach its values: the accurate method's, and the classic method's
// error columns, which are its distance from the accurate values under the same options; and so
// does the choice of vector lanes, whose exponentials the accurate method takes.
TEST(EvaluatePoints, EachMethodHonoursItsOwnOptions) {
  const TransportProblem pr = full_problem(1, 2);
  const std::vector<PointRequest> points = {{0.7, 1.3}, {3.001, 0.2}, {9.0, 2.5}};
  // Fewer terms and a looser target than the defaults, so these values should differ from the
  // default evaluator's, which the differs flag checks at the end.
  const AccurateInversionOptions fewer{.min_terms = 6, .max_terms = 9, .target = 1e-6};
  bool differs = false;
  // The engine's vector_lanes flag must match an evaluator built with LaneArithmetic::best for
  // true and baseline for false, bit for bit.
  for (bool vector : {true, false}) {
    EvaluationOptions options{
        .accurate = fewer, .flux = true, .errors = true, .threads = 2, .vector_lanes = vector};
    options.inversion.method = InversionMethod::accurate;
    const std::vector<PointResult> accurate = evaluate_points(pr, points, options);
    options.inversion.method = InversionMethod::classic;
    // Same options with only the method switched, so the classic error columns come from the same
    // fewer-term accurate values.
    const std::vector<PointResult> classic = evaluate_points(pr, points, options);
    AccurateEvaluator alone(pr, fewer, true,
                            vector ? LaneArithmetic::best : LaneArithmetic::baseline);
    AccurateEvaluator by_default(pr, AccurateInversionOptions{}, true);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const AccurateValues v = alone.at(points[i].time, points[i].position);
      EXPECT_TRUE(same_bits(accurate[i].Cm, v.Cm) && same_bits(accurate[i].Cflux, v.Cflux) &&
                  same_bits(accurate[i].Cim_error, v.Cim_error))
          << i << (vector ? "" : ", without vector lanes");
      // The classic error must be exactly the distance to the accurate value under the fewer
      // options, not under the defaults.
      EXPECT_EQ(classic[i].Cm_error, std::fabs(classic[i].Cm - v.Cm)) << i;
      // Accumulated over both lane settings and all three points; a single difference from the
      // default options is enough.
      differs |= v.Cm != by_default.at(points[i].time, points[i].position).Cm;
    }
  }
  EXPECT_TRUE(differs) << "the options chosen change no value";
}

// Enough breakthrough points that the ring of tasks in flight wraps several times.
SweepRequest large_request() {
  // One profile and three curves: 301 + 3 × 2501 = 7804 points, the count the fast-engine test
  // asserts.
  SweepRequest request;
  request.rows.push_back(SweepRow{true, 2.5, 0.0, 0.01, 300});  // a profile, 301 points
  for (double x : {0.3, 1.7, 2.9}) {
    request.rows.push_back(SweepRow{false, x, -0.5, 0.004, 2500});  // 2501 times from -0.5
  }
  return request;
}

std::vector<PointResult> collect(const TransportProblem& pr, const SweepRequest& request,
                                 const EvaluationOptions& options) {
  // Blocks are appended in the order consume receives them, so the result follows delivery order;
  // no prepare is set and the text is ignored.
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
  // The reference engine with otherwise default options supplies the expected points for every
  // thread count below.
  const std::vector<PointResult> expected = collect(pr, request, {.reference_engine = true});
  ASSERT_EQ(expected.size(), 301u + 3u * 2501u);
  for (unsigned threads : {1u, 2u, 3u}) {
    RunProgress progress;
    const std::vector<PointResult> fast =
        collect(pr, request, {.threads = threads, .progress = &progress});
    ASSERT_EQ(fast.size(), expected.size()) << threads;
    // The progress counter must count each point exactly once, whatever the thread count.
    EXPECT_EQ(progress.points_done.load(), expected.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      // ASSERT stops at the first mismatching point, so one fault reports once instead of
      // thousands of times.
      ASSERT_TRUE(same_bits(fast[i].time, expected[i].time) &&
                  same_bits(fast[i].position, expected[i].position) &&
                  same_bits(fast[i].Cm, expected[i].Cm) && same_bits(fast[i].Cim, expected[i].Cim))
          << "point " << i << " at " << threads << " threads";
    }
  }
}

// Breakthrough curves whose times are equal, bit for bit, are computed time by time for several
// curves at once: groups of many short curves, of a few long ones, a curve too long to group,
// equal curves that are not neighbours, and times from below zero.
SweepRequest grouped_request() {
  SweepRequest request;
  // A profile of 41 positions at one time.
  request.rows.push_back(SweepRow{true, 1.5, 0.0, 0.05, 40});
  // Seven curves with identical times from -0.3 in steps of 0.01, 301 times each, so they can be
  // grouped.
  for (int i = 0; i < 7; ++i) {
    request.rows.push_back(SweepRow{false, 0.2 + 0.4 * i, -0.3, 0.01, 300});
  }
  // Different times from the rest: 21 points, alone.
  request.rows.push_back(SweepRow{false, 1.1, 0.0, 0.25, 20});
  // Three more curves with the same times as the seven, separated from them by the row above.
  for (int i = 0; i < 3; ++i) {
    request.rows.push_back(SweepRow{false, 2.0 - 0.5 * i, -0.3, 0.01, 300});
  }
  for (int i = 0; i < 300; ++i) {  // single points at one time, as a list of points gives
    // Step 0 and last index 0 give one point per row, all at time 2.75.
    request.rows.push_back(SweepRow{false, 0.01 * i, 2.75, 0.0, 0});
  }
  for (int i = 0; i < 2; ++i) {
    // Two curves of 5000 times each.
    request.rows.push_back(SweepRow{false, 0.7 + i, 0.001, 0.001, 4999});
  }
  return request;
}

TEST(EvaluateSweeps, CurvesWithEqualTimesGiveTheStraightforwardBitsInTableOrder) {
  // The second argument of full_problem is the outflow type, as the failure message names it.
  for (std::int32_t type : {1, 3}) {
    const TransportProblem pr = full_problem(1, type);
    const SweepRequest request = grouped_request();
    const std::vector<PointResult> expected = collect(pr, request, {.reference_engine = true});
    // 41 + 3010 + 21 + 300 + 10000 = 13372 points in all.
    ASSERT_EQ(expected.size(), 41u + 10u * 301u + 21u + 300u + 2u * 5000u);
    for (unsigned threads : {1u, 2u, 3u}) {
      for (bool vector : {true, false}) {
        RunProgress progress;
        const std::vector<PointResult> fast = collect(
            pr, request, {.threads = threads, .vector_lanes = vector, .progress = &progress});
        ASSERT_EQ(fast.size(), expected.size());
        EXPECT_EQ(progress.points_done.load(), expected.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
          ASSERT_TRUE(same_bits(fast[i].time, expected[i].time) &&
                      same_bits(fast[i].position, expected[i].position) &&
                      same_bits(fast[i].Cm, expected[i].Cm) &&
                      same_bits(fast[i].Cim, expected[i].Cim))
              << "point " << i << ", outflow type " << type << ", " << threads << " threads"
              << (vector ? "" : ", without vector lanes");
        }
      }
    }
  }
}

TEST(EvaluateSweeps, GroupedCurvesGiveTheStraightforwardFluxAndErrorColumns) {
  const TransportProblem pr = full_problem(1, 2);
  SweepRequest request;
  // Four curves with equal times from -0.1 in steps of 0.1, 41 points each, then twenty single
  // points at time 1.75.
  for (int i = 0; i < 4; ++i) request.rows.push_back(SweepRow{false, 0.5 + i, -0.1, 0.1, 40});
  for (int i = 0; i < 20; ++i) request.rows.push_back(SweepRow{false, 0.1 * i, 1.75, 0.0, 0});
  const EvaluationOptions options{.flux = true, .errors = true};
  // The reference copies the options, so only the engine differs between the two runs.
  EvaluationOptions reference = options;
  reference.reference_engine = true;
  const std::vector<PointResult> expected = collect(pr, request, reference);
  for (unsigned threads : {1u, 2u}) {
    EvaluationOptions fast = options;
    fast.threads = threads;
    const std::vector<PointResult> got = collect(pr, request, fast);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const PointResult& a = got[i];
      const PointResult& b = expected[i];
      // All six columns are compared, since flux and errors are both switched on.
      ASSERT_TRUE(same_bits(a.Cm, b.Cm) && same_bits(a.Cim, b.Cim) && same_bits(a.Cflux, b.Cflux) &&
                  same_bits(a.Cm_error, b.Cm_error) && same_bits(a.Cim_error, b.Cim_error) &&
                  same_bits(a.Cflux_error, b.Cflux_error))
          << "point " << i << ", " << threads << " threads";
    }
  }
}

TEST(EvaluateSweeps, EveryBlockHoldsConsecutivePointsOfOneRow) {
  const TransportProblem pr = full_problem(0, 2);
  const SweepRequest request = grouped_request();
  for (unsigned threads : {1u, 3u}) {
    std::size_t row = 0;
    // Together with row, tracks where in the table the next consumed point must fall.
    std::int64_t next = 0;  // index of the next point expected in that row
    ResultSink sink;
    // prepare writes the block's own size into its text; consume checks that text, so each block's
    // prepared text must arrive with that same block.
    sink.prepare = [](const ResultBlock& block, std::string& text) {
      text = std::to_string(block.points.size());
    };
    sink.consume = [&](const ResultBlock& block, const std::string& text) {
      ASSERT_LT(row, request.rows.size());
      const SweepRow& r = request.rows[row];
      EXPECT_EQ(text, std::to_string(block.points.size()));
      EXPECT_EQ(block.is_profile, r.is_profile);
      for (const PointResult& p : block.points) {
        // No block may run past its row's last index.
        ASSERT_LE(next, r.last) << "row " << row;
        EXPECT_TRUE(same_bits(p.time, r.time(next)) && same_bits(p.position, r.position(next)))
            << "row " << row << ", point " << next;
        ++next;
      }
      // The row advances only once its last point has arrived, so a block may hold part of a row
      // but never points of two rows.
      if (next > r.last) {
        ++row;
        next = 0;
      }
    };
    evaluate_sweeps(pr, request, {.threads = threads}, sink);
    // Every row must have been delivered completely.
    EXPECT_EQ(row, request.rows.size()) << threads << " threads";
  }
}

TEST(EvaluateSweeps, AFailureOnAnyThreadStopsTheRunAndReachesTheCaller) {
  const TransportProblem pr = full_problem(1, 1);
  for (const SweepRequest& request : {large_request(), grouped_request()}) {
    for (unsigned threads : {1u, 2u, 3u}) {
      for (bool in_prepare : {false, true}) {
        // Atomic because prepare may be called from several threads at once.
        std::atomic<int> blocks{0};
        ResultSink sink;
        auto fail_after_some = [&] {
          // The fortieth call throws, whichever thread makes it.
          if (++blocks == 40) throw std::runtime_error("device full");
        };
        if (in_prepare) {
          sink.prepare = [&](const ResultBlock&, std::string&) { fail_after_some(); };
          sink.consume = [](const ResultBlock&, const std::string&) {};
        } else {
          sink.consume = [&](const ResultBlock&, const std::string&) { fail_after_some(); };
        }
        // The sink's exception must leave evaluate_sweeps as std::runtime_error at every thread
        // count, whether it was thrown in prepare or in consume.
        EXPECT_THROW(evaluate_sweeps(pr, request, {.threads = threads}, sink), std::runtime_error)
            << threads << (in_prepare ? " threads, worker failure" : " threads, writer failure");
      }
    }
  }
}

}  // namespace
}  // namespace tavo
