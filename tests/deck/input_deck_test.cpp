/*
 * Tests read_input_deck on classic decks: a title, then entries in a fixed order, one per line, or
 * for lists across as many lines as needed, with any remark after the values ignored. The counts
 * NHIST, NPROF and NBTC decide how many list values are read and whether the coordinate and list
 * lines are read at all. Decks are glued from kParameters, kOutflowAndInitial and count lines, so
 * each entry's deck line can be counted. read_ok and read_failing unwrap the variant result and
 * fail the test when it holds the other alternative.
 */
#include "deck/input_deck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

// Lines 2 to 21: the nineteen physical parameters and INFLOW_TYPE, each with a remark.
const std::string kParameters =
    "1.1 RHOb\r\n1.2 THETA\r\n1.3 Q\r\n1.4 D\r\n1.5 PHI\r\n1.6 f\r\n1.7 ALFA\r\n1.8 FM\r\n"
    "1.9 FIM\r\n2.1 KM\r\n2.2 KIM\r\n2.3 km2\r\n2.4 kim2\r\n2.5 LM\r\n2.6 LM1\r\n2.7 LM2\r\n"
    "2.8 LIM\r\n2.9 LIM1\r\n3.1 LIM2\r\n3 INFLOW_TYPE\r\n";

// Lines 25 to 30: L, CL, CM0, CIM0, SM20, SIM20.
const std::string kOutflowAndInitial =
    "100 L\r\n0.25 CL\r\n0.3 CM0\r\n0.4 CIM0\r\n0.5 SM20\r\n0.6 SIM20\r\n";

const std::string kFullDeck = "Full deck\r\n" + kParameters +
                              "2 NHIST\r\n"
                              "0 1.0 5 0.5 inflow observations\r\n"
                              "2 OUTFLOW_TYPE\r\n" +
                              kOutflowAndInitial +
                              "2 NPROF\r\n"
                              "0 50 5 X0 XMAX DX\r\n"
                              "10 20 TPROF\r\n"
                              "1 NBTC\r\n"
                              "0 40 2 T0 TMAX DT\r\n"
                              "30 XBTC\r\n"
                              "lines after the last entry are not read\r\n";

// Returns a default record after reporting the error, so the caller's comparisons still run.
TransportInput read_ok(const std::string& text) {
  auto result = read_input_deck(text);
  if (const ReadError* error = std::get_if<ReadError>(&result)) {
    ADD_FAILURE() << "line " << error->line << ": " << describe(*error);
    return {};
  }
  return std::get<TransportInput>(result);
}

// Fails the test and gives a default ReadError when the deck reads without error.
ReadError read_failing(const std::string& text) {
  auto result = read_input_deck(text);
  if (const ReadError* error = std::get_if<ReadError>(&result)) return *error;
  ADD_FAILURE() << "the deck was read without error";
  return {};
}

TEST(InputDeckTest, ReadsEveryField) {
  const TransportInput in = read_ok(kFullDeck);
  // "Full deck" has 9 characters; 61 blanks pad it to 70.
  EXPECT_EQ(in.TITLE, "Full deck" + std::string(61, ' '));
  const std::vector<double> physical = {
      in.RHOb, in.THETA, in.Q,    in.D,  in.PHI, in.f,   in.ALFA, in.FM,   in.FIM, in.KM,
      in.KIM,  in.km2,   in.kim2, in.LM, in.LM1, in.LM2, in.LIM,  in.LIM1, in.LIM2};
  EXPECT_EQ(physical, (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.1, 2.2,
                                           2.3, 2.4, 2.5, 2.6, 2.7, 2.8, 2.9, 3.1}));
  EXPECT_EQ(in.INFLOW_TYPE, 3);
  EXPECT_EQ(in.NHIST, 2);
  // Pair values alternate time, concentration: "0 1.0 5 0.5" gives times 0 and 5 and
  // concentrations 1.0 and 0.5.
  EXPECT_EQ(in.THIST, (std::vector<double>{0.0, 5.0}));
  EXPECT_EQ(in.CHIST, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(in.OUTFLOW_TYPE, 2);
  EXPECT_EQ((std::vector<double>{in.L, in.CL, in.CM0, in.CIM0, in.SM20, in.SIM20}),
            (std::vector<double>{100, 0.25, 0.3, 0.4, 0.5, 0.6}));
  EXPECT_EQ(in.NPROF, 2);
  EXPECT_EQ((std::vector<double>{in.X0, in.XMAX, in.DX}), (std::vector<double>{0, 50, 5}));
  EXPECT_EQ(in.TPROF, (std::vector<double>{10, 20}));
  EXPECT_EQ(in.NBTC, 1);
  EXPECT_EQ((std::vector<double>{in.T0, in.TMAX, in.DT}), (std::vector<double>{0, 40, 2}));
  EXPECT_EQ(in.XBTC, (std::vector<double>{30}));
}

TEST(InputDeckTest, LineEndStylesReadAlike) {
  std::string lf_only;
  std::string cr_only;
  // Dropping every '\r' leaves LF endings, and dropping every '\n' leaves CR endings; both must
  // read as the CRLF deck does.
  for (char c : kFullDeck) {
    if (c != '\r') lf_only += c;
    if (c != '\n') cr_only += c;
  }
  const TransportInput expected = read_ok(kFullDeck);
  EXPECT_EQ(read_ok(lf_only), expected);
  EXPECT_EQ(read_ok(cr_only), expected);
}

TEST(InputDeckTest, ObservationPairsMayShareLinesOrNot) {
  // head ends with NHIST 3. tail gives OUTFLOW_TYPE 2, the six outflow and initial values, and
  // NPROF and NBTC of 0.
  const std::string head = "Pairs\r\n" + kParameters + "3\r\n";
  const std::string tail = "2\r\n" + kOutflowAndInitial + "0\r\n0\r\n";
  const TransportInput one_per_line = read_ok(head + "0 1\r\n5 0.5\r\n9 0\r\n" + tail);
  const TransportInput on_one_line = read_ok(head + "0 1 5 0.5 9 0\r\n" + tail);
  EXPECT_EQ(one_per_line.THIST, (std::vector<double>{0, 5, 9}));
  EXPECT_EQ(one_per_line.CHIST, (std::vector<double>{1, 0.5, 0}));
  EXPECT_EQ(one_per_line, on_one_line);
}

TEST(InputDeckTest, NoObservationsStillConsumeALine) {
  const std::string head = "No inflow\r\n" + kParameters;
  const std::string tail = kOutflowAndInitial + "0\r\n0\r\n";

  // The line "1 2 skipped" is taken as the pair line, and its values are not stored.
  const TransportInput skipped = read_ok(head + "0\r\n1 2 skipped\r\n2\r\n" + tail);
  EXPECT_EQ(skipped.OUTFLOW_TYPE, 2);
  EXPECT_EQ(skipped.L, 100);
  EXPECT_TRUE(skipped.THIST.empty());

  // The empty line stands for the pair line of a negative count.
  const TransportInput negative = read_ok(head + "-4\r\n\r\n2\r\n" + tail);
  EXPECT_EQ(negative.NHIST, -4);
  EXPECT_TRUE(negative.THIST.empty());
  EXPECT_TRUE(negative.CHIST.empty());

  // Without the empty line OUTFLOW_TYPE is swallowed and every later entry moves up one line.
  const TransportInput shifted = read_ok(head + "0\r\n2\r\n" + tail + "0\r\n");
  EXPECT_EQ(shifted.OUTFLOW_TYPE, 100);
  EXPECT_EQ(shifted.L, 0.25);
  EXPECT_EQ(shifted.SM20, 0.6);
}

TEST(InputDeckTest, OutputRequestsAreOptional) {
  const std::string head = "No output\r\n" + kParameters + "0\r\n\r\n2\r\n" + kOutflowAndInitial;

  // NPROF = 0: the next line is NBTC; NBTC = 0: the deck may end right there.
  const TransportInput none = read_ok(head + "0 NPROF\r\n0 NBTC\r\n");
  EXPECT_EQ(none.NPROF, 0);
  EXPECT_EQ(none.NBTC, 0);
  // The deck may end without a final line end.
  EXPECT_EQ(read_ok(head + "0\r\n0"), none);
  // A negative NBTC also ends the reading; the line after it is ignored.
  EXPECT_EQ(read_ok(head + "0\r\n-1\r\nnot read\r\n").NBTC, -1);

  // NPROF 0 skips the X0 XMAX DX and TPROF lines. NBTC 2 reads "0 9 1" as T0 TMAX DT, then 4 and 5
  // from two lines.
  const TransportInput curves = read_ok(head + "0\r\n2\r\n0 9 1\r\n4\r\n5\r\n");
  EXPECT_EQ(curves.XBTC, (std::vector<double>{4, 5}));
  EXPECT_TRUE(curves.TPROF.empty());
}

TEST(InputDeckTest, NullValuesInListsLeaveZeros) {
  // "1 2 ,, 4 /" gives items 1, 2, one null and 4, then the slash ends the list: THIST(2) stays
  // zero, and so does the third pair, never reached. For the profiles, "2*7 /" gives 7 twice and
  // leaves the last two zero.
  const std::string deck = "Nulls\r\n" + kParameters + "3\r\n1 2 ,, 4 /\r\n2\r\n" +
                           kOutflowAndInitial + "4\r\n0 1 1\r\n2*7 /\r\n0\r\n";
  const TransportInput in = read_ok(deck);
  EXPECT_EQ(in.THIST, (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(in.CHIST, (std::vector<double>{2, 4, 0}));
  EXPECT_EQ(in.TPROF, (std::vector<double>{7, 7, 0, 0}));
}

TEST(InputDeckTest, RepeatCountsFillTimesAndConcentrationsInTurn) {
  // Pairs are items time, concentration, time, ...: a repeat count runs across them.
  const std::string deck =
      "Repeats\r\n" + kParameters + "4\r\n3*1 2* 4*5\r\n2\r\n" + kOutflowAndInitial + "0\r\n0\r\n";
  const TransportInput in = read_ok(deck);
  EXPECT_EQ(in.THIST, (std::vector<double>{1, 1, 0, 5}));
  EXPECT_EQ(in.CHIST, (std::vector<double>{1, 0, 5, 5}));
}

TEST(InputDeckTest, ListCountsAboveTheCapacityAreRefusedBeforeAnyValueIsStored) {
  // Decks of a few hundred bytes that once asked for gigabytes: a count near the largest integer
  // with its list ended at once by a slash, or filled by one repeat count.
  const std::string head = "Huge counts\r\n" + kParameters;
  const std::string tail = "2\r\n" + kOutflowAndInitial;
  struct Case {
    std::string deck;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {head + "2147483647 NHIST\r\n/\r\n", 22,
       "NHIST 2147483647 is more than the 100000 values a list may hold"},
      {head + "0\r\n\r\n" + tail + "100001\r\n0 -2 1\r\n9999999999999999999999*2.5\r\n0\r\n", 31,
       "NPROF 100001 is more than the 100000 values a list may hold"},
      {head + "0\r\n\r\n" + tail + "0\r\n\r\n\r\n  100000000\r\n0 -2 1\r\n/\r\n", 34,
       "NBTC 100000000 is more than the 100000 values a list may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ReadError error = read_failing(c.deck);
    EXPECT_EQ(error.kind, ReadErrorKind::too_many_values);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(describe(error), c.message);
  }
  // At the capacity a list ended by a slash is read whole: its values are zero.
  const TransportInput full =
      read_ok(head + "0\r\n\r\n" + tail + "100000\r\n0 -2 1\r\n3*1.5 /\r\n0\r\n");
  ASSERT_EQ(full.TPROF.size(), 100000u);
  EXPECT_EQ(full.TPROF[2], 1.5);
  EXPECT_EQ(full.TPROF[3], 0.0);
  EXPECT_EQ(full.TPROF.back(), 0.0);
}

TEST(InputDeckTest, LinesOfEveryValue) {
  DeckLines lines;
  // DeckLines is given the line each value was read from.
  ASSERT_TRUE(std::holds_alternative<TransportInput>(read_input_deck(kFullDeck, &lines)));
  EXPECT_EQ(lines.TITLE, 1);
  EXPECT_EQ(lines.RHOb, 2);
  EXPECT_EQ(lines.LIM2, 20);
  EXPECT_EQ(lines.INFLOW_TYPE, 21);
  EXPECT_EQ(lines.NHIST, 22);
  EXPECT_EQ(lines.THIST, (std::vector<int>{23, 23}));
  EXPECT_EQ(lines.OUTFLOW_TYPE, 24);
  EXPECT_EQ(lines.SIM20, 30);
  EXPECT_EQ((std::vector<int>{lines.NPROF, lines.X0, lines.XMAX, lines.DX}),
            (std::vector<int>{31, 32, 32, 32}));
  EXPECT_EQ(lines.TPROF, (std::vector<int>{33, 33}));
  EXPECT_EQ((std::vector<int>{lines.NBTC, lines.T0, lines.TMAX, lines.DT}),
            (std::vector<int>{34, 35, 35, 35}));
  EXPECT_EQ(lines.XBTC, (std::vector<int>{36}));

  // Values spread over lines note their own line; blank lines before an entry are skipped; a
  // null value notes the entry's first line, a repeat count the line of its value.
  const std::string spread = "Spread\r\n" + kParameters +
                             "3\r\n"
                             "\r\n"
                             "0 1\r\n"  // line 24
                             "5,,\r\n"  // line 25: CHIST(2) null
                             "9 0\r\n"  // line 26
                             "2\r\n" +
                             kOutflowAndInitial +
                             "4\r\n"        // NPROF, line 34
                             "0\r\n10\r\n"  // X0 on 35, XMAX on 36
                             "1\r\n"        // DX on 37
                             "2*7,,\r\n"    // TPROF(1), (2) on 38; (3) null
                             "8\r\n"        // TPROF(4) on 39
                             "0\r\n";
  ASSERT_TRUE(std::holds_alternative<TransportInput>(read_input_deck(spread, &lines)));
  EXPECT_EQ(lines.THIST, (std::vector<int>{24, 25, 26}));
  EXPECT_EQ(lines.CHIST, (std::vector<int>{24, 24, 26}));
  EXPECT_EQ((std::vector<int>{lines.X0, lines.XMAX, lines.DX}), (std::vector<int>{35, 36, 37}));
  EXPECT_EQ(lines.TPROF, (std::vector<int>{38, 38, 38, 39}));
  EXPECT_EQ(lines.NBTC, 40);
  EXPECT_TRUE(lines.XBTC.empty());
}

TEST(InputDeckTest, TitleIsCutOrPadded) {
  const std::string long_title(100, 'T');
  const TransportInput in =
      read_ok(long_title + "\r\n" + kFullDeck.substr(kFullDeck.find('\n') + 1));
  EXPECT_EQ(in.TITLE, std::string(70, 'T'));
  EXPECT_EQ(in.RHOb, 1.1);
}

TEST(InputDeckTest, ErrorsCarryKindAndLine) {
  const std::string head = "Errors\r\n" + kParameters;
  struct Case {
    std::string deck;
    ReadErrorKind kind;
    int line;
    std::string text;
  };
  std::string bad_kim = kFullDeck;
  bad_kim.replace(bad_kim.find("2.2 KIM"), 3, "2.2m");
  const Case cases[] = {
      {"", ReadErrorKind::end_of_file, 1, ""},
      {"Title only\r\n", ReadErrorKind::end_of_file, 1, ""},
      {bad_kim, ReadErrorKind::bad_separator, 12, "2.2m"},
      {head + "3E9\r\n", ReadErrorKind::integer_out_of_range, 22, "3E9"},
      // A count far beyond the values given fails at the end of the deck, not on allocation
      // (counts above what a list may hold are refused as they are read).
      {head + "100000\r\n0 1 5\r\n", ReadErrorKind::end_of_file, 23, ""},
      {head + "0\r\n\r\n2\r\n" + kOutflowAndInitial + "100000\r\n0 1 1\r\n1 2\r\n3",
       ReadErrorKind::end_of_file, 34, ""},
      // The deck ends where NBTC is expected.
      {head + "0\r\n\r\n2\r\n" + kOutflowAndInitial + "0\r\n", ReadErrorKind::end_of_file, 31, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const ReadError error = read_failing(c.deck);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.text, c.text);
  }
}

}  // namespace
}  // namespace tavo
