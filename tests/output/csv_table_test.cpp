/*
 * Tests the CSV writers. append_csv_number must write text that from_chars reads back to the same
 * double, from subnormals to the largest finite value. append_csv_rows writes one row per point,
 * labelled by the block's flag, with NaN and infinity as empty fields.
 */
#include "output/csv_table.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tavo {
namespace {

TEST(CsvTable, NumbersReadBackToTheSameDouble) {
  for (double v : {0.1, 1.0 / 3.0, 1e-300, -2.5e10, 0.0, 5e-324, 1.7976931348623157e308}) {
    std::string text;
    append_csv_number(text, v);
    double back = -1;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Round trip: the exact double must come back, not just a close one.
    EXPECT_EQ(back, v) << text;
  }
}

TEST(CsvTable, RowsWithUndefinedValuesLeftEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two NaN fields test the empty output in the middle and at the end of the row.
  PointResult p{2.5, 0.1, 0.25, 0.125, nan, 1e-12, 2e-12, nan};
  std::string out;
  // A false flag labels the row "breakthrough" and a true one "profile".
  append_csv_rows(out, ResultBlock{false, std::span(&p, 1)});
  EXPECT_EQ(out, "breakthrough,2.5,0.1,0.25,0.125,,1e-12,2e-12,\n");
  out.clear();
  // Infinity is treated like NaN: an empty field.
  p.Cflux = std::numeric_limits<double>::infinity();
  append_csv_rows(out, ResultBlock{true, std::span(&p, 1)});
  EXPECT_EQ(out, "profile,2.5,0.1,0.25,0.125,,1e-12,2e-12,\n");
}

}  // namespace
}  // namespace tavo
