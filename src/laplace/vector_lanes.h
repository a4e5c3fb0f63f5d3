// Which vector instructions the lane kernels (inversions side by side, transformed solutions at
// several Laplace variables) use. Every choice gives the same bits; the choices other than `best`
// serve to check that.
#pragma once

namespace tavo {

// The widest vector instructions the processor has, a given instruction set, or one value after
// the other with the scalar code.
enum class LaneArithmetic { best, avx512, avx2, scalar };

// Whether this processor (and its operating system) can run `arithmetic`.
bool lane_arithmetic_available(LaneArithmetic arithmetic);

// `arithmetic` with `best` resolved, and an instruction set the processor lacks replaced by
// scalar.
LaneArithmetic resolved(LaneArithmetic arithmetic);

// Of a kernel compiled once per instruction set, the one for a resolved `arithmetic`: the AVX-512
// or AVX2 path, else `otherwise` (the build's baseline path, or null for the caller's scalar
// code).
template <class Kernel>
Kernel lane_kernel(LaneArithmetic arithmetic, Kernel avx512, Kernel avx2, Kernel otherwise) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      return avx512;
    case LaneArithmetic::avx2:
      return avx2;
    case LaneArithmetic::best:
    case LaneArithmetic::scalar:
      break;
  }
  return otherwise;
}

}  // namespace tavo
