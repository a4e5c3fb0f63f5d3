// The accurate inversion's quotient-difference tables built side by side, one table per lane, in
// the processor's vector registers: the tables of the positions of a profile, of the quantities
// of a point, of the windows of a curve. Building the tables is most of the accurate method's
// work, and tables of different transforms are independent.
//
// Every lane runs the kernel FourierPade::push runs (inversion/series_kernels-inl.h), written
// once over the arithmetic: Smith's branch is selected per lane, the zero guards are per-lane
// masks, and no multiply is fused with an add. Each lane's coefficients are therefore the bits
// FourierPade gives for the same values, on every instruction set; the widest one the processor
// offers is chosen when the program runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inversion/accurate_inversion.h"
#include "laplace/complex.h"
#include "laplace/vector_lanes.h"

namespace tavo {

class PadeLanes {
 public:
  // Lanes are built in blocks of this many (the widest vector of doubles).
  static constexpr std::size_t kBlock = 8;

  explicit PadeLanes(LaneArithmetic arithmetic = LaneArithmetic::best)
      : arithmetic_(resolved(arithmetic)) {}

  // Starts `lanes` empty tables. Their storage is kept from one start to the next.
  void reset(std::size_t lanes);

  std::size_t lanes() const { return lanes_; }
  std::int32_t count() const { return count_; }

  // Where the next transform value of a lane goes (values of lanes that are not needed any more
  // may be left as they are), and its condition number (FourierPade::push).
  void set_value(std::size_t lane, Complex value, double condition = 0.0) {
    value_re_[lane] = value.re;
    value_im_[lane] = value.im;
    noise_[lane] = std::max(noise_[lane], (std::fabs(value.re) + std::fabs(value.im)) * condition);
  }

  // Raises the lane's noise (its largest |a_k| times condition number) to at least `noise`, for
  // a value formed from larger terms than itself.
  void add_noise(std::size_t lane, double noise) {
    if (std::isfinite(noise)) noise_[lane] = std::max(noise_[lane], noise);
  }

  // Adds the values set for k = count() to every table; blocks of kBlock lanes for which
  // `needed(first_lane_of_block)` is false are left behind (their tables are not used again).
  // At most 2 * kMaxAccurateTerms + 1 values.
  template <class Needed>
  void push(Needed&& needed) {
    for (std::size_t base = 0; base < lanes_; base += kBlock) {
      block_needed_[base / kBlock] = needed(base) ? 1 : 0;
    }
    push_needed_blocks();
  }

  // The continued fraction of one lane; `tolerance` is its window's.
  FractionCoefficients coefficients(std::size_t lane, double tolerance) const {
    return {d_re_.data() + lane,   d_im_.data() + lane, stride_,   count_,      magnitude_[lane],
            nonfinite_[lane] == 0, nonzero_[lane] == 0, tolerance, noise_[lane]};
  }

  // Row k of the coefficients of every lane starts at k * stride(); the magnitudes and the
  // noises by lane.
  const double* magnitudes() const { return magnitude_.data(); }
  const double* noises() const { return noise_.data(); }
  const double* coefficients_re() const { return d_re_.data(); }
  const double* coefficients_im() const { return d_im_.data(); }
  std::size_t stride() const { return stride_; }

  // The storage the vector kernels work on; one row of `stride` doubles per index k.
  using Rows = TableRows;

 private:
  void push_needed_blocks();

  LaneArithmetic arithmetic_;
  std::size_t lanes_ = 0;
  std::size_t stride_ = 0;  // lanes rounded up to whole blocks
  std::int32_t count_ = 0;
  std::vector<double> value_re_, value_im_, previous_re_, previous_im_;
  std::vector<double> magnitude_, nonfinite_, nonzero_, noise_;
  std::vector<unsigned char> block_needed_;
  std::vector<double> V_re_, V_im_, d_re_, d_im_;
};

// The continued fractions of many tables side by side: entry e evaluates the table of one bank
// lane at its own z (a time of the series), every lane with the kernels of one fraction at a
// time (inversion/series_kernels-inl.h).
class FractionLanes {
 public:
  explicit FractionLanes(LaneArithmetic arithmetic = LaneArithmetic::best)
      : arithmetic_(resolved(arithmetic)) {}

  // No entries, no recurrence started.
  void clear();

  // A new entry on the table of `bank_lane` (of window tolerance `tolerance`), evaluated at the
  // time `at`, with `scale` a bound on the function the table inverts; returns its index.
  // Entries are added before the first advance.
  std::size_t add(std::size_t bank_lane, const SeriesTime& at, double tolerance, double scale);

  std::size_t size() const { return entries_; }

  // Carries the recurrences of every entry in a needed block (PadeLanes::kBlock entries from a
  // multiple of it; `needed(first_entry_of_block)`) to A_(n-1), B_(n-1). Entries of blocks left
  // out are not used again.
  template <class Needed>
  void advance(const PadeLanes& bank, std::int32_t n, Needed&& needed) {
    block_needed_.resize((size() + PadeLanes::kBlock - 1) / PadeLanes::kBlock);
    for (std::size_t base = 0; base < size(); base += PadeLanes::kBlock) {
      block_needed_[base / PadeLanes::kBlock] = needed(base) ? 1 : 0;
    }
    advance_needed_blocks(bank, n);
  }

  // The tail-corrected value at n and its error estimate, each entry with its own scale, for
  // every entry of the blocks of the last advance (which carried them to n); settle_fraction
  // then says what it stands for.
  void estimate(const PadeLanes& bank, std::int32_t n);
  InvertedValue estimated(std::size_t e) const { return {value_[e], error_[e], truncation_[e]}; }

  // The storage the vector kernels work on.
  struct Rows {
    const unsigned char* needed = nullptr;  // per block
    const std::int64_t* lane = nullptr;     // bank lane of each entry
    const double* d_re = nullptr;           // the bank's coefficients, row k at k * stride
    const double* d_im = nullptr;
    std::size_t stride = 0;
    const double* z_re = nullptr;
    const double* z_im = nullptr;
    const double* amplification = nullptr;  // e^(gamma t) / T of each entry
    const double* tolerance = nullptr;      // its window's
    const double* scale = nullptr;          // its function's bound
    const double* magnitude = nullptr;      // the bank's, per bank lane
    const double* noise = nullptr;          // the bank's, per bank lane
    double* value = nullptr;                // the estimates
    double* error = nullptr;
    double* truncation = nullptr;
    double* A1_re;
    double* A1_im;
    double* A2_re;
    double* A2_im;
    double* B1_re;
    double* B1_im;
    double* B2_re;
    double* B2_im;
  };

 private:
  void advance_needed_blocks(const PadeLanes& bank, std::int32_t n);
  Rows rows(const PadeLanes& bank);

  LaneArithmetic arithmetic_;
  std::int32_t done_ = -1;
  std::size_t entries_ = 0;  // the vectors are padded to whole blocks at the first advance
  std::vector<std::int64_t> lane_;
  std::vector<double> z_re_, z_im_, amplification_, tolerance_, scale_;
  std::vector<double> value_, error_, truncation_;
  std::vector<double> A1_re_, A1_im_, A2_re_, A2_im_, B1_re_, B1_im_, B2_re_, B2_im_;
  std::vector<unsigned char> block_needed_;
};

}  // namespace tavo
