// Numerical inversion of a Laplace transform at one time: a Fourier series accelerated by a
// continued fraction whose coefficients come from the quotient-difference algorithm, run
// progressively as each transformed value arrives (de Hoog, Knight and Stokes).
#pragma once

#include <cstdint>

#include "laplace/complex.h"
#include "laplace/transformed_concentration.h"

namespace tavo {

inline constexpr std::int32_t kInversionTerms = 7;  // 2M + 1 = 15 transformed values per time
inline constexpr std::int32_t kMaxInversionTerms = 20;

// The console line written when an inversion is asked for fewer than one term.
inline constexpr const char* kInversionErrorLine =
    "     ERROR: NUMBER OF TERMS IN INVERSION MUST EXCEED 0";

}  // namespace tavo
