// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); the widest kernel the processor supports is called, as in
// inversion_lanes.cpp, without Highway's own dispatch library.
#include "inversion/pade_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Vector paths for AVX2 and AVX-512, and the build's own baseline. No instruction set with a
// fused multiply-add is even enabled in the compiled paths.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "inversion/pade_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "laplace/complex_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

Lanes load(const double* re, const double* im, std::size_t at) {
  const Tag d;
  return {hn::LoadU(d, re + at), hn::LoadU(d, im + at)};
}

void store(Lanes v, double* re, double* im, std::size_t at) {
  const Tag d;
  hn::StoreU(v.re, d, re + at);
  hn::StoreU(v.im, d, im + at);
}

// An exact zero becomes `floor` (FourierPade's nonzero).
Lanes nonzero(Lanes w, Vec floor) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  return select(hn::And(hn::Eq(w.re, zero), hn::Eq(w.im, zero)), Lanes{floor, zero}, w);
}

// FourierPade::push for the lanes [base, base + Lanes(d)).
void push_block(const PadeLanes::Rows& rows, std::size_t base) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  const std::size_t stride = rows.stride;
  const auto row = [&](std::int32_t j) { return static_cast<std::size_t>(j) * stride + base; };
  const std::int32_t k = rows.k;
  const Lanes value = load(rows.value_re, rows.value_im, base);
  // What the evaluation needs to know of all values: whether any was not finite or not zero,
  // and a bound on the largest (std::max of the scalar code: a NaN value leaves it unchanged,
  // and makes the whole table NaN anyway).
  const Vec one = hn::Set(d, 1.0);
  const Mask finite = hn::And(hn::IsFinite(value.re), hn::IsFinite(value.im));
  hn::StoreU(hn::IfThenElse(finite, hn::LoadU(d, rows.nonfinite + base), one), d,
             rows.nonfinite + base);
  const Mask zero_value = hn::And(hn::Eq(value.re, zero), hn::Eq(value.im, zero));
  hn::StoreU(hn::IfThenElse(zero_value, hn::LoadU(d, rows.nonzero + base), one), d,
             rows.nonzero + base);
  const Vec size = hn::Add(hn::Abs(value.re), hn::Abs(value.im));
  const Vec magnitude = hn::LoadU(d, rows.magnitude + base);
  const Vec largest = hn::IfThenElse(hn::Lt(magnitude, size), size, magnitude);
  hn::StoreU(largest, d, rows.magnitude + base);
  if (k == 0) {
    const Lanes d0 = hn::Set(d, 0.5) * value;
    store(d0, rows.d_re, rows.d_im, row(0));
    store(d0, rows.previous_re, rows.previous_im, base);
    return;
  }
  const Lanes previous = load(rows.previous_re, rows.previous_im, base);
  // A transform value of exactly zero among nonzero ones (rounding noise around a vanishing
  // response) divides as a value at the rounding level of the largest.
  const Vec floor = hn::Max(hn::Mul(hn::Set(d, std::numeric_limits<double>::epsilon()), largest),
                            hn::Set(d, std::numeric_limits<double>::min()));
  const Lanes first = divide(value, nonzero(previous, floor));
  store(value, rows.previous_re, rows.previous_im, base);
  if (k == 1) {
    store(first, rows.V_re, rows.V_im, row(1));
    store(negate(first), rows.d_re, rows.d_im, row(1));
    return;
  }
  const Vec smallest = hn::Set(d, std::numeric_limits<double>::min());
  Lanes s1 = load(rows.V_re, rows.V_im, row(1));
  Lanes s2 = load(rows.V_re, rows.V_im, row(0));
  Lanes s3{zero, zero};
  store(Lanes{zero, zero}, rows.V_re, rows.V_im, row(0));
  store(first, rows.V_re, rows.V_im, row(1));
  Lanes below = first;  // V(j - 1) of the new diagonal
  for (std::int32_t j = 2; j <= k; ++j) {
    s3 = s2;
    Lanes v;
    if (j % 2 == 0) {
      s2 = s1;
      s1 = load(rows.V_re, rows.V_im, row(j));
      v = below - s2 + s3;
    } else {
      s2 = nonzero(s1, smallest);
      s1 = load(rows.V_re, rows.V_im, row(j));
      v = divide(below, s2) * s3;
    }
    store(v, rows.V_re, rows.V_im, row(j));
    below = v;
  }
  store(negate(below), rows.d_re, rows.d_im, row(k));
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

// FractionLanes: the recurrences of the entries [base, base + Lanes(d)) from index `from` (0:
// not started) to n - 1.
void advance_block(const FractionLanes::Rows& rows, std::size_t base, std::int32_t from,
                   std::int32_t n) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  const Coefficients coefficient(rows, base);
  const Lanes z = load(rows.z_re, rows.z_im, base);
  Lanes A1, A2, B1, B2;
  std::int32_t k = from;
  if (from == 0) {
    A1 = coefficient(0);
    A2 = Lanes{zero, zero};
    B1 = Lanes{hn::Set(d, 1.0), zero};
    B2 = B1;
    k = 1;
  } else {
    A1 = load(rows.A1_re, rows.A1_im, base);
    A2 = load(rows.A2_re, rows.A2_im, base);
    B1 = load(rows.B1_re, rows.B1_im, base);
    B2 = load(rows.B2_re, rows.B2_im, base);
  }
  for (; k < n; ++k) {
    const Lanes tk = coefficient(k) * z;
    const Lanes A = A1 + tk * A2;
    const Lanes B = B1 + tk * B2;
    A2 = A1;
    A1 = A;
    B2 = B1;
    B1 = B;
  }
  store(A1, rows.A1_re, rows.A1_im, base);
  store(A2, rows.A2_re, rows.A2_im, base);
  store(B1, rows.B1_re, rows.B1_im, base);
  store(B2, rows.B2_re, rows.B2_im, base);
}

// Principal square root, as accurate_inversion's square_root; lanes whose modulus needs hypot
// are marked in `scalar`.
Lanes square_root(Lanes z, Mask& scalar) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  const Mask is_zero = hn::And(hn::Eq(z.re, zero), hn::Eq(z.im, zero));
  const Vec m = hn::Sqrt(hn::Add(hn::Mul(z.re, z.re), hn::Mul(z.im, z.im)));
  const Mask usable = hn::And(hn::Gt(m, zero), hn::IsFinite(m));
  scalar = hn::AndNot(is_zero, hn::Not(usable));
  const Vec w = hn::Sqrt(hn::Mul(hn::Set(d, 0.5), hn::Add(hn::Abs(z.re), m)));
  const Vec two_w = hn::Mul(hn::Set(d, 2.0), w);
  const Mask right = hn::Ge(z.re, zero);
  const Lanes root{hn::IfThenElse(right, w, hn::Div(hn::Abs(z.im), two_w)),
                   hn::IfThenElse(right, hn::Div(z.im, two_w), hn::CopySign(w, z.im))};
  return select(is_zero, Lanes{zero, zero}, root);
}

// Real part of A / B, NaN where B vanishes.
Vec real_ratio(Lanes A, Lanes B) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  const Mask vanishes = hn::And(hn::Eq(B.re, zero), hn::Eq(B.im, zero));
  return hn::IfThenElse(vanishes, hn::Set(d, std::numeric_limits<double>::quiet_NaN()),
                        divide(A, B).re);
}

// fraction_estimate for the entries [base, base + Lanes(d)), their recurrences at n - 1.
void estimate_block(const FractionLanes::Rows& rows, std::size_t base, std::int32_t n) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  const Coefficients coefficient(rows, base);
  const Lanes z = load(rows.z_re, rows.z_im, base);
  const Lanes A1 = load(rows.A1_re, rows.A1_im, base);
  const Lanes A2 = load(rows.A2_re, rows.A2_im, base);
  const Lanes B1 = load(rows.B1_re, rows.B1_im, base);
  const Lanes B2 = load(rows.B2_re, rows.B2_im, base);
  const Lanes one{hn::Set(d, 1.0), zero};

  // The last term with the tail of the continued fraction estimated.
  const Lanes dnz = coefficient(n) * z;
  const Lanes h = hn::Set(d, 0.5) * (one + coefficient(n - 1) * z - dnz);
  Mask scalar;
  const Lanes root = square_root(one + divide(dnz, h * h), scalar);
  const Lanes R = negate(h) * (one - root);
  const Lanes A = A1 + R * A2;
  const Lanes B = B1 + R * B2;

  const Vec amplification = hn::LoadU(d, rows.amplification + base);
  const Vec magnitude = hn::GatherIndex(d, rows.magnitude, coefficient.lanes());
  const Vec scale_v = hn::LoadU(d, rows.scale + base);
  const Vec value = hn::Mul(amplification, real_ratio(A, B));
  const Vec lower = hn::Mul(amplification, real_ratio(A2, B2));
  const Vec truncation = hn::Mul(hn::Set(d, kTruncationSafety), hn::Abs(hn::Sub(value, lower)));
  const Vec rounding = hn::Mul(hn::Set(d, kRoundingUnits * std::numeric_limits<double>::epsilon()),
                               hn::Add(hn::Mul(amplification, magnitude), scale_v));
  const Vec noise =
      hn::Mul(hn::Set(d, kConditionUnits * std::numeric_limits<double>::epsilon()),
              hn::Mul(amplification, hn::GatherIndex(d, rows.noise, coefficient.lanes())));
  const Vec error = hn::Add(
      hn::Add(
          hn::Add(truncation,
                  hn::Mul(hn::Mul(hn::Set(d, 2.0), hn::LoadU(d, rows.tolerance + base)), scale_v)),
          rounding),
      noise);
  const Vec nan = hn::Set(d, std::numeric_limits<double>::quiet_NaN());
  const Mask finite = hn::And(hn::IsFinite(value), hn::IsFinite(error));
  hn::StoreU(hn::IfThenElse(finite, value, nan), d, rows.value + base);
  hn::StoreU(hn::IfThenElse(finite, error, nan), d, rows.error + base);
  hn::StoreU(
      hn::IfThenElse(finite, hn::IfThenElse(hn::Le(truncation, rounding), zero, truncation), nan),
      d, rows.truncation + base);
  hn::StoreU(hn::IfThenElse(scalar, hn::Set(d, 1.0), zero), d, rows.scalar + base);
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

void push_blocks(const PadeLanes::Rows& rows, std::size_t lanes) {
  for_needed_blocks(rows.needed, lanes, [&](std::size_t base) { push_block(rows, base); });
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

// The build's baseline path of each kernel stands in for the scalar way: the same operations, a
// lane or two at a time.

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
                  block_needed_.data(),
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
              &HWY_STATIC_DISPATCH(push_blocks))(rows, lanes_);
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
              value_.data(),        error_.data(), truncation_.data(),     scalar_.data(),
              A1_re_.data(),        A1_im_.data(), A2_re_.data(),          A2_im_.data(),
              B1_re_.data(),        B1_im_.data(), B2_re_.data(),          B2_im_.data()};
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
                                   &B2_im_, &value_, &error_, &truncation_, &scalar_}) {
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
  // The rare modulus that needs hypot: that entry the scalar way, whatever its neighbours.
  for (std::size_t e = 0; e < entries_; ++e) {
    if (scalar_[e] == 0.0 || block_needed_[e / PadeLanes::kBlock] == 0) continue;
    const FractionCoefficients fraction =
        bank.coefficients(static_cast<std::size_t>(lane_[e]), tolerance_[e]);
    const SeriesTime at{0.0, Complex{z_re_[e], z_im_[e]}, amplification_[e]};
    const InvertedValue v = fraction_estimate(fraction, state(e), at, n, scale_[e]);
    value_[e] = v.value, error_[e] = v.error, truncation_[e] = v.truncation;
  }
}

}  // namespace tavo
#endif  // HWY_ONCE
