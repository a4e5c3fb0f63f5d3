// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); the widest kernel the processor supports is called, as in
// inversion_lanes.cpp, without Highway's own dispatch library.
#include "inversion/pade_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Vector paths for AVX2 and AVX-512, and the build's own baseline. No multiply is fused with an
// add: AVX2's fused multiply-add is not enabled, the compiler contracts nothing
// (-ffp-contract=off), and no kernel calls AVX-512's.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "inversion/pade_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "inversion/series_kernels-inl.h"
#include "laplace/complex_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

Lanes load(const double* re, const double* im, std::size_t at) {
  return LaneOps::load(re, im, at);
}

void store(Lanes v, double* re, double* im, std::size_t at) {
  LaneOps::store(v, re, im, at);
}

// The coefficient d_k of the table of each of the entries [base, base + Lanes(d)).
class Coefficients {
 public:
  Coefficients(const FractionLanes::Rows& rows, std::size_t base)
      : rows_(rows), lane_(hn::LoadU(hn::RebindToSigned<Tag>(), rows.lane + base)) {}
  Lanes operator()(std::int32_t k) const {
    const Tag d;
    const std::size_t row = static_cast<std::size_t>(k) * rows_.stride;
    return {hn::GatherIndex(d, rows_.d_re + row, lane_),
            hn::GatherIndex(d, rows_.d_im + row, lane_)};
  }
  const hn::Vec<hn::RebindToSigned<Tag>>& lanes() const { return lane_; }

 private:
  const FractionLanes::Rows& rows_;
  hn::Vec<hn::RebindToSigned<Tag>> lane_;
};

// The recurrences of the entries [base, base + Lanes(d)) from index `from` (0: not started) to
// n - 1.
void advance_block(const FractionLanes::Rows& rows, std::size_t base, std::int32_t from,
                   std::int32_t n) {
  Lanes A1, A2, B1, B2;
  if (from > 0) {
    A1 = load(rows.A1_re, rows.A1_im, base);
    A2 = load(rows.A2_re, rows.A2_im, base);
    B1 = load(rows.B1_re, rows.B1_im, base);
    B2 = load(rows.B2_re, rows.B2_im, base);
  }
  series::advance_fraction_kernel<LaneOps>(
      Coefficients(rows, base), load(rows.z_re, rows.z_im, base), from, n, A1, A2, B1, B2);
  store(A1, rows.A1_re, rows.A1_im, base);
  store(A2, rows.A2_re, rows.A2_im, base);
  store(B1, rows.B1_re, rows.B1_im, base);
  store(B2, rows.B2_re, rows.B2_im, base);
}

// The estimates of the entries [base, base + Lanes(d)), their recurrences at n - 1.
void estimate_block(const FractionLanes::Rows& rows, std::size_t base, std::int32_t n) {
  const Tag d;
  const Coefficients coefficient(rows, base);
  const series::EstimateInputs<LaneOps> in{load(rows.z_re, rows.z_im, base),
                                           hn::LoadU(d, rows.amplification + base),
                                           hn::GatherIndex(d, rows.magnitude, coefficient.lanes()),
                                           hn::GatherIndex(d, rows.noise, coefficient.lanes()),
                                           hn::LoadU(d, rows.tolerance + base),
                                           hn::LoadU(d, rows.scale + base),
                                           load(rows.A1_re, rows.A1_im, base),
                                           load(rows.A2_re, rows.A2_im, base),
                                           load(rows.B1_re, rows.B1_im, base),
                                           load(rows.B2_re, rows.B2_im, base)};
  const series::Estimate<LaneOps> e = series::estimate_fraction_kernel<LaneOps>(coefficient, in, n);
  hn::StoreU(e.value, d, rows.value + base);
  hn::StoreU(e.error, d, rows.error + base);
  hn::StoreU(e.truncation, d, rows.truncation + base);
}

// block(base) for the first lane of every vector in a needed block, of `count` lanes.
template <class Block>
void for_needed_blocks(const unsigned char* needed, std::size_t count, Block&& block) {
  const Tag d;
  for (std::size_t base = 0; base < count; base += hn::Lanes(d)) {
    if (needed[base / PadeLanes::kBlock] != 0) block(base);
  }
}

}  // namespace

void estimate_blocks(const FractionLanes::Rows& rows, std::size_t entries, std::int32_t n) {
  for_needed_blocks(rows.needed, entries, [&](std::size_t base) { estimate_block(rows, base, n); });
}

void advance_blocks(const FractionLanes::Rows& rows, std::size_t entries, std::int32_t from,
                    std::int32_t n) {
  for_needed_blocks(rows.needed, entries,
                    [&](std::size_t base) { advance_block(rows, base, from, n); });
}

void push_blocks(const TableRows& rows, const unsigned char* needed, std::size_t lanes) {
  for_needed_blocks(needed, lanes,
                    [&](std::size_t base) { series::push_table_value<LaneOps>(rows, base); });
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

void PadeLanes::reset(std::size_t lanes) {
  lanes_ = lanes;
  stride_ = (lanes + kBlock - 1) / kBlock * kBlock;
  count_ = 0;
  const std::size_t rows = (2 * kMaxAccurateTerms + 1) * stride_;
  for (std::vector<double>* row : {&value_re_, &value_im_, &previous_re_, &previous_im_,
                                   &magnitude_, &nonfinite_, &nonzero_, &noise_}) {
    row->assign(stride_, 0.0);
  }
  block_needed_.assign(stride_ / kBlock, 0);
  // Rows beyond a lane's count are never read before they are written; only the diagonal's
  // first rows are read back and must start at zero.
  for (std::vector<double>* table : {&V_re_, &V_im_, &d_re_, &d_im_}) {
    if (table->size() < rows) table->resize(rows);
  }
  std::fill_n(V_re_.begin(), 2 * stride_, 0.0);
  std::fill_n(V_im_.begin(), 2 * stride_, 0.0);
}

void PadeLanes::push_needed_blocks() {
  const Rows rows{stride_,
                  count_,
                  value_re_.data(),
                  value_im_.data(),
                  previous_re_.data(),
                  previous_im_.data(),
                  magnitude_.data(),
                  nonfinite_.data(),
                  nonzero_.data(),
                  V_re_.data(),
                  V_im_.data(),
                  d_re_.data(),
                  d_im_.data()};
  lane_kernel(arithmetic_, &N_AVX3::push_blocks, &N_AVX2::push_blocks,
              &HWY_STATIC_DISPATCH(push_blocks))(rows, block_needed_.data(), lanes_);
  ++count_;
}

void FractionLanes::clear() {
  done_ = -1;
  entries_ = 0;
  lane_.clear();
  for (std::vector<double>* v : {&z_re_, &z_im_, &amplification_, &tolerance_, &scale_}) v->clear();
}

std::size_t FractionLanes::add(std::size_t bank_lane, const SeriesTime& at, double tolerance,
                               double scale) {
  lane_.push_back(static_cast<std::int64_t>(bank_lane));
  z_re_.push_back(at.z.re);
  z_im_.push_back(at.z.im);
  amplification_.push_back(at.amplification);
  tolerance_.push_back(tolerance);
  scale_.push_back(scale);
  return entries_++;
}

FractionLanes::Rows FractionLanes::rows(const PadeLanes& bank) {
  return Rows{block_needed_.data(), lane_.data(),  bank.coefficients_re(), bank.coefficients_im(),
              bank.stride(),        z_re_.data(),  z_im_.data(),           amplification_.data(),
              tolerance_.data(),    scale_.data(), bank.magnitudes(),      bank.noises(),
              value_.data(),        error_.data(), truncation_.data(),     A1_re_.data(),
              A1_im_.data(),        A2_re_.data(), A2_im_.data(),          B1_re_.data(),
              B1_im_.data(),        B2_re_.data(), B2_im_.data()};
}

void FractionLanes::advance_needed_blocks(const PadeLanes& bank, std::int32_t n) {
  // Whole blocks, the entries past the last one evaluating lane 0 at z = 0.
  const std::size_t padded =
      (entries_ + PadeLanes::kBlock - 1) / PadeLanes::kBlock * PadeLanes::kBlock;
  if (done_ < 0) {
    lane_.resize(padded, 0);
    for (std::vector<double>* v : {&z_re_, &z_im_, &amplification_, &tolerance_, &scale_}) {
      v->resize(padded, 0.0);
    }
    for (std::vector<double>* v : {&A1_re_, &A1_im_, &A2_re_, &A2_im_, &B1_re_, &B1_im_, &B2_re_,
                                   &B2_im_, &value_, &error_, &truncation_}) {
      v->assign(padded, 0.0);
    }
  }
  lane_kernel(arithmetic_, &N_AVX3::advance_blocks, &N_AVX2::advance_blocks,
              &HWY_STATIC_DISPATCH(advance_blocks))(rows(bank), padded, done_ < 0 ? 0 : done_ + 1,
                                                    n);
  done_ = n - 1;
}

void FractionLanes::estimate(const PadeLanes& bank, std::int32_t n) {
  const std::size_t padded =
      (entries_ + PadeLanes::kBlock - 1) / PadeLanes::kBlock * PadeLanes::kBlock;
  lane_kernel(arithmetic_, &N_AVX3::estimate_blocks, &N_AVX2::estimate_blocks,
              &HWY_STATIC_DISPATCH(estimate_blocks))(rows(bank), padded, n);
}

}  // namespace tavo
#endif  // HWY_ONCE
