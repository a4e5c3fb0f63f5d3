// Laplace transforms (with respect to time) of the mobile and immobile concentrations at one
// position, in closed form: the transformed transport equations are linear ODEs in x with
// constant coefficients, solved exactly for each complex p.
//
// The work is split in two stages: laplace_modes does everything that does not depend on the
// position (for one p and one time), transformed_at evaluates the modes at a position. Many
// positions at the same p and time can share the first stage; laplace_concentration composes
// the two and gives the very same bits.
//
// The formulas are written once, over an arithmetic type, in modes_kernel-inl.h (which also says
// how a new inflow or source term is added); the functions here are its scalar instances.
//
// Nothing here keeps state: every function takes what it reads as arguments, so points may be
// computed in any order and on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "laplace/complex.h"
#include "model/transport_problem.h"

namespace tavo {

// Which concentration a transform or an inversion is about.
enum class Region { mobile, immobile };

// How the transformed mobile concentration depends on x.
enum class MobileForm : std::int32_t {
  kOneMode,   // semi-infinite domain: cp + A1 e^(r1 x)
  kTwoModes,  // finite domain: cp + A1 e^(r1 x) + A2 e^(r2 (x - x2_origin))
};

// Storage aligned for the widest vector lanes, whatever alignment the compiler keeps for the
// element type (vectors of lanes may hold 64-byte registers).
template <class T>
struct LaneAlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  LaneAlignedAllocator() = default;
  template <class U>
  explicit LaneAlignedAllocator(const LaneAlignedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  friend bool operator==(const LaneAlignedAllocator&, const LaneAlignedAllocator&) = default;
};
template <class T>
using LaneVector = std::vector<T, LaneAlignedAllocator<T>>;

// A source that varies in depth, N e^(mu x): Nm in the mobile region's source, Nim in the
// immobile one's (the immobile water and the sites are local in x, so its share is pointwise,
// Nim e^(mu x) / Gim). mu may be complex (a parent's mode feeding a daughter).
template <class Z>
struct BasicDepthSource {
  Z Nm, Nim, mu;
};
using DepthSource = BasicDepthSource<Complex>;

// A step of the sources at depth a: Nm and Nim added to the region's sources below a.
template <class Z>
struct BasicSourceStep {
  double a = 0;
  Z Nm, Nim;
};
using SourceStep = BasicSourceStep<Complex>;

// The exchange between the regions and the sites at one p, and the particular solution of the
// initial values: what the classic and the split solution share. Z is a complex value, or one per
// vector lane (modes_kernel-inl.h).
template <class Z>
struct BasicRegionTerms {
  double theta_m = 0;                     // mobile water content
  double alpha = 1;                       // ALFA, or 1 without an immobile region
  bool immobile_is_zero = false;          // no immobile water or sorbent
  Z Gim, Nim, Eim;                        // immobile transfer function, source, Eim = Nim / Gim
  Z Wm, Nm;                               // mobile reaction function and source
  Z cp;                                   // particular solution, uniform in x
  Z alpha_over_Gim;                       // the immobile response to the mobile value
  LaneVector<BasicDepthSource<Z>> depth;  // sources that vary in depth (initial profiles)
  LaneVector<BasicSourceStep<Z>> jumps;   // steps of the sources in depth (values in layers)
};
using RegionTerms = BasicRegionTerms<Complex>;
// How Wm's exchange term alpha - alpha^2 / Gim is formed: as written (the classic solution's
// bits), or exactly, as alpha (Gim - alpha) / Gim with Gim - alpha summed without alpha. Where the
// exchange is fast against the time scale (|p| small against alpha / aim: long times, large time
// units) the written form loses Wm to the rounding of alpha, and without an immobile region (alpha
// 1, Gim 1) it adds 1 - 1 to a p that may be far below 1e-16; the exact form adds exactly 0.
enum class ExchangeForm { kAsWritten, kExact };
RegionTerms region_terms(const TransportProblem& problem, Complex p,
                         ExchangeForm form = ExchangeForm::kAsWritten);

// The particular solution of one such source: mobile (K + Kx x) e^(mu x), immobile
// Eim e^(mu x) + (alpha / Gim) times the mobile value. Kx is zero unless mu is a root of the
// mobile equation itself (then K is zero and Kx carries the limit form).
template <class Z>
struct BasicParticularTerm {
  Z K, Kx, mu, Eim;
};
using ParticularTerm = BasicParticularTerm<Complex>;

// A step of the sources at depth a (dNm, dNim below a, zero above): its particular solution is
// c_a (1 + A e^(r1 (x - a))) below a and c_a B e^(r2 (x - a)) above, c_a = F / Wm for the
// mobile jump F = dNm + alpha dNim / Gim; the immobile part adds Eim below a.
template <class Z>
struct BasicParticularStep {
  double a = 0;
  Z c, A, B, Eim;
};
using ParticularStep = BasicParticularStep<Complex>;

// The particular solution's value and x-derivative in the mobile region, and its immobile
// source term Eim(x), at one x.
struct ParticularValue {
  Complex value, slope, Eim;
};

// Everything of the transformed solution at one p and one time that does not depend on x. Z is
// a complex value and R a real one, or one per vector lane (modes_kernel-inl.h).
template <class Z, class R>
struct BasicLaplaceModes {
  Z H;              // transformed inflow of the terms begun before the time
  Z Gim, Nim, Eim;  // immobile transfer function, source, and Eim = Nim / Gim
  Z Wm, Nm;         // mobile reaction function and source
  Z cp;             // particular solution, uniform in x
  Z S;              // square root of the discriminant
  Z r1, r2;         // characteristic roots; r1 is the decaying one for Q > 0
  Z A1, A2;         // amplitudes of the two exponential modes
  R x2_origin{};    // 0, or L where e^(r2 L) would overflow (A2 then includes it)
  MobileForm form = MobileForm::kOneMode;
  Z alpha_over_Gim;               // the immobile response to the mobile value
  bool immobile_is_zero = false;  // no immobile water or sorbent: the immobile value is 0 + 0i
  // Sources that vary in depth add these to the uniform cp and Eim (none without such sources).
  LaneVector<BasicParticularTerm<Z>> particular;
  LaneVector<BasicParticularStep<Z>> steps;
};
using LaplaceModes = BasicLaplaceModes<Complex, double>;

// PHI and f both within 1e-10 of 1: the immobile region holds neither water nor sorbent, and
// its concentration is 0.
bool immobile_region_is_empty(const ModelParameters& m);

struct RegionPair {
  Complex mobile;
  Complex immobile;
};

// First stage: the modes at Laplace variable p and time t (only inflow steps that began strictly
// before t enter). Nothing is checked; zero divisors follow IEEE arithmetic.
LaplaceModes laplace_modes(const TransportProblem& problem, Complex p, double t);

// The real factor e^(-TSTEP gamma) of each inflow step's delay, for Laplace variables whose real
// part is gamma. All the variables of one inversion share gamma, so the factors are formed once
// for all of them.
struct InflowDelays {
  double gamma = 0;
  std::vector<double> factors;  // per histogram step, then per other inflow term, in order
};

// The start of inflow term i: the histogram's steps first, then the problem's other terms.
double inflow_start(const TransportProblem& problem, std::size_t i);

void inflow_delays(InflowDelays& delays, const TransportProblem& problem, double gamma);

// laplace_modes with the delay factors for p's real part formed beforehand; the same bits.
LaplaceModes laplace_modes(const TransportProblem& problem, const InflowDelays& delays, Complex p,
                           double t);

// The transformed inflow concentration of one inflow term at p, before its delay e^(-p start)
// (modes_kernel-inl.h): the factor by which the accurate method weights the term's unit inlet
// response.
Complex inflow_term(const InflowStep& term, Complex p);
Complex inflow_term(const InflowTerm& term, Complex p);

// A unit step at time zero.
inline constexpr InflowStep kUnitStep{0.0, 1.0, 1.0};

// The particular solution of the sources that vary in depth at x (without the uniform cp and
// Eim); zero without such sources.
ParticularValue particular_at(std::span<const ParticularTerm> terms,
                              std::span<const ParticularStep> steps, Complex r1, Complex r2,
                              double x);

// The particular solutions of depth sources at p, for a mobile equation whose reaction function
// is Wm, immobile transfer function Gim and roots r1, r2 (region_terms, laplace_modes): written
// once in modes_kernel-inl.h, for whoever adds sources of their own (region_terms gives the
// initial profiles' sources in its `depth`).
ParticularTerm particular_term(const DepthSource& source, const RegionTerms& terms, double Q,
                               double D);
ParticularStep particular_step(double a, Complex dNm, Complex dNim, const RegionTerms& terms,
                               Complex r1, Complex r2);

// Second stage: the transformed mobile and immobile concentrations at position x.
RegionPair transformed_at(const LaplaceModes& modes, double x);

// Transformed concentration of the selected region at Laplace variable p, time t and position x:
// transformed_at(laplace_modes(problem, p, t), x), the region picked by `region`.
Complex laplace_concentration(const TransportProblem& problem, Complex p, double t, double x,
                              Region region);

}  // namespace tavo
