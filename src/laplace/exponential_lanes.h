// e^w for many complex w at once: e^(Re w) (cos Im w, sin Im w), with the exponential, sine and
// cosine computed in the processor's vector registers. They are accurate to a few units in the
// last place but are not the C library's bits, so they serve the accurate method (whose error
// estimates allow for a few units of rounding in every transform value), never the classic one.
// Each value is computed by the same operations whatever the instruction set and whatever the
// other values are: the same w gives the same bits on every processor, with or without vector
// lanes, in any batch.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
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

  // The same in three steps, without copies: room for n exponents, each set in place, all
  // computed, each read back.
  void resize(std::size_t n);
  void set(std::size_t i, Complex w) {
    if (in_vector_range(w)) {
      re_[i] = w.re;
      im_[i] = w.im;
    } else {
      re_[i] = im_[i] = 0.0;
      beyond_range_.push_back({i, w});
    }
  }
  void compute();
  Complex get(std::size_t i) const { return {re_[i], im_[i]}; }

  // The storage the vector kernels work on.
  struct Rows {
    double* re;
    double* im;
  };

 private:
  // Within these bounds the vector functions meet their accuracy (exp up to 706, sine and cosine
  // up to 39000).
  static bool in_vector_range(Complex w) {
    return w.re <= 700.0 && w.re >= -1e300 && std::fabs(w.im) <= 30000.0;
  }

  LaneArithmetic arithmetic_;
  std::size_t count_ = 0;
  std::vector<double> re_, im_;
  std::vector<std::pair<std::size_t, Complex>> beyond_range_;
};

}  // namespace tavo
