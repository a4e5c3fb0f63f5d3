// The arithmetic the numerical kernels are written over, one value at a time. Each kernel (the
// Laplace-domain modes, the classic inversion's series, the accurate inversion's table and
// estimate) is a template over an arithmetic type: ScalarOps here for one value, LaneOps
// (laplace/complex_lanes-inl.h) for one value per vector lane. The scalar and the lane results
// then come from the same source line, operation for operation.
//
// An arithmetic type offers Real, Cplx (with +, -, *, and Real * Cplx) and Mask, and the static
// functions below. Branches that depend on a value become masks and selections; a kernel may
// skip work that no lane needs (`all`, `any`).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "laplace/complex.h"

namespace tavo {

struct ScalarOps {
  using Real = double;
  using Cplx = Complex;
  using Mask = bool;

  static Real set(double x) { return x; }
  // x + 0i.
  static Cplx real(double x) { return {x, 0.0}; }
  static Cplx complex(Real re, Real im) { return {re, im}; }
  static Cplx divide(Cplx a, Cplx b) { return complex_divide(a, b); }
  static Cplx negate(Cplx z) { return tavo::negate(z); }
  static Real neg(Real x) { return -x; }
  static Real abs(Real x) { return std::fabs(x); }
  static Real sqrt(Real x) { return std::sqrt(x); }
  static Real copysign(Real magnitude, Real sign) { return std::copysign(magnitude, sign); }
  // std::max: `a` unless a < b (a NaN b leaves a).
  static Real max(Real a, Real b) { return std::max(a, b); }

  static Mask lt(Real a, Real b) { return a < b; }
  static Mask le(Real a, Real b) { return a <= b; }
  static Mask gt(Real a, Real b) { return a > b; }
  static Mask ge(Real a, Real b) { return a >= b; }
  static Mask eq(Real a, Real b) { return a == b; }
  static Mask both(Mask a, Mask b) { return a && b; }
  static Mask either(Mask a, Mask b) { return a || b; }
  static Mask is_not(Mask a) { return !a; }
  static Mask is_finite(Real x) { return std::isfinite(x); }
  static bool all(Mask m) { return m; }

  static Real select(Mask m, Real yes, Real no) { return m ? yes : no; }
  static Cplx select(Mask m, Cplx yes, Cplx no) { return m ? yes : no; }

  // The value at index `at` of rows of real and imaginary parts (a vector of lanes from there).
  static Real load_real(const double* row, std::size_t at) { return row[at]; }
  static void store_real(Real x, double* row, std::size_t at) { row[at] = x; }
  static Cplx load(const double* re, const double* im, std::size_t at) { return {re[at], im[at]}; }
  static void store(Cplx z, double* re, double* im, std::size_t at) {
    re[at] = z.re;
    im[at] = z.im;
  }

  // f (a function of one Complex value) applied to the value of each lane.
  template <class F>
  static Cplx per_lane(Cplx z, F&& f) {
    return f(z);
  }
};

}  // namespace tavo
