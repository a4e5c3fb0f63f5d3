/*
 * Tests write_layout, which renders a list of field descriptors with values into CR LF-ended text.
 * Literals and blanks are written as given, and each value field takes the next value in order.
 * Output stops at the first value field with no value left, and the line in progress is always
 * ended. Blanks just before a line end are dropped, and integers and reals convert into each
 * other's fields.
 */
#include "output/line_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tavo {
namespace {

// Runs a layout on an empty string, with no values unless given.
std::string written(LineLayout layout, std::vector<LayoutValue> values = {}) {
  std::string out;
  write_layout(out, layout, values);
  return out;
}

TEST(WriteLayout, LineBreaksGiveEmptyLinesAtStartBetweenAndEnd) {
  constexpr FieldDescriptor layout[] = {
      field::line_break, field::literal("AB"), field::line_break,
      field::line_break, field::literal("C "), field::line_break,
  };
  // The opening break gives an empty first line, the double break an empty middle line, and the
  // closing break plus the final line end give an empty last line.
  EXPECT_EQ(written(layout), "\r\nAB\r\n\r\nC \r\n\r\n");
}

TEST(WriteLayout, EndsTheLineInProgressEvenWhenEmpty) {
  // Even an empty layout writes one CR LF.
  EXPECT_EQ(written(LineLayout{}), "\r\n");
  constexpr FieldDescriptor one_text[] = {field::literal("X")};
  std::string out = "before\r\n";
  write_layout(out, one_text, {});
  EXPECT_EQ(out, "before\r\nX\r\n");
}

TEST(WriteLayout, FieldsTakeTheValuesInOrder) {
  constexpr FieldDescriptor layout[] = {
      field::blanks(2),  field::scientific(12, 6), field::literal("|"),      field::integer(2),
      field::line_break, field::text(5),           field::scientific(15, 6),
  };
  // text(5) right-justifies "AB" as "   AB", and integer(2) gives " 7".
  EXPECT_EQ(written(layout, {1.5, std::int32_t{7}, std::string_view("AB"), -2.0}),
            "  1.500000E+00| 7\r\n   AB  -2.000000E+00\r\n");
}

TEST(WriteLayout, StopsAtAValueFieldOnceTheValuesAreUsed) {
  constexpr FieldDescriptor layout[] = {
      field::literal("A"), field::integer(2), field::line_break,
      field::literal("B"), field::integer(2), field::literal("never written"),
  };
  // The second integer field finds no value, so output stops there and the line is ended. The
  // final literal is never reached.
  EXPECT_EQ(written(layout, {std::int32_t{3}}), "A 3\r\nB\r\n");
}

TEST(WriteLayout, BlanksThatWouldEndALineAreDropped) {
  constexpr FieldDescriptor layout[] = {
      field::literal("A"), field::blanks(3),    field::line_break,
      field::blanks(2),    field::literal("B"), field::blanks(4),
  };
  // Blanks before a line break or at the end are dropped; leading blanks on a line stay.
  EXPECT_EQ(written(layout), "A\r\n  B\r\n");
}

TEST(WriteLayout, RealsAndIntegersConvertBetweenTheirFields) {
  constexpr FieldDescriptor layout[] = {field::scientific(12, 6), field::integer(3),
                                        field::integer(3), field::text(4)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Reals truncate toward zero; a value with no integer equivalent becomes the most negative
  // integer, which no narrow field can show.
  EXPECT_EQ(written(layout, {std::int32_t{12}, -3.9, nan, 1.0}), "1.200000E+01 -3*******\r\n");
}

}  // namespace
}  // namespace tavo
