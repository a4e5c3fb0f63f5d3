#include "output/number_format.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "deck/power_of_ten.h"

namespace tavo {
namespace {

// Larger digit counts would overflow the 64-bit digit string and lose integer exactness in s.
constexpr int kMaxDigits = 15;

// A scaling factor above this is applied in two steps, so that each step stays within the range
// of a double-precision power of ten.
constexpr int kLargestSingleStep = 307;

// Powers of ten up to this exponent come from a table: enough for every scaling of a finite
// double with up to kMaxDigits digits (at most 10^(kMaxDigits + 324) before the split below).
constexpr int kTabulatedPowers = kMaxDigits + 326;

// 10^n in the extended format, for n >= 0: the table entries are power_of_ten's own results.
long double extended_power_of_ten(int n) {
  static const auto table = [] {
    std::array<long double, kTabulatedPowers + 1> powers{};
    for (int i = 0; i <= kTabulatedPowers; ++i)
      powers[static_cast<std::size_t>(i)] = power_of_ten(i);
    return powers;
  }();
  return n <= kTabulatedPowers ? table[static_cast<std::size_t>(n)] : power_of_ten(n);
}

// |x| moved so that its leading digit, taken to be of decade e, stands d places before the
// point: |x| * 10^(d - e) or |x| / 10^(e - d), formed in extended precision, rounded to double.
double scaled_magnitude(double magnitude, int e, int d) {
  const int k = d - e;
  if (k < 0) {
    return static_cast<double>(static_cast<long double>(magnitude) / extended_power_of_ten(-k));
  }
  if (k > kLargestSingleStep) {
    const double partial = static_cast<double>(static_cast<long double>(magnitude) *
                                               extended_power_of_ten(kLargestSingleStep));
    return static_cast<double>(static_cast<long double>(partial) *
                               extended_power_of_ten(k - kLargestSingleStep));
  }
  return static_cast<double>(static_cast<long double>(magnitude) * extended_power_of_ten(k));
}

// The doubles nearest 10^n, n = kLowestDecade .. kHighestDecade + 1 (the last is infinite).
constexpr int kLowestDecade = -324;
constexpr int kHighestDecade = 308;

double double_power_of_ten(int n) {
  static const auto table = [] {
    std::array<double, kHighestDecade - kLowestDecade + 2> powers{};
    for (int i = kLowestDecade; i <= kHighestDecade + 1; ++i) {
      const long double p = i >= 0 ? power_of_ten(i) : 1.0L / power_of_ten(-i);
      powers[static_cast<std::size_t>(i - kLowestDecade)] = static_cast<double>(p);
    }
    return powers;
  }();
  return table[static_cast<std::size_t>(n - kLowestDecade)];
}

// The decade of a finite magnitude > 0 from its binary exponent and one comparison with a
// tabulated power of ten, without a logarithm. Exact but next to a power of ten, where it may
// miss by one; the scaled value then settles the decade, as it does for any estimate.
int decimal_exponent_estimate(double magnitude) {
  int binary = 0;  // 2^(binary - 1) <= magnitude < 2^binary, as frexp gives it
  if (magnitude >= std::numeric_limits<double>::min()) {
    binary = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) - 1022;
  } else {
    std::frexp(magnitude, &binary);
  }
  // floor((binary - 1) log10 2), with 78913 / 2^18 a little below log10 2: exact for every binary
  // exponent of a double. The decade is this one or the next.
  int e = ((binary - 1) * 78913) >> 18;
  if (e + 1 <= kHighestDecade && magnitude >= double_power_of_ten(e + 1)) ++e;
  return e;
}

constexpr std::array<std::uint64_t, 20> kIntegerPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& entry : powers) {
    entry = p;
    p *= 10;
  }
  return powers;
}();

std::uint64_t integer_power_of_ten(int k) {
  return kIntegerPowersOfTen[static_cast<std::size_t>(k)];
}

void append_asterisks(std::string& out, int width) {
  if (width > 0) out.append(static_cast<std::size_t>(width), '*');
}

// Writes `count` decimal digits of n, most significant first, with leading zeros.
char* put_digits(char* at, std::uint64_t n, int count) {
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return at + count;
}

void append_right_justified(std::string& out, const char* body, int length, int width) {
  if (length > width) {
    append_asterisks(out, width);
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(body, static_cast<std::size_t>(length));
}

}  // namespace

void append_scientific(std::string& out, double x, int width, int digits) {
  if (!std::isfinite(x) || digits < 0 || digits > kMaxDigits) {
    append_asterisks(out, width);
    return;
  }

  std::uint64_t n = 0;  // the d + 1 significant digits
  int e = 0;            // decade of the leading digit
  if (x != 0.0) {
    const double magnitude = std::fabs(x);
    const double lowest = static_cast<double>(integer_power_of_ten(digits));
    const double beyond = static_cast<double>(integer_power_of_ten(digits + 1));
    // The estimate can miss by one next to a power of ten; the scaled value settles the decade.
    e = decimal_exponent_estimate(magnitude);
    double s = scaled_magnitude(magnitude, e, digits);
    if (s >= beyond) {
      ++e;
      s = scaled_magnitude(magnitude, e, digits);
    } else if (s < lowest) {
      --e;
      s = scaled_magnitude(magnitude, e, digits);
    }
    n = static_cast<std::uint64_t>(std::trunc(s + 0.5));
    if (n >= integer_power_of_ten(digits + 1)) {  // rounding carried into a new digit
      n /= 10;
      ++e;
    }
  }

  // Longest body: sign, 1 + kMaxDigits digits, point, four exponent characters.
  char body[kMaxDigits + 8];
  char* at = body;
  if (x < 0.0) *at++ = '-';
  char mantissa[kMaxDigits + 1];
  put_digits(mantissa, n, digits + 1);
  *at++ = mantissa[0];
  *at++ = '.';
  for (int i = 1; i <= digits; ++i) *at++ = mantissa[i];
  const int exponent_magnitude = e < 0 ? -e : e;
  if (exponent_magnitude <= 99) {
    *at++ = 'E';
    *at++ = e < 0 ? '-' : '+';
    at = put_digits(at, static_cast<std::uint64_t>(exponent_magnitude), 2);
  } else {
    *at++ = e < 0 ? '-' : '+';
    at = put_digits(at, static_cast<std::uint64_t>(exponent_magnitude), 3);
  }
  append_right_justified(out, body, static_cast<int>(at - body), width);
}

std::string render_scientific(double x, int width, int digits) {
  std::string result;
  append_scientific(result, x, width, digits);
  return result;
}

void append_integer(std::string& out, std::int32_t v, int width) {
  char body[12];  // "-2147483648"
  char* end = body + sizeof body;
  char* at = end;
  std::int64_t magnitude = v < 0 ? -static_cast<std::int64_t>(v) : v;
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) *--at = '-';
  append_right_justified(out, at, static_cast<int>(end - at), width);
}

std::string render_integer(std::int32_t v, int width) {
  std::string result;
  append_integer(result, v, width);
  return result;
}

void append_text(std::string& out, std::string_view s, int width) {
  if (width <= 0) return;
  const auto w = static_cast<std::size_t>(width);
  if (s.size() >= w) {
    out.append(s.substr(0, w));
  } else {
    out.append(w - s.size(), ' ');
    out.append(s);
  }
}

std::string render_text(std::string_view s, int width) {
  std::string result;
  append_text(result, s, width);
  return result;
}

}  // namespace tavo
