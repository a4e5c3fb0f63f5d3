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

}  // namespace tavo
