// Powers of ten in the x87 extended format, shared by the reading and the printing of numbers so
// that both scale decimals the same way.
#pragma once

#include <cstdint>
#include <limits>

namespace tavo {

static_assert(std::numeric_limits<long double>::digits == 64,
              "decimal scaling relies on the 64-bit-significand extended format");

// 10^n for n >= 0 by square-and-multiply, every product rounded to the extended format. Squares
// are formed only while bits remain, so no intermediate exceeds the result and a finite result
// never passes through infinity. Exact up to 10^27.
inline long double power_of_ten(std::int64_t n) {
  long double result = 1.0L;
  long double base = 10.0L;
  while (n > 0) {
    if ((n & 1) != 0) result *= base;
    n >>= 1;
    if (n > 0) base *= base;
  }
  return result;
}

}  // namespace tavo
