// Independent inversions side by side: the transformed values of up to kInversionLanes functions
// (the two regions of a point, neighbouring points), each inverted as invert_laplace would invert
// it, several at a time in the processor's vector registers.
//
// Every lane goes through exactly the operations of the one-at-a-time inversion, in the same
// order: both branches of Smith's division are selected per lane rather than jumped to, the
// near-zero guards are per-lane masks, and no multiply is fused with an add. Each lane therefore
// gives the bits invert_laplace gives for the same values, on every instruction set; the
// widest one the processor offers is chosen when the program runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "inversion/laplace_inversion.h"
#include "laplace/vector_lanes.h"

namespace tavo {

inline constexpr std::size_t kInversionLanes = 16;

// The inputs of up to kInversionLanes inversions with a common term count M. Lane i holds the
// values v_k = re[k][i] + i im[k][i], k = 0 .. 2M, and the constants of its time.
struct InversionLanes {
  using Row = std::array<double, kInversionLanes>;

  std::int32_t M = 7;
  std::size_t count = 0;  // lanes in use, 0 .. kInversionLanes
  alignas(64) std::array<Row, 2 * kMaxInversionTerms + 1> re{};
  alignas(64) std::array<Row, 2 * kMaxInversionTerms + 1> im{};
  alignas(64) Row z_re{};  // e^(i W t) of each lane's time
  alignas(64) Row z_im{};
  alignas(64) Row scale{};  // (1 / T) e^(gamma t) of each lane's time

  // Starts lane `count` for time `time`; its values are then written with set_value.
  std::size_t add_lane(const InversionTime& time) {
    z_re[count] = time.z.re;
    z_im[count] = time.z.im;
    scale[count] = time.scale;
    return count++;
  }
  void set_value(std::size_t lane, std::int32_t k, Complex v) {
    re[static_cast<std::size_t>(k)][lane] = v.re;
    im[static_cast<std::size_t>(k)][lane] = v.im;
  }
};

// The inverted value of each lane in use, into values[0 .. count). M must be 1 to
// kMaxInversionTerms (checked by the caller's options). An instruction set the processor lacks
// is replaced by the scalar way.
void invert_lanes(const InversionLanes& lanes, std::array<double, kInversionLanes>& values,
                  LaneArithmetic arithmetic = LaneArithmetic::best);

}  // namespace tavo
