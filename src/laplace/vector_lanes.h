// Which vector instructions the lane kernels (inversions side by side, transformed solutions at
// several Laplace variables, the accurate inversion's tables) use. Every choice gives the same
// bits; the choices other than `best` serve to check that.
#pragma once

namespace tavo {

// The widest vector instructions the processor has, a given instruction set, or the build's
// baseline: each kernel's instance for the instruction set the whole program is compiled for
// (one lane at a time, without vector registers, in the default build).
enum class LaneArithmetic { best, avx512, avx2, baseline };

// Whether this processor (and its operating system) can run `arithmetic`.
bool lane_arithmetic_available(LaneArithmetic arithmetic);

// `arithmetic` with `best` resolved, and an instruction set the processor lacks replaced by
// the baseline.
LaneArithmetic resolved(LaneArithmetic arithmetic);

// Of a kernel compiled once per instruction set, the one for a resolved `arithmetic`: the AVX-512
// or AVX2 path, else the build's baseline path.
template <class Kernel>
Kernel lane_kernel(LaneArithmetic arithmetic, Kernel avx512, Kernel avx2, Kernel baseline) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      return avx512;
    case LaneArithmetic::avx2:
      return avx2;
    case LaneArithmetic::best:
    case LaneArithmetic::baseline:
      break;
  }
  return baseline;
}

}  // namespace tavo
