/*
 * Tests read_entry, which fills real and int32 items from list-directed values in a DeckCursor,
 * and read_text_line, which reads one line as fixed-width text. The cases cover separators, null
 * values, slash termination, repeat counts, exponent forms, extreme magnitudes, rounding, integer
 * truncation, errors with their kind and line, and diagnostic quoting and escaping. read_entry
 * advances the cursor, counting lines, to the start of the line after the entry. That lets a
 * following read_text_line show where an entry ended. Items still holding kUnset show where no
 * value was stored.
 */
#include "deck/value_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "deck/run_error.h"

namespace tavo {
namespace {

// Marks an item that received no value.
constexpr double kUnset = -999.0;
constexpr std::int32_t kUnsetInt = -999;

struct RealEntry {
  // All three start at kUnset, so any item read_entry leaves alone shows as unset.
  std::array<double, 3> values = {kUnset, kUnset, kUnset};
  std::optional<ReadError> error;
  std::string next_line;  // the line the following entry would start on
};

// Reads one entry of `n` real items from `text`, then the next line as text.
RealEntry read_reals(std::string_view text, std::size_t n = 3) {
  RealEntry result;
  // Only the first n items are passed, so values beyond them are dropped with the rest of the
  // line.
  const std::array<Item, 3> items = {&result.values[0], &result.values[1], &result.values[2]};
  DeckCursor deck{text};
  result.error = read_entry(deck, std::span<const Item>(items).first(n));
  // A width of 8 pads NEXT to "NEXT    ", showing that the entry left the cursor on the following
  // line; at the end of the text the result is empty, shown as <eof>.
  result.next_line = read_text_line(deck, 8).value_or("<eof>");
  return result;
}

struct IntEntry {
  std::int32_t value = kUnsetInt;
  std::optional<ReadError> error;
};

IntEntry read_int(std::string_view text) {
  IntEntry result;
  // An item made from an int32 pointer makes read_entry convert the value to an integer.
  const std::array<Item, 1> items = {&result.value};
  DeckCursor deck{text};
  result.error = read_entry(deck, items);
  return result;
}

std::string error_text(const std::optional<ReadError>& error) {
  // No error maps to empty text, so a failing EXPECT_EQ shows the full message.
  return error ? describe(*error) : "";
}

TEST(ValueReaderTest, ReadsTheWrittenForms) {
  struct Case {
    const char* text;
    std::array<double, 3> expected;
  };
  // Blanks, tabs or one comma separate values, and a second comma leaves a null item. A slash ends
  // the entry and leaves later items as they were. r*v stores v r times, while r* skips r items.
  // Text after the last needed value is ignored, and a repeat count reaching past the last item is
  // not an error.
  const Case cases[] = {
      {"1.5 2 3E-2\r\nNEXT\r\n", {1.5, 2.0, 0.03}},
      {"1.5,2,,  \r\nNEXT\r\n", {1.5, 2.0, kUnset}},
      {"1.5 / 7\r\nNEXT\r\n", {1.5, kUnset, kUnset}},
      {"3*0.25\r\nNEXT\r\n", {0.25, 0.25, 0.25}},
      {"2* 4\r\nNEXT\r\n", {kUnset, kUnset, 4.0}},
      {"1.5\r\n2\r\n3 a remark\r\nNEXT\r\n", {1.5, 2.0, 3.0}},
      {",5 6 7\r\nNEXT\r\n", {kUnset, 5.0, 6.0}},
      {"1.0d0 -2.5e+1 .5\r\nNEXT\r\n", {1.0, -25.0, 0.5}},
      // Separators and blank lines.
      {"1,5\r\n6\r\nNEXT\r\n", {1.0, 5.0, 6.0}},
      {"1\t2\t\t3\r\nNEXT\r\n", {1.0, 2.0, 3.0}},
      {"\r\n   \r\n1\r\n\r\n \t \r\n2 , 3\r\nNEXT\r\n", {1.0, 2.0, 3.0}},
      {"1 ,\r\n 2 3\r\nNEXT\r\n", {1.0, 2.0, 3.0}},
      {",,5\r\nNEXT\r\n", {kUnset, kUnset, 5.0}},
      {"/\r\nNEXT\r\n", {kUnset, kUnset, kUnset}},
      {"1 2*,5\r\nNEXT\r\n", {1.0, kUnset, kUnset}},
      {"2*/ 5\r\nNEXT\r\n", {kUnset, kUnset, kUnset}},
      {"2*\r\n5\r\nNEXT\r\n", {kUnset, kUnset, 5.0}},
      {"2*1 5*3\r\nNEXT\r\n", {1.0, 1.0, 3.0}},
      {"99999999999999999999999*2\r\nNEXT\r\n", {2.0, 2.0, 2.0}},
      {"01*4 2\r\n3\r\nNEXT\r\n", {4.0, 2.0, 3.0}},
      // Exponent forms.
      {"1.5-3 2+4 1.5E\r\nNEXT\r\n", {1.5e-3, 2e4, 1.5}},
      {"1.5E+ 7D-1 -4e2\r\nNEXT\r\n", {1.5, 0.7, -400.0}},
      {"+.5 5. 000000000000000000000000000012e-1\r\nNEXT\r\n", {0.5, 5.0, 1.2}},
      // The mantissa grows digit by digit in double, which is not the nearest double to the
      // 30-digit integer (1.2345678901234568e29); the reference is the same digit-by-digit sum
      // evaluated in Python floats.
      {"0.1 0.3 123456789012345678901234567890\r\nNEXT\r\n", {0.1, 0.3, 1.2345678901234566e29}},
      // The last value closed by the end of the text.
      {"1 2 3", {1.0, 2.0, 3.0}},
  };
  // An exponent may be written with E, e, D or d, or as a bare sign after the mantissa as in
  // 1.5-3; E or E+ with no digits after it reads as no exponent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RealEntry entry = read_reals(c.text);
    EXPECT_EQ(error_text(entry.error), "");
    EXPECT_EQ(entry.values, c.expected);
    // Every case ending in NEXT must leave the cursor at that line; the last case ends at the end
    // of the text.
    EXPECT_EQ(entry.next_line, std::string(c.text).ends_with("NEXT\r\n") ? "NEXT    " : "<eof>");
  }
}

TEST(ValueReaderTest, OneItemEntries) {
  struct Case {
    const char* text;
    double expected;
  };
  // With one item, a leading comma or an r* makes it null. 3*7 stores 7 and drops the two repeats
  // left over, and anything after the item on the line is skipped.
  const Case cases[] = {
      {"2.5\r\nNEXT\r\n", 2.5},     {",7\r\nNEXT\r\n", kUnset}, {"/\r\nNEXT\r\n", kUnset},
      {"2* 9\r\nNEXT\r\n", kUnset}, {"3*7 8\r\nNEXT\r\n", 7.0}, {"1,5\r\nNEXT\r\n", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RealEntry entry = read_reals(c.text, 1);
    EXPECT_EQ(error_text(entry.error), "");
    EXPECT_EQ(entry.values[0], c.expected);
    EXPECT_EQ(entry.next_line, "NEXT    ");
  }
}

TEST(ValueReaderTest, ExtremeMagnitudes) {
  struct Case {
    const char* text;
    double expected;
  };
  const std::string zeros29(29, '0');
  const std::string huge_exponent = "0E" + std::string(29, '9');
  // Overflow gives infinity with the value's sign, underflow gives 0.0, and subnormals such as
  // 1E-320 and denorm_min are kept rather than flushed to zero.
  const Case cases[] = {
      {"1E400", std::numeric_limits<double>::infinity()},
      {"-1E400", -std::numeric_limits<double>::infinity()},
      {"1E-400", 0.0},
      {"1E99999999999999999999", std::numeric_limits<double>::infinity()},
      {"1E-99999999999999999999", 0.0},
      {"1.8E308", std::numeric_limits<double>::infinity()},
      {"1E308", 1e308},
      {"2.2250738585072014E-308", std::numeric_limits<double>::min()},
      {"4.9406564584124654E-324", std::numeric_limits<double>::denorm_min()},
      {"1E-320", 1e-320},
      // A zero mantissa stays zero, never NaN, however large the exponent.
      {huge_exponent.c_str(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RealEntry entry = read_reals(c.text, 1);
    EXPECT_EQ(error_text(entry.error), "");
    EXPECT_EQ(entry.values[0], c.expected);
  }
}

// Scaling in extended precision and rounding once more to double is not always the nearest
// double; these cases differ from it by one unit in the last place. Reference values come from
// an exact-rational model of the conversion (digit-by-digit mantissa in double, powers of ten and
// the quotient or product each rounded to a 64-bit significand, then to 53 bits).
TEST(ValueReaderTest, ScalesInExtendedPrecision) {
  struct Case {
    const char* text;
    double expected;
    // nearest is the correctly rounded double, kept to show that the reader's result is a
    // different one.
    double nearest;
  };
  const Case cases[] = {
      {"2.91E-11", 2.9100000000000002e-11, 2.91e-11},
      {"9768.4E-5", 0.097683999999999993, 0.097684},
      {"6246679E-27", 6.2466789999999996e-21, 6.246679e-21},
      {"74E46", 7.3999999999999992e+47, 7.4e+47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RealEntry entry = read_reals(c.text, 1);
    EXPECT_EQ(error_text(entry.error), "");
    EXPECT_EQ(entry.values[0], c.expected);
    // Requiring a value different from the nearest double pins the reader to the
    // extended-precision scaling described above.
    EXPECT_NE(entry.values[0], c.nearest);
  }
}

TEST(ValueReaderTest, MinusZeroIsNegativeZero) {
  // A zero mantissa keeps its minus sign whatever the exponent; the signbit check is needed
  // because 0.0 == -0.0.
  for (const char* text : {"-0", "-0.0E999", "-0e-5"}) {
    SCOPED_TRACE(text);
    const RealEntry entry = read_reals(text, 1);
    EXPECT_EQ(entry.values[0], 0.0);
    EXPECT_TRUE(std::signbit(entry.values[0]));
  }
}

TEST(ValueReaderTest, IntegerItemsTruncateAfterTheRangeTest) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // The range test sees the full real value and truncation toward zero follows it: 3.9 gives 3,
  // -2.9 gives -2, -0.5 gives 0, and 2*3.9 stores 3.
  const Case cases[] = {
      {"3", 3},
      {"3.", 3},
      {"3.0", 3},
      {"3.9", 3},
      {"2.9", 2},
      {"-2.9", -2},
      {"-0.5", 0},
      {"1E2", 100},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483648.0", std::numeric_limits<std::int32_t>::min()},
      {"2*3.9", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IntEntry entry = read_int(c.text);
    EXPECT_EQ(error_text(entry.error), "");
    EXPECT_EQ(entry.value, c.expected);
  }
}

TEST(ValueReaderTest, Failures) {
  const std::string digits30(30, '7');
  struct Case {
    std::string text;
    bool integer;
    ReadErrorKind kind;
    int line;
    std::string message;
  };
  // bad_separator means a number was read but is followed by a character that cannot end it, as in
  // 1.5m, 1.5*2 or 2 followed by a vertical tab. not_a_number means no number starts the token.
  // The quoted token runs to the next separator. The 30-digit limit counts a sign, so -777... with
  // 30 sevens fails. An end_of_file error reports the last line of the text, since a final line
  // end opens no new line.
  const Case cases[] = {
      {"1.5m", false, ReadErrorKind::bad_separator, 1, "\"1.5m\" is not a number"},
      {"1.5.3", false, ReadErrorKind::bad_separator, 1, "\"1.5.3\" is not a number"},
      {"1E5E5", false, ReadErrorKind::bad_separator, 1, "\"1E5E5\" is not a number"},
      {"1.5*2", false, ReadErrorKind::bad_separator, 1, "\"1.5*2\" is not a number"},
      {"2+ 3", false, ReadErrorKind::bad_separator, 1, "\"2+\" is not a number"},
      {"1\n\n2\v", false, ReadErrorKind::bad_separator, 3, "\"2\\x0b\" is not a number"},
      {"+", false, ReadErrorKind::not_a_number, 1, "\"+\" is not a number"},
      {" . 1", false, ReadErrorKind::not_a_number, 1, "\".\" is not a number"},
      {"E5", false, ReadErrorKind::not_a_number, 1, "\"E5\" is not a number"},
      {"1\r\n\r\nabc,1", false, ReadErrorKind::not_a_number, 3, "\"abc\" is not a number"},
      {"*5", false, ReadErrorKind::not_a_number, 1, "\"*5\" is not a number"},
      {"'1'", false, ReadErrorKind::not_a_number, 1, "\"'1'\" is not a number"},
      {"3*x", false, ReadErrorKind::not_a_number, 1, "\"3*x\" is not a number"},
      {"0*5", false, ReadErrorKind::zero_repeat_count, 1,
       "\"0*5\": a repeat count must be at least 1"},
      {"1 00* 2", false, ReadErrorKind::zero_repeat_count, 1,
       "\"00*\": a repeat count must be at least 1"},
      {digits30 + "7", false, ReadErrorKind::too_many_digits, 1,
       "\"" + digits30 + "7\" has more than 30 digits"},
      {"-" + digits30, false, ReadErrorKind::too_many_digits, 1,
       "\"-" + digits30 + "\" has more than 30 digits"},
      {"1.5E-" + digits30, false, ReadErrorKind::too_many_digits, 1,
       "\"1.5E-" + digits30 + "\" has more than 30 digits"},
      {"2147483648", true, ReadErrorKind::integer_out_of_range, 1,
       "\"2147483648\" is out of range for an integer"},
      {"-2147483649", true, ReadErrorKind::integer_out_of_range, 1,
       "\"-2147483649\" is out of range for an integer"},
      {"2147483647.5", true, ReadErrorKind::integer_out_of_range, 1,
       "\"2147483647.5\" is out of range for an integer"},
      {"2*1E400", true, ReadErrorKind::integer_out_of_range, 1,
       "\"2*1E400\" is out of range for an integer"},
      {"", false, ReadErrorKind::end_of_file, 1, "end of file before all values were read"},
      {"1 2\r\n", false, ReadErrorKind::end_of_file, 1, "end of file before all values were read"},
      {"1\r\n2,\r\n\r\n", false, ReadErrorKind::end_of_file, 3,
       "end of file before all values were read"},
      {"1\r\n2\r\n  ", false, ReadErrorKind::end_of_file, 3,
       "end of file before all values were read"},
  };
  // Only int32 items can hit integer_out_of_range, so those cases go through read_int;
  // 2147483647.5 fails because it is tested before truncation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ReadError> error;
    if (c.integer) {
      error = read_int(c.text).error;
    } else {
      error = read_reals(c.text).error;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(describe(*error), c.message);
  }
}

TEST(ValueReaderTest, DiagnosticQuotesAShortPrintableToken) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string huge(10'000'000, '7');
  // The quoted token is cut to 64 characters followed by an ellipsis. NUL becomes \0 and other
  // bytes that are not printable ASCII become \xNN, UTF-8 bytes included.
  const Case cases[] = {
      // A huge token is cut, with an ellipsis, however long it is.
      {"1" + huge, "\"1" + std::string(63, '7') + "...\" has more than 30 digits"},
      {"x" + huge, "\"x" + std::string(63, '7') + "...\" is not a number"},
      // Bytes that are not printable ASCII are escaped, so that none can cut the message short
      // or reach a terminal as a control sequence.
      {std::string("1.5\0zz", 6), "\"1.5\\0zz\" is not a number"},
      {"1\x1b[2J\x07", "\"1\\x1b[2J\\x07\" is not a number"},
      {"2\xc3\xa9", "\"2\\xc3\\xa9\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::optional<ReadError> error = read_reals(c.text).error;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(describe(*error), c.message);
    const std::string line = format_diagnostic(RunError{"run1.inp", error->line, describe(*error)});
    // format_diagnostic stays under 200 characters even for a ten-million-character token.
    EXPECT_LT(line.size(), 200u);
    // printable_text would escape any byte that is not printable ASCII, so equality shows the line
    // needed no escaping.
    EXPECT_EQ(line, printable_text(line)) << "one line of printable characters";
  }
}

TEST(ValueReaderTest, DiagnosticEscapesTheFileNameToo) {
  EXPECT_EQ(format_diagnostic(RunError{std::string("a\x1b]0;b\n\0.inp", 12), 0, "cannot open"}),
            "tavo: a\\x1b]0;b\\x0a\\0.inp: cannot open");
  // Printable ASCII, backslash and slash included, passes through unchanged.
  EXPECT_EQ(printable_text("plain text, kept as it is: 1.5E-3 \\ / *"),
            "plain text, kept as it is: 1.5E-3 \\ / *");
}

TEST(ValueReaderTest, LimitsOfThirtyCharactersAreAccepted) {
  // A signed 29-digit mantissa, an exponent of sign and 29 digits, a 30-digit mantissa.
  const RealEntry entry = read_reals(
      "-0000000000000000000000000001.5 "
      "1E-00000000000000000000000000001 "
      ".000000000000000000000000000001");
  EXPECT_EQ(error_text(entry.error), "");
  // 1E-00...01 has an exponent of -1, so it reads 0.1.
  EXPECT_EQ(entry.values, (std::array<double, 3>{-1.5, 0.1, 1e-30}));
}

TEST(ValueReaderTest, AllLineEndsCountLines) {
  // CR LF, lone CR and lone LF each end one line.
  const std::string_view text = "1\r\n2\r3\n\n4\r\n\rx";
  double a = 0, b = 0, c = 0, d = 0;
  const std::array<Item, 4> items = {&a, &b, &c, &d};
  DeckCursor deck{text};
  ASSERT_EQ(error_text(read_entry(deck, items)), "");
  EXPECT_EQ((std::array<double, 4>{a, b, c, d}), (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(deck.line, 6);
  const std::optional<ReadError> error = read_entry(deck, std::span<const Item>(items).first(1));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, 7);
  EXPECT_EQ(error->text, "x");
}

TEST(ValueReaderTest, EntryWithoutItemsConsumesOneLine) {
  DeckCursor deck{"\r\n1 2\r\nNEXT"};
  // With no items an entry still consumes one line: the first call takes the blank line and the
  // second takes "1 2", whose values are ignored.
  EXPECT_EQ(error_text(read_entry(deck, std::span<const Item>())), "");
  EXPECT_EQ(error_text(read_entry(deck, std::span<const Item>())), "");
  // The line holds only NEXT with no line end, so a width of 4 reads it exactly.
  EXPECT_EQ(read_text_line(deck, 4), "NEXT");
  // At the end of the deck there is nothing to consume and nothing missing.
  EXPECT_EQ(error_text(read_entry(deck, std::span<const Item>())), "");
}

TEST(ValueReaderTest, LazyItemsAreAskedForOnlyWhenAValueIsStored) {
  std::vector<double> values;
  std::vector<std::size_t> asked;
  // Records every index asked for and grows the vector so the returned pointer stays valid until
  // the next call.
  const ItemAt item_at = [&](std::size_t index) -> Item {
    asked.push_back(index);
    if (values.size() <= index) values.resize(index + 1);
    return &values[index];
  };
  DeckCursor deck{"1 , , 2*5 3*\r\n 7\r\n"};
  EXPECT_EQ(error_text(read_entry(deck, 8, item_at)), "");
  // "1 ," stores index 0, the next comma nulls index 1, 2*5 fills 2 and 3, 3* skips 4 to 6, and 7
  // on the next line fills 7; the skipped slots hold the 0 from resize.
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2, 3, 7}));
  EXPECT_EQ(values, (std::vector<double>{1, 0, 5, 5, 0, 0, 0, 7}));

  // A count far beyond the values present ends at end of file without storage for the count.
  DeckCursor short_deck{"1 2\r\n3\r\n"};
  values.clear();
  const std::optional<ReadError> error = read_entry(short_deck, 4'000'000'000, item_at);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ReadErrorKind::end_of_file);
  EXPECT_EQ(error->line, 2);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
}

TEST(ValueReaderTest, TextLines) {
  const std::string long_line(100, 'a');
  const std::string text = "  Title, with / and 'quotes'\r\n" + long_line + "\r\nshort\tline\nlast";
  DeckCursor deck{text};
  EXPECT_EQ(read_text_line(deck, 70), "  Title, with / and 'quotes'" + std::string(42, ' '));
  EXPECT_EQ(read_text_line(deck, 70), std::string(70, 'a'));
  EXPECT_EQ(deck.line, 3);
  EXPECT_EQ(read_text_line(deck, 12), "short\tline  ");
  // The last line has no line end but still reads, cut to 3; after it the cursor is at the end and
  // nullopt follows.
  EXPECT_EQ(read_text_line(deck, 3), "las");
  EXPECT_EQ(read_text_line(deck, 3), std::nullopt);

  DeckCursor empty_line{"\r\n"};
  // An empty line reads as blanks, and its line end opens no further line, so the next call gets
  // nullopt.
  EXPECT_EQ(read_text_line(empty_line, 2), "  ");
  EXPECT_EQ(read_text_line(empty_line, 2), std::nullopt);
}

}  // namespace
}  // namespace tavo
