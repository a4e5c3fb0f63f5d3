// e^w for many complex w at once: e^(Re w) (cos Im w, sin Im w) with vector exponential, sine and
// cosine in the processor's vector registers. These are accurate to a few units in the last
// place but are not the C library's bits, so they serve the accurate method (whose error
// estimates allow for a few units of rounding in every transform value), never the classic one.
// Each value is computed the same way whatever the other values are and however many there are:
// the same w gives the same bits in any batch.
#pragma once

#include <span>
#include <vector>

#include "laplace/complex.h"
#include "laplace/vector_lanes.h"

namespace tavo {

class ExponentialLanes {
 public:
  explicit ExponentialLanes(LaneArithmetic arithmetic = LaneArithmetic::best)
      : arithmetic_(resolved(arithmetic)) {}

  // out[i] = e^(w[i]); out must be as long as w. Exponents outside the range of the vector
  // functions (Re w > 700, |Im w| > 30000, not finite) take complex_exp.
  void exponentials(std::span<const Complex> w, std::span<Complex> out);

  // The storage the vector kernels work on.
  struct Rows {
    double* re;
    double* im;
  };

 private:
  LaneArithmetic arithmetic_;
  std::vector<double> re_, im_;
};

}  // namespace tavo
