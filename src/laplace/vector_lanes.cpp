/*
 * Chooses at run time which vector instruction set the lane kernels use, by asking the processor
 * for its features. resolved turns a request into a runnable choice: best is probed once, on first
 * use, by trying the AVX-512 set and then AVX2, and any set the processor lacks falls back to the
 * baseline.
 */
#include "laplace/vector_lanes.h"

#include <initializer_list>

namespace tavo {

namespace {

LaneArithmetic best_available() {
  // The wider set is tried first, so AVX-512 wins when both are present.
  for (LaneArithmetic a : {LaneArithmetic::avx512, LaneArithmetic::avx2}) {
    if (lane_arithmetic_available(a)) return a;
  }
  return LaneArithmetic::baseline;
}

}  // namespace

bool lane_arithmetic_available(LaneArithmetic arithmetic) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      // AVX-512 counts only with all four feature flags together.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    case LaneArithmetic::avx2:
      // The exponentials' AVX2 path fuses multiply-adds, which every AVX2 processor but a few
      // early ones has.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.2") &&
             __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    case LaneArithmetic::best:
    // The baseline is the build's own instruction set, so it needs no check.
    case LaneArithmetic::baseline:
      return true;
  }
  return false;
}

LaneArithmetic resolved(LaneArithmetic arithmetic) {
  if (arithmetic == LaneArithmetic::best) {
    // A function-local static, so the probe runs once and its initialisation is thread-safe.
    static const LaneArithmetic best = best_available();
    return best;
  }
  return lane_arithmetic_available(arithmetic) ? arithmetic : LaneArithmetic::baseline;
}

}  // namespace tavo
