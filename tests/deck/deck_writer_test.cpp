/*
 * Checks the classic deck writer against the deck reader. read_real feeds one text through
 * read_entry the way a deck value is read, so each test can compare what format_deck_real writes
 * with what the reader makes of it, bit for bit. nearest_deck_value must move a double at most to
 * a neighbour and be stable. write_input_deck must give decks that read back to an equal
 * TransportInput. replace_deck_values must rewrite only the named values in an existing deck text,
 * and refuse the whole edit when one of them is not a plain number.
 */
#include "deck/deck_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <variant>

#include "app/program_runner.h"
#include "deck/input_deck.h"

namespace tavo {
namespace {

// Reads text as one deck line holding a single entry. The "\r\n" ends the line as a deck line
// ends, and value starts at -1 so a read that stores nothing is visible. A read error only fails
// the test, with the text, and the value is returned either way.
double read_real(const std::string& text) {
  const std::string line = text + "\r\n";
  DeckCursor cursor{line};
  double value = -1;
  const Item item = &value;
  EXPECT_FALSE(read_entry(cursor, std::span<const Item>(&item, 1)).has_value()) << text;
  return value;
}

TEST(DeckWriter, EveryValueADeckCanHoldIsWrittenBackExactly) {
  // Values read from random deck texts of up to 20 digits, every exponent: the reader scales in
  // extended precision and rounds twice, so the shortest decimal of a value does not always
  // read back to it, and the writer has to look further.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Up to 17 digits from the first part and up to 3 from the second give at most 20 digits, e.g.
    // "12345678901234567" followed by "890".
    const std::string digits =
        std::to_string(random() % 100000000000000000ull) + std::to_string(random() % 1000);
    // The point goes after 1 to 5 leading digits: "12345678901234567890" with point 3 becomes
    // "123.45678901234567890", and an exponent from -300 to 299 follows.
    const std::size_t point = 1 + random() % 5;
    std::string text;
    text.append(digits, 0, point);
    text.push_back('.');
    text.append(digits, point);
    text.append("E");
    text.append(std::to_string(static_cast<int>(random() % 600) - 300));
    const double value = read_real(text);
    const std::string written = format_deck_real(value);
    // Bit patterns, not values, are compared, so a lost sign of zero or a last-bit difference
    // fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read_real(written)), std::bit_cast<std::uint64_t>(value))
        << text << " written as " << written;
  }
  // Fixed spellings: the short decimal without exponent, and negative zero keeping its sign.
  EXPECT_EQ(format_deck_real(0.25), "0.25");
  EXPECT_EQ(format_deck_real(-0.0), "-0");
  // Infinities have no fixed spelling here; they only have to read back.
  EXPECT_EQ(read_real(format_deck_real(INFINITY)), INFINITY);
  EXPECT_EQ(read_real(format_deck_real(-INFINITY)), -INFINITY);
}

TEST(DeckWriter, AnyDoubleIsWrittenAsItselfOrItsNeighbour) {
  // Random bit patterns of moderate size (where the powers of ten are exact in extended
  // precision): the value read back is the value or one of its two neighbours, and it is kept.
  std::mt19937_64 random(11);
  int moved = 0;
  for (int i = 0; i < 20000; ++i) {
    // random() >> 11 keeps 53 bits, ldexp by -53 puts them in [0, 1), and the power of ten spans
    // 1e-12 to 1e11.
    const double value = std::ldexp(static_cast<double>(random() >> 11), -53) *
                         std::pow(10.0, static_cast<int>(random() % 24) - 12);
    const double nearest = nearest_deck_value(value);
    if (nearest != value) {
      ++moved;
      EXPECT_TRUE(nearest == std::nextafter(value, INFINITY) ||
                  nearest == std::nextafter(value, -INFINITY))
          << value;
    }
    // The moved value must be a fixed point of nearest_deck_value and must survive writing and
    // reading.
    EXPECT_EQ(nearest_deck_value(nearest), nearest);
    EXPECT_EQ(read_real(format_deck_real(nearest)), nearest);
  }
  // Fewer than 400 of the 20000 values, under 2 per cent, may move.
  EXPECT_LT(moved, 20000 / 50);  // about one in a few hundred
}

TEST(DeckWriter, WrittenDecksReadBackToTheSameRecord) {
  TransportInput deck;
  // 20 characters and 50 blanks make the 70 a read title is padded to, so the title compares equal
  // after reading.
  deck.TITLE = "A title  with blanks" + std::string(50, ' ');
  // Q goes through nearest_deck_value because the record must hold a value that a deck can give
  // back.
  deck.RHOb = 1.6, deck.THETA = 0.4, deck.Q = nearest_deck_value(0.2 / 3), deck.D = 1e-7,
  deck.PHI = 0.7;
  deck.f = 0.5, deck.ALFA = 0.05, deck.FM = 0.4, deck.FIM = 0.4, deck.KM = 0.5, deck.KIM = 0.5;
  // Negative zero in LIM2 checks that the writer keeps the sign.
  deck.km2 = 0.1, deck.kim2 = 0.1, deck.LM = 1e-3, deck.LIM2 = -0.0;
  deck.INFLOW_TYPE = 3;
  for (int i = 0; i < 30; ++i) {
    // Values a deck can hold (as every value read from one).
    deck.THIST.push_back(nearest_deck_value(i * 1.1));
    deck.CHIST.push_back(nearest_deck_value(std::sqrt(i)));
  }
  deck.NHIST = 30;
  deck.OUTFLOW_TYPE = 2;
  deck.L = 30, deck.CL = 0.5, deck.CM0 = 0.1, deck.CIM0 = 0.2, deck.SM20 = 0.3, deck.SIM20 = 0.4;
  deck.NPROF = 3, deck.X0 = 0, deck.XMAX = 30, deck.DX = 1, deck.TPROF = {50, 100, 200};
  deck.NBTC = 2, deck.T0 = 0, deck.TMAX = 400, deck.DT = 5, deck.XBTC = {10, 30};

  TransportInput no_lists = deck;
  // Counts of zero or less with empty lists; the coordinates are zeroed so they equal what a read
  // of such a deck gives.
  no_lists.NHIST = 0, no_lists.THIST.clear(), no_lists.CHIST.clear();
  no_lists.NPROF = -2, no_lists.X0 = 0, no_lists.XMAX = 0, no_lists.DX = 0, no_lists.TPROF.clear();
  no_lists.NBTC = 0, no_lists.T0 = 0, no_lists.TMAX = 0, no_lists.DT = 0, no_lists.XBTC.clear();

  for (const TransportInput& original : {deck, no_lists}) {
    // The callback gives a remark for each written value name: "(fitted)" for D and for the second
    // history time, names counting from 1. Remarks must not change what is read.
    const std::string text = write_input_deck(original, [](std::string_view name) {
      return name == "D" || name == "THIST(2)" ? std::string("(fitted)") : std::string();
    });
    const auto read = read_input_deck(text);
    // ASSERT stops the loop before std::get could throw on a ReadError.
    ASSERT_TRUE(std::holds_alternative<TransportInput>(read)) << text;
    EXPECT_EQ(std::get<TransportInput>(read), original) << text;
  }
}

TEST(DeckWriter, TheExampleDeckSurvivesARewrite) {
  const std::string text =
      testing::read_file(std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp");
  // A failing read throws from std::get, which fails the test.
  const TransportInput original = std::get<TransportInput>(read_input_deck(text));
  const TransportInput again =
      std::get<TransportInput>(read_input_deck(write_input_deck(original)));
  EXPECT_EQ(again, original);
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

TEST(DeckWriter, ValuesAreReplacedWhereTheyStand) {
  const std::string text =
      testing::read_file(std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp");
  TransportInput values = std::get<TransportInput>(read_input_deck(text));
  // This value needs 18 characters, more than its old field. The swap below shows the remark D
  // pushed right with one blank kept, while 0.25 fits CM0's old field, so CM0 keeps its column.
  values.D = 1.2345678901234567;
  // THIST[1] is the deck's THIST(2), which in the example stands on a line with other history
  // values.
  values.THIST[1] = 17.5;
  values.CM0 = 0.25;
  const std::vector<std::string> names = {"D", "THIST(2)", "CM0"};
  // An empty optional means nothing was replaced, as the next test shows.
  const auto replaced = replace_deck_values(text, values, names);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(std::get<TransportInput>(read_input_deck(*replaced)), values);
  // Only the three values changed; the remarks keep their columns.
  std::string expected = text;
  // swap edits the first occurrence only; an ASSERT inside the lambda returns from the lambda, but
  // the test still fails.
  auto swap = [&expected](const std::string& from, const std::string& to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  swap("1.0        D ", "1.2345678901234567 D ");
  swap("0.0 1.0    20.0 0.0", "0.0 1.0    17.5 0.0");
  swap("0.0        CM0", "0.25       CM0");
  EXPECT_EQ(*replaced, expected);
}

// FM written as a null value "," and FIM as a repeat "1*0.40" read as numbers but are not plain
// ones. Replacing either is refused, and the whole call gives an empty optional.
TEST(DeckWriter, ValuesThatAreNotPlainNumbersAreNotReplaced) {
  const std::string text =
      testing::read_file(std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp");
  TransportInput values = std::get<TransportInput>(read_input_deck(text));
  // The new values differ from the deck's, so each name needs a replacement.
  values.FM = 0.5;
  values.FIM = 0.5;
  for (const auto& [from, to] : {std::pair{"0.40       FM ", ",          FM "},
                                 std::pair{"0.40       FIM ", "1*0.40     FIM "}}) {
    std::string changed = text;
    changed.replace(changed.find(from), std::string(from).size(), to);
    const std::vector<std::string> names = {"FM", "FIM"};
    EXPECT_FALSE(replace_deck_values(changed, values, names).has_value()) << to;
  }
}

}  // namespace
}  // namespace tavo
