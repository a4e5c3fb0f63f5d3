/*
 * Tests the deck checker by building deck texts, reading them with read_input_deck while recording
 * each value's line, running check_deck, and comparing the findings as "line N: message" strings.
 * Most tests start from the sound deck and replace whole lines, so each case changes only what it
 * names. Other tests cover check_positions on its own, the order and fields of DeckFinding, the
 * refused flag, short_number's formatting, every .inp deck in three folders, and 300 random valid
 * decks. A deck that fails to read is a test failure, not a finding.
 */
#include "solve/deck_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tavo {
namespace {

// A sound deck for a finite column of length 3 with a zero-gradient outlet, one value per line.
// clang-format off
const std::vector<std::string> kSoundDeck = {
    "Checked deck",                                                  // 1
    "1.5", "0.4", "0.8", "2", "0.7", "0.6", "0.3", "0.5", "0.4",     // 2-10: RHOb .. FIM
    "0.9", "1.2", "0.25", "0.15",                                    // 11-14: KM .. kim2
    "0.01", "0.02", "0.03", "0.04", "0.05", "0.06",                  // 15-20: LM .. LIM2
    "1",                                                             // 21: INFLOW_TYPE
    "2", "0 1 10 0",                                                 // 22-23: NHIST, pairs
    "2", "3", "0",                                                   // 24-26: OUTFLOW_TYPE, L, CL
    "0", "0", "0", "0",                                              // 27-30: CM0 .. SIM20
    "2", "0 3 0.5", "2 5",                                           // 31-33: profiles
    "2", "0 10 2", "1 3",                                            // 34-36: breakthrough curves
};
// clang-format on

using Edits = std::map<int, std::string>;  // deck line -> its new text

std::string deck_text(const Edits& edits) {
  std::string text;
  for (std::size_t i = 0; i < kSoundDeck.size(); ++i) {
    const auto edit = edits.find(static_cast<int>(i) + 1);
    // Every line ends in CRLF, so the reader must accept a carriage return before each newline.
    text += (edit != edits.end() ? edit->second : kSoundDeck[i]) + "\r\n";
  }
  return text;
}

// The findings of a deck text, each as "line N: message".
std::vector<std::string> findings_of(const std::string& text) {
  // The reader fills this with each value's deck line; check_deck uses it to give each finding its
  // line.
  DeckLines lines;
  auto parsed = read_input_deck(text, &lines);
  // A read error goes through ADD_FAILURE, so the empty list returned here cannot pass a
  // no-finding case unnoticed.
  if (const auto* error = std::get_if<ReadError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << describe(*error);
    return {};
  }
  std::vector<std::string> out;
  for (const DeckFinding& finding : check_deck(std::get<TransportInput>(parsed), lines)) {
    out.push_back("line " + std::to_string(finding.line) + ": " + finding.message);
  }
  return out;
}

TEST(DeckChecks, SoundDeckHasNoFinding) {
  EXPECT_TRUE(findings_of(deck_text({})).empty());
}

// Each case changes one or more lines and expects exactly that one finding, or none. The cases
// with no finding pin the accepted edges, such as THETA 1, RHOb 0, Q 0, f 0 and PHI 1.
TEST(DeckChecks, EachMistakeIsNamedWithItsLineValueAndRange) {
  struct Case {
    Edits edits;
    std::string expected;  // empty: no finding
  };
  const Case cases[] = {
      // A decimal comma: "0,40" reads as 0 and the 40 is skipped with the rest of the line.
      {{{3, "0,40"}}, "line 3: THETA = 0 is not a water content (expected 0 < THETA <= 1)"},
      {{{3, "1.4"}}, "line 3: THETA = 1.4 is not a water content (expected 0 < THETA <= 1)"},
      {{{3, "1"}}, ""},
      {{{2, "-1.5"}}, "line 2: RHOb = -1.5 is not a bulk density (expected RHOb >= 0)"},
      {{{2, "0"}}, ""},
      {{{4, "-0.8"}},
       "line 4: Q = -0.8 is a flow out through the inlet (expected Q >= 0, 0 for no flow)"},
      {{{4, "0"}}, ""},
      {{{5, "-5"}}, "line 5: D = -5 is not a dispersion coefficient (expected D > 0)"},
      {{{5, "0"}}, "line 5: D = 0 is not a dispersion coefficient (expected D > 0)"},
      {{{5, "1E400"}}, "line 5: D = inf is not a finite number (expected D > 0)"},
      {{{6, "0"}}, "line 6: PHI = 0 is not a share of the water content (expected 0 < PHI <= 1)"},
      {{{6, "1"}}, ""},
      {{{7, "1.5"}}, "line 7: f = 1.5 is not a fraction (expected 0 <= f <= 1)"},
      {{{7, "0"}}, ""},
      {{{8, "-0.2"}}, "line 8: ALFA = -0.2 is not a transfer rate (expected ALFA >= 0)"},
      {{{9, "-0.1"}}, "line 9: FM = -0.1 is not a fraction (expected 0 <= FM <= 1)"},
      {{{10, "2"}}, "line 10: FIM = 2 is not a fraction (expected 0 <= FIM <= 1)"},
      {{{11, "-0.9"}}, "line 11: KM = -0.9 is not a sorption coefficient (expected KM >= 0)"},
      {{{12, "-1.2"}}, "line 12: KIM = -1.2 is not a sorption coefficient (expected KIM >= 0)"},
      {{{13, "-0.25"}}, "line 13: km2 = -0.25 is not a sorption rate (expected km2 >= 0)"},
      {{{14, "-1E-3"}}, "line 14: kim2 = -0.001 is not a sorption rate (expected kim2 >= 0)"},
      {{{15, "-0.01"}},
       "line 15: LM = -0.01 is a growth rate, not a decay rate (expected LM >= 0)"},
      {{{20, "-6-2"}},
       "line 20: LIM2 = -0.06 is a growth rate, not a decay rate (expected LIM2 >= 0)"},
      {{{21, "2"}},
       "line 21: INFLOW_TYPE = 2 is not an inflow type (expected 1 for a concentration inlet or "
       "3 for a flux inlet; any other value acts as 1)"},
      {{{21, "3"}}, ""},
      {{{22, "-1"}}, "line 22: NHIST = -1 is negative (expected NHIST >= 0, 0 for no inflow)"},
      {{{22, "0"}, {23, ""}}, ""},
      {{{23, "0 1 0 0"}},
       "line 23: THIST(2) = 0 is not after THIST(1) = 0 (expected observation times in "
       "increasing order)"},
      {{{22, "3"}, {23, "0 1 10 0 5 1"}},
       "line 23: THIST(3) = 5 is not after THIST(2) = 10 (expected observation times in "
       "increasing order)"},
      {{{23, "-5 1 10 0"}},
       "line 23: THIST(1) = -5 is before time 0, when the run starts from the initial "
       "concentrations (expected THIST(1) >= 0)"},
      {{{23, "0 1 10 -1"}},
       "line 23: CHIST(2) = -1 is a negative concentration (expected CHIST(2) >= 0)"},
      {{{24, "7"}},
       "line 24: OUTFLOW_TYPE = 7 is not an outflow type (expected 1 semi-infinite, 2 zero "
       "gradient or 3 fixed concentration at x = L)"},
      {{{25, "0"}},
       "line 25: L = 0 is not a column length (expected L > 0 for a finite column, "
       "OUTFLOW_TYPE 2 or 3)"},
      {{{24, "3"}, {25, "-3"}},
       "line 25: L = -3 is not a column length (expected L > 0 for a finite column, "
       "OUTFLOW_TYPE 2 or 3)"},
      // A semi-infinite column has no outlet: L only scales the dimensionless groups.
      {{{24, "1"}, {25, "0"}}, ""},
      {{{24, "1"}, {25, "-1"}},
       "line 25: L = -1 is not a length (expected L >= 0; it scales the dimensionless groups)"},
      {{{24, "1"}, {32, "0 40 0.5"}, {36, "1 30"}}, ""},
      {{{26, "-0.5"}}, "line 26: CL = -0.5 is a negative concentration (expected CL >= 0)"},
      {{{27, "-0.1"}}, "line 27: CM0 = -0.1 is a negative concentration (expected CM0 >= 0)"},
      {{{30, "-0.4"}}, "line 30: SIM20 = -0.4 is a negative concentration (expected SIM20 >= 0)"},
      {{{31, "-1"}}, "line 31: NPROF = -1 is negative (expected NPROF >= 0, 0 for none)"},
      {{{31, "0"}, {32, "0"}, {33, "2"}, {34, "0 10 2"}, {35, "1 3"}, {36, ""}}, ""},
      {{{32, "0 3 0"}},
       "line 32: DX = 0 is not a positive step, so the profiles get no rows (expected DX > 0)"},
      {{{32, "0 3 -0.5"}},
       "line 32: DX = -0.5 is not a positive step, so the profiles get no rows (expected DX > 0)"},
      // A negative step with XMAX below X0 walks backwards: rows, but not what DX means.
      {{{32, "3 0 -0.5"}}, "line 32: DX = -0.5 is not a positive step (expected DX > 0)"},
      {{{32, "3 0 0.5"}},
       "line 32: XMAX = 0 is before X0 = 3, so the profiles get no rows (expected XMAX >= X0)"},
      // Half a step before X0 still gives the position X0 alone.
      {{{32, "3 2.9 0.5"}}, "line 32: XMAX = 2.9 is before X0 = 3 (expected XMAX >= X0)"},
      {{{32, "0 1E-3 1E-13"}},
       "line 32: DX = 1e-13 asks for more than 2147483647 steps from X0 = 0 to XMAX = 0.001, so "
       "the profiles get no rows (expected fewer steps per row)"},
      {{{32, "-1 3 0.5"}},
       "line 32: X0 = -1 is before the inlet at x = 0 (expected 0 <= X0 <= L = 3)"},
      {{{32, "0 4 0.5"}},
       "line 32: XMAX = 4 is past the outlet at L = 3 (expected 0 <= XMAX <= L = 3)"},
      {{{32, "0 3 2"}},
       "line 32: DX = 2 makes the profiles end at x = 4, past the outlet (expected a step that "
       "ends the rows at L = 3 or before)"},
      // Positions formed in floating point may land a rounding past L: that is L.
      {{{25, "0.3"}, {32, "0 0.3 0.1"}, {36, "0.1 0.3"}}, ""},
      {{{33, "2 1E999"}},
       "line 33: TPROF(2) = inf is not a finite number (expected a finite time)"},
      // Times at or before zero give the initial concentrations, on purpose.
      {{{33, "0 -1"}, {35, "-2 10 2"}}, ""},
      {{{35, "0 10 0"}},
       "line 35: DT = 0 is not a positive step, so the breakthrough curves get no rows "
       "(expected DT > 0)"},
      {{{35, "10 0 2"}},
       "line 35: TMAX = 0 is before T0 = 10, so the breakthrough curves get no rows (expected "
       "TMAX >= T0)"},
      {{{36, "1 5"}},
       "line 36: XBTC(2) = 5 is past the outlet at L = 3 (expected 0 <= XBTC(2) <= L = 3)"},
      {{{24, "1"}, {36, "-1 3"}},
       "line 36: XBTC(1) = -1 is before the inlet at x = 0 (expected XBTC(1) >= 0)"},
  };
  for (const Case& c : cases) {
    const std::string text = deck_text(c.edits);
    // For a case that expects no finding, the whole deck text is shown, because there is no
    // message to tell the cases apart.
    SCOPED_TRACE(c.expected.empty() ? text : c.expected);
    // A vector of zero or one message, so an extra finding fails the comparison just as a missing
    // one does.
    const std::vector<std::string> expected =
        c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected};
    EXPECT_EQ(findings_of(text), expected);
  }
}

// Positions asked for directly: counted when outside the column, the first one named.
TEST(DeckChecks, PositionsOutsideTheColumnAreCountedAndTheFirstNamed) {
  // Of {0, 30, 31, -1, NaN} with L = 30, the ends 0 and 30 are inside. 31, -1 and NaN make three
  // outside, and 31 is named because it comes first in the list.
  TransportInput finite;
  finite.OUTFLOW_TYPE = 2;
  finite.L = 30;
  const std::vector<double> positions{0, 30, 31, -1, std::nan("")};
  const PositionFindings found = check_positions(finite, positions);
  EXPECT_EQ(found.outside, 3u);
  EXPECT_EQ(found.first, "X = 31 is past the outlet at L = 30 (expected 0 <= X <= L = 30)");

  // Without an outlet 31 is accepted. Only -1 and NaN count, so NaN is outside in both cases, and
  // -1 is now the first one named.
  TransportInput semi_infinite = finite;
  semi_infinite.OUTFLOW_TYPE = 1;
  const PositionFindings open = check_positions(semi_infinite, positions);
  EXPECT_EQ(open.outside, 2u);
  EXPECT_EQ(open.first, "X = -1 is before the inlet at x = 0 (expected X >= 0)");
}

TEST(DeckChecks, FindingsComeInDeckOrderWithTheirFields) {
  // Wrong values on lines 36, 3, 23 (both values of the second pair) and 15.
  DeckLines lines;
  auto parsed = read_input_deck(
      deck_text({{3, "1.4"}, {15, "-0.01"}, {23, "5 1\r\n2 -1"}, {36, "1 5"}}), &lines);
  ASSERT_TRUE(std::holds_alternative<TransportInput>(parsed));
  const std::vector<DeckFinding> findings = check_deck(std::get<TransportInput>(parsed), lines);
  // There are five findings: THETA, LM, THIST(2), CHIST(2) and XBTC(2), sorted by deck line.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(findings[0].line, 3);
  EXPECT_EQ(findings[0].name, "THETA");
  EXPECT_EQ(findings[0].value, 1.4);
  EXPECT_EQ(findings[0].expected, "0 < THETA <= 1");
  EXPECT_FALSE(findings[0].refused);
  EXPECT_EQ(findings[1].name, "LM");
  EXPECT_EQ(findings[2].name, "THIST(2)");
  EXPECT_EQ(findings[2].line, 24);
  EXPECT_EQ(findings[3].name, "CHIST(2)");
  EXPECT_EQ(findings[3].line, 24);
  EXPECT_EQ(findings[4].name, "XBTC(2)");
  // The deck lines shift by one after the pair written on two lines.
  EXPECT_EQ(findings[4].line, 37);

  // Without lines (a deck built in code) the findings carry line 0.
  const std::vector<DeckFinding> unlined = check_deck(std::get<TransportInput>(parsed));
  ASSERT_EQ(unlined.size(), 5u);
  EXPECT_EQ(unlined[0].line, 0);
  EXPECT_EQ(unlined[0].message, findings[0].message);
}

TEST(DeckChecks, OnlyAnOutflowTypeWithoutSolutionIsRefused) {
  TransportInput input = std::get<TransportInput>(read_input_deck(deck_text({})));
  input.OUTFLOW_TYPE = 0;
  input.THETA = 2;
  const std::vector<DeckFinding> findings = check_deck(input);
  // THETA = 2 comes first and is only reported. The finding for OUTFLOW_TYPE 0 is the only one
  // with refused set.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_FALSE(findings[0].refused);
  EXPECT_TRUE(findings[1].refused);
  EXPECT_EQ(findings[1].name, "OUTFLOW_TYPE");
}

TEST(DeckChecks, ValuesAreShownShort) {
  // The output is printf-like: exponents have at least two digits, -0 keeps its sign, and 0.1 +
  // 0.2 shows as 0.3, so fewer than 17 significant digits. Yet 123456789012 keeps all twelve
  // digits.
  EXPECT_EQ(short_number(1.4), "1.4");
  EXPECT_EQ(short_number(-5), "-5");
  EXPECT_EQ(short_number(0), "0");
  EXPECT_EQ(short_number(-0.0), "-0");
  EXPECT_EQ(short_number(0.1 + 0.2), "0.3");
  EXPECT_EQ(short_number(1e-7), "1e-07");
  EXPECT_EQ(short_number(123456789012.0), "123456789012");
  EXPECT_EQ(short_number(1e300), "1e+300");
  EXPECT_EQ(short_number(-1.0 / 0.0), "-inf");
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps each CRLF as the reader would see it in the file. A file that cannot be
  // opened gives an empty string.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DeckChecks, DecksOfTheTestCorpusTheExamplesAndTheBenchmarksHaveNoFinding) {
  // Only .inp files are gathered. directory_iterator throws if one of the folders does not exist.
  std::vector<std::filesystem::path> decks;
  for (const char* folder : {TAVO_TEST_DATA, TAVO_EXAMPLES, TAVO_BENCH_DECKS}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".inp") decks.push_back(entry.path());
    }
  }
  // The lower bound makes the test fail when the folders yield too few decks, instead of passing
  // with nothing checked.
  ASSERT_GE(decks.size(), 12u);
  for (const auto& deck : decks) {
    EXPECT_EQ(findings_of(read_file(deck)), std::vector<std::string>{}) << deck;
  }
}

// Random decks whose every value is valid, written the way people write decks: several values
// per line or one, exponents, repeat counts. None may get a finding.
TEST(DeckChecks, RandomValidDecksHaveNoFinding) {
  // A fixed seed makes each of the 300 decks the same on every run, so a failing deck can be
  // reproduced.
  std::mt19937_64 random(20261213);
  auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  auto text = [&](double value) {
    char buffer[40];
    // Three formats, so the same value appears plainly, with an upper-case exponent, or with ten
    // digits.
    const char* formats[] = {"%.6g", "%.3E", "%.10g"};
    std::snprintf(buffer, sizeof buffer, formats[pick(3)], value);
    return std::string(buffer);
  };
  // Valid edge values show up as often as interior ones.
  auto in_range = [&](double low, double high) {
    // Two cases in four return an end of the range, so each end comes up a quarter of the time.
    switch (pick(4)) {
      case 0:
        return low;
      case 1:
        return high;
      default:
        return uniform(low, high);
    }
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::string deck = "Random deck " + std::to_string(trial) + "\r\n";
    auto line = [&](const std::string& value) { deck += value + "\r\n"; };
    line(text(in_range(0, 2.5)));                             // RHOb
    // THETA is either exactly 1 or drawn from [0.01, 1), which keeps it above 0 as the check
    // requires.
    line(text(pick(2) ? 1.0 : uniform(0.01, 1)));             // THETA
    line(text(in_range(0, 100)));                             // Q
    line(text(uniform(1e-4, 100)));                           // D
    line(text(pick(2) ? 1.0 : uniform(0.01, 1)));             // PHI
    for (int i = 0; i < 3; ++i) line(text(in_range(0, 1)));   // f, ALFA, FM
    line(text(in_range(0, 1)));                               // FIM
    for (int i = 0; i < 4; ++i) line(text(in_range(0, 10)));  // KM, KIM, km2, kim2
    if (pick(2)) {
      line("6*0");  // no decay: a repeat count fills the six rates, the rest of the line skipped
      for (int i = 0; i < 5; ++i) line("0");
    } else {
      for (int i = 0; i < 6; ++i) line(text(in_range(0, 0.5)));
    }
    // Only the two documented inflow types are written, so a random deck never gets the
    // INFLOW_TYPE finding.
    line(pick(2) ? "1" : "3");
    const int observations = pick(5);
    line(std::to_string(observations));
    std::string pairs;
    // Times start in [0, 5] and grow by at least 0.5 at each step, so THIST stays strictly
    // increasing and never negative.
    double time = in_range(0, 5);
    for (int i = 0; i < observations; ++i) {
      // Each pair is either followed by a space or ends its own line, so the reader meets pairs
      // spread over one to four lines.
      pairs += text(time) + " " + text(in_range(0, 10)) + (pick(2) ? "\r\n" : " ");
      time += uniform(0.5, 20);
    }
    line(pairs);
    // Positions are written with ten digits, so that a value between two others stays between
    // them as written.
    auto exact = [](double value) {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.10g", value);
      return std::string(buffer);
    };
    auto as_written = [&](double value) { return std::stod(exact(value)); };
    // The outflow type is 1, 2 or 3, one of the three the checker accepts.
    const int outflow = 1 + pick(3);
    // L is taken back from its ten-digit text, so the bounds below are computed from the same L
    // the reader sees.
    const double outlet = as_written(uniform(0.1, 100));
    line(std::to_string(outflow));
    line(exact(outlet));
    for (int i = 0; i < 5; ++i) line(text(in_range(0, 3)));  // CL, CM0, CIM0, SM20, SIM20
    const int profiles = pick(4);
    line(std::to_string(profiles));
    if (profiles > 0) {
      // The last position passes XMAX by at most half a step, and so stays inside the column.
      const double x0 = as_written(in_range(0, outlet / 2));
      const double xmax = as_written(in_range(x0, outlet * 0.9));
      const double dx = as_written(uniform(outlet / 200, outlet / 10));
      line(exact(x0) + " " + exact(xmax) + " " + exact(dx));
      std::string times;
      // Times from -1 are allowed, since times at or before zero give the initial concentrations.
      for (int i = 0; i < profiles; ++i) times += text(in_range(-1, 50)) + " ";
      line(times);
    }
    const int curves = pick(4);
    line(std::to_string(curves));
    if (curves > 0) {
      // TMAX is t0 plus something in [0, 100], so TMAX >= T0, and DT is at least 0.01.
      const double t0 = as_written(in_range(-1, 10));
      line(exact(t0) + " " + exact(t0 + in_range(0, 100)) + " " + text(uniform(0.01, 10)));
      std::string positions;
      // A semi-infinite column has no outlet, so breakthrough positions may go as far as 10 L and
      // still get no finding.
      const double farthest = outflow == 1 ? 10 * outlet : outlet;
      for (int i = 0; i < curves; ++i) positions += exact(in_range(0, farthest)) + " ";
      line(positions);
    }
    // The whole random deck is printed on failure, because the seed alone does not point to the
    // trial.
    EXPECT_EQ(findings_of(deck), std::vector<std::string>{}) << deck;
  }
}

}  // namespace
}  // namespace tavo
