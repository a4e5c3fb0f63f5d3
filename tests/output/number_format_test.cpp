#include "output/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "deck/power_of_ten.h"

namespace tavo {
namespace {

struct ScientificCase {
  double x;
  std::string_view width12;  // Scientific 12, 6
  std::string_view width15;  // Scientific 15, 6
};

TEST(RenderScientific, ReportFields) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const ScientificCase cases[] = {
      {1.5, "1.500000E+00", "   1.500000E+00"},
      {0.5, "5.000000E-01", "   5.000000E-01"},
      {12, "1.200000E+01", "   1.200000E+01"},
      {123456789, "1.234568E+08", "   1.234568E+08"},
      {-1.5, "************", "  -1.500000E+00"},
      {-0.000123, "************", "  -1.230000E-04"},
      {0.0, "0.000000E+00", "   0.000000E+00"},
      {-0.0, "0.000000E+00", "   0.000000E+00"},
      // Rounding that carries into a new digit moves the exponent.
      {9.9999996, "1.000000E+01", "   1.000000E+01"},
      {0.99999996, "1.000000E+00", "   1.000000E+00"},
      {9.99999949, "9.999999E+00", "   9.999999E+00"},
      // Exactly halfway: away from zero.
      {1.0078125, "1.007813E+00", "   1.007813E+00"},
      {-1.0078125, "************", "  -1.007813E+00"},
      // Stored just below the tie, but the scaled value rounds to the tie in double precision.
      {0.0070000005, "7.000001E-03", "   7.000001E-03"},
      {0.10000006, "1.000001E-01", "   1.000001E-01"},
      {0.10000015, "1.000002E-01", "   1.000002E-01"},
      // Three-digit exponents drop the letter.
      {1e-120, "1.000000-120", "   1.000000-120"},
      {1e+100, "1.000000+100", "   1.000000+100"},
      {-1e-100, "************", "  -1.000000-100"},
      {2.5e-150, "2.500000-150", "   2.500000-150"},
      {1e-99, "1.000000E-99", "   1.000000E-99"},
      // The ends of the double range; the smallest ones are scaled in two steps.
      {std::numeric_limits<double>::denorm_min(), "4.940656-324", "   4.940656-324"},
      {std::numeric_limits<double>::min(), "2.225074-308", "   2.225074-308"},
      {std::numeric_limits<double>::max(), "1.797693+308", "   1.797693+308"},
      {kNaN, "************", "***************"},
      {kInf, "************", "***************"},
      {-kInf, "************", "***************"},
  };
  for (const ScientificCase& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(render_scientific(c.x, 12, 6), c.width12);
    EXPECT_EQ(render_scientific(c.x, 15, 6), c.width15);
  }
}

// Away from ties the rendering must be the correctly rounded decimal, which the C library's
// printf gives exactly. A value whose scaled magnitude lies within 1e-6 of a half is skipped:
// there the extended-precision scaling decides, and the table above covers it.
TEST(RenderScientific, AgreesWithExactDecimalAwayFromTies) {
  std::mt19937_64 random(20240601);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x) || x == 0.0) continue;

    char exact[80];
    std::snprintf(exact, sizeof exact, "%.30E", std::fabs(x));  // d.ddd...E+xx
    // Digits 8 onwards are the fraction of the scaled magnitude.
    const double fraction = std::strtod(("0." + std::string(exact + 8, 23)).c_str(), nullptr);
    if (std::fabs(fraction - 0.5) < 1e-6) continue;

    char rounded[40];
    std::snprintf(rounded, sizeof rounded, "%.6E", x);
    std::string expected = rounded;
    const std::size_t letter = expected.find('E');
    if (expected.size() - letter > 4) expected.erase(letter, 1);  // three-digit exponent
    if (expected.size() < 15) expected.insert(0, 15 - expected.size(), ' ');

    ASSERT_EQ(render_scientific(x, 15, 6), expected) << exact;
    ++compared;
  }
  EXPECT_GT(compared, 150000);
}

// The digits and decade with the decade first estimated as floor(log10 |x|), each power of ten
// formed by square-and-multiply on the spot: the straightforward form of the rendering, against
// which the tabulated powers and the estimate without a logarithm are checked.
std::string reference_scientific(double x, int width, int digits) {
  if (!std::isfinite(x)) return std::string(static_cast<std::size_t>(width), '*');
  auto scaled = [](double magnitude, int e, int d) {
    const int k = d - e;
    if (k < 0) return static_cast<double>(static_cast<long double>(magnitude) / power_of_ten(-k));
    if (k > 307) {
      const double partial =
          static_cast<double>(static_cast<long double>(magnitude) * power_of_ten(307));
      return static_cast<double>(static_cast<long double>(partial) * power_of_ten(k - 307));
    }
    return static_cast<double>(static_cast<long double>(magnitude) * power_of_ten(k));
  };
  std::uint64_t n = 0;
  int e = 0;
  if (x != 0.0) {
    const double magnitude = std::fabs(x);
    const auto lowest = static_cast<double>(power_of_ten(digits));
    const auto beyond = static_cast<double>(power_of_ten(digits + 1));
    e = static_cast<int>(std::floor(std::log10(magnitude)));
    double s = scaled(magnitude, e, digits);
    if (s >= beyond) {
      s = scaled(magnitude, ++e, digits);
    } else if (s < lowest) {
      s = scaled(magnitude, --e, digits);
    }
    n = static_cast<std::uint64_t>(std::trunc(s + 0.5));
    if (n >= static_cast<std::uint64_t>(power_of_ten(digits + 1))) {
      n /= 10;
      ++e;
    }
  }
  auto padded = [](std::uint64_t v, std::size_t length) {
    const std::string text = std::to_string(v);
    return std::string(length - std::min(length, text.size()), '0') + text;
  };
  const std::string mantissa = padded(n, static_cast<std::size_t>(digits) + 1);
  std::string body = x < 0 ? "-" : "";
  body += mantissa.substr(0, 1) + "." + mantissa.substr(1);
  const auto magnitude = static_cast<std::uint64_t>(std::abs(e));
  body += std::string(magnitude <= 99 ? "E" : "") + (e < 0 ? "-" : "+") +
          padded(magnitude, magnitude <= 99 ? 2 : 3);
  if (static_cast<int>(body.size()) > width)
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - body.size(), ' ') + body;
}

// Next to a power of ten the decade estimate may differ from floor(log10 |x|), and the rounding of
// the scaled value decides: every double within `ulps` of each power of ten, 1e-324 to 1e308.
void expect_reference_around_powers_of_ten(int digits, std::int64_t ulps) {
  int mismatches = 0;
  for (int n = -324; n <= 308; ++n) {
    const std::string power = "1e" + std::to_string(n);
    const auto centre = std::bit_cast<std::int64_t>(std::strtod(power.c_str(), nullptr));
    for (std::int64_t i = std::max<std::int64_t>(1, centre - ulps); i <= centre + ulps; ++i) {
      const auto x = std::bit_cast<double>(i);
      if (!std::isfinite(x)) break;
      const int width = digits + 9;
      if (render_scientific(x, width, digits) != reference_scientific(x, width, digits) &&
          ++mismatches <= 5) {
        ADD_FAILURE() << "digits " << digits << ": " << x << " renders "
                      << render_scientific(x, width, digits) << ", reference "
                      << reference_scientific(x, width, digits);
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "digits " << digits;
}

TEST(RenderScientific, DecadeWithoutLogarithmGivesTheReferenceTextAroundEveryPowerOfTen) {
  // log10 rounds to an integer only within about 1300 ulps of a power of ten.
  expect_reference_around_powers_of_ten(6, 4096);
  for (int digits = 0; digits <= 15; ++digits) expect_reference_around_powers_of_ten(digits, 64);
}

TEST(RenderScientific, DecadeWithoutLogarithmGivesTheReferenceTextAcrossTheRange) {
  // Both ends and random significands of every binary exponent, normal and subnormal.
  std::mt19937_64 random(20261213);
  for (std::uint64_t biased = 0; biased < 2047; ++biased) {
    for (std::uint64_t significand :
         {std::uint64_t{1}, (std::uint64_t{1} << 52) - 1, random() >> 12, random() >> 12}) {
      const auto x = std::bit_cast<double>(biased << 52 | significand);
      for (int digits : {0, 6, 15}) {
        ASSERT_EQ(render_scientific(x, 24, digits), reference_scientific(x, 24, digits)) << x;
        ASSERT_EQ(render_scientific(-x, 24, digits), reference_scientific(-x, 24, digits)) << x;
      }
    }
  }
}

TEST(RenderInteger, WidthTwo) {
  const struct {
    std::int32_t v;
    std::string_view expected;
  } cases[] = {
      {1, " 1"},   {0, " 0"},
      {12, "12"},  {10, "10"},
      {-1, "-1"},  {-9, "-9"},
      {-10, "**"}, {-12, "**"},
      {100, "**"}, {std::numeric_limits<std::int32_t>::min(), "**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(render_integer(c.v, 2), c.expected);
  }
  EXPECT_EQ(render_integer(std::numeric_limits<std::int32_t>::min(), 12), " -2147483648");
}

TEST(RenderText, WidthSixty) {
  const std::string blank_tail = "EXAMPLE DECK" + std::string(58, ' ');
  const std::string full_tail = std::string(60, 'A') + "BBBBBBBBBB";
  EXPECT_EQ(render_text(blank_tail, 60), blank_tail.substr(0, 60));
  EXPECT_EQ(render_text(full_tail, 60), std::string(60, 'A'));
  EXPECT_EQ(render_text(std::string(60, 'C'), 60), std::string(60, 'C'));
  EXPECT_EQ(render_text("SHORT", 60), std::string(55, ' ') + "SHORT");
}

TEST(AppendField, AddsToTheEndOfExistingText) {
  std::string out = "ab";
  append_scientific(out, 0.5, 12, 6);
  append_integer(out, -3, 4);
  append_text(out, "xyz", 2);
  EXPECT_EQ(out, "ab5.000000E-01  -3xy");
}

}  // namespace
}  // namespace tavo
