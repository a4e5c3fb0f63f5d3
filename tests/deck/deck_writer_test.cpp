#include "deck/deck_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <variant>

#include "deck/input_deck.h"
#include "deck/value_reader.h"

namespace tavo {
namespace {

double read_number(const std::string& text) {
  DeckCursor cursor{text};
  double value = 0;
  const std::array<Item, 1> item = {&value};
  EXPECT_FALSE(read_entry(cursor, item)) << text;
  return value;
}

std::uint64_t bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(DeckNumberText, ShortestFormWhereItReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.4, "0.4"}, {1e-5, "1e-05"}, {-2.5, "-2.5"},    {0.0, "0"},
      {-0.0, "-0"}, {30, "30"},      {1e300, "1e+300"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(deck_number_text(c.value), c.text) << c.text;
}

TEST(DeckNumberText, TypedValuesReadBackBitForBit) {
  // Decimals of up to 15 significant digits, as a person or a program printing them writes them.
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<std::int64_t> mantissa(100000000000000, 999999999999999);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (int i = 0; i < 20000; ++i) {
    const std::string typed =
        std::to_string(mantissa(random)) + "e" + std::to_string(exponent(random));
    const double value = std::strtod(typed.c_str(), nullptr);
    const std::optional<std::string> text = deck_number_text(value);
    ASSERT_TRUE(text) << typed;
    ASSERT_EQ(bits(read_number(*text)), bits(value)) << typed << " written as " << *text;
  }
}

TEST(DeckNumberText, EveryFiniteDoubleReadsBackToItselfOrANeighbour) {
  // Random bit patterns cover every binade, subnormals included. The reader rounds its mantissa
  // as it grows and scales in extended precision; about 3 doubles in 1000 are the reading of no
  // decimal, and those must come back one unit in the last place away, no further.
  std::mt19937_64 random(20261213);
  int values = 0;
  int neighbours = 0;
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    ++values;
    const std::optional<std::string> text = deck_number_text(value);
    ASSERT_TRUE(text) << value;
    const double read = read_number(*text);
    if (bits(read) == bits(value)) continue;
    ++neighbours;
    ASSERT_TRUE(read == std::nextafter(value, HUGE_VAL) || read == std::nextafter(value, -HUGE_VAL))
        << *text;
  }
  EXPECT_LT(neighbours, values / 200);
  for (const double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(), 0.1, 1.0 / 3.0}) {
    const std::optional<std::string> text = deck_number_text(value);
    ASSERT_TRUE(text) << value;
    EXPECT_EQ(bits(read_number(*text)), bits(value)) << *text;
  }
}

TEST(DeckNumberText, NothingForValuesThatAreNotFinite) {
  EXPECT_FALSE(deck_number_text(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(deck_number_text(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(deck_number_text(-std::numeric_limits<double>::infinity()));
}

TransportInput read_deck_text(const std::string& text) {
  auto parsed = read_input_deck(text);
  if (const auto* error = std::get_if<ReadError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << describe(*error);
    return {};
  }
  return std::get<TransportInput>(parsed);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteInputDeck, EveryTestDeckReadsBackToTheSameRecord) {
  int decks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAVO_TEST_DATA)) {
    if (entry.path().extension() != ".inp") continue;
    ++decks;
    const TransportInput input = read_deck_text(file_text(entry.path()));
    const std::string written = write_input_deck(input);
    EXPECT_EQ(read_deck_text(written), input) << entry.path();
    EXPECT_EQ(write_input_deck(read_deck_text(written)), written) << entry.path();
  }
  EXPECT_GT(decks, 0);
}

// A record with every list, awkward values and the counts that carry no list.
TransportInput awkward_record() {
  TransportInput in;
  in.TITLE = "  leading blanks, a comma, a slash / and 1.5 numbers";
  in.TITLE.resize(kTitleWidth, ' ');
  in.RHOb = 0.1 + 0.2, in.THETA = 1.0 / 3.0, in.D = -0.0, in.ALFA = 5e-324, in.km2 = 1e300;
  in.INFLOW_TYPE = 3, in.NHIST = 3, in.THIST = {0, 2.5, 1e-7}, in.CHIST = {1, -0.25, 0};
  in.OUTFLOW_TYPE = 2, in.L = 30, in.CL = 2.0 / 7.0;
  in.NPROF = 2, in.X0 = -1, in.XMAX = 30, in.DX = 0.1, in.TPROF = {50, 0.7};
  in.NBTC = -4;
  return in;
}

TEST(WriteInputDeck, AwkwardValuesAndEmptyListsReadBack) {
  TransportInput in = awkward_record();
  EXPECT_EQ(read_deck_text(write_input_deck(in)), in);

  in.NHIST = 0, in.THIST.clear(), in.CHIST.clear();                    // the pair line stays, empty
  in.NPROF = -1, in.TPROF.clear(), in.X0 = 0, in.XMAX = 0, in.DX = 0;  // not in the deck
  in.NBTC = 1, in.T0 = 0, in.TMAX = 400, in.DT = 5, in.XBTC = {30};
  in.TITLE = std::string(kTitleWidth, ' ');
  EXPECT_EQ(read_deck_text(write_input_deck(in)), in);
}

TEST(WriteInputDeck, NamesTheValuesNoDecimalReadsBackTo) {
  TransportInput in = awkward_record();
  std::vector<std::string> moved;
  write_input_deck(in, &moved);
  EXPECT_TRUE(moved.empty());
  // Between the readings of two neighbouring decimals, whatever their length.
  in.KM = 1.9427717820095542e-221;
  in.CHIST[1] = -in.KM;
  const TransportInput read = read_deck_text(write_input_deck(in, &moved));
  EXPECT_EQ(moved, (std::vector<std::string>{"KM", "CHIST(2)"}));
  EXPECT_NE(read.KM, in.KM);
  EXPECT_EQ(read.CHIST[1], -read.KM);
}

TEST(WriteInputDeck, RefusesWhatTheTextCannotHoldNamingTheValue) {
  const struct {
    void (*change)(TransportInput&);
    const char* message;
  } cases[] = {
      {[](TransportInput& in) { in.D = std::numeric_limits<double>::quiet_NaN(); },
       "D is nan: a deck holds only finite numbers"},
      {[](TransportInput& in) { in.THIST[1] = std::numeric_limits<double>::infinity(); },
       "THIST(2) is inf: a deck holds only finite numbers"},
      {[](TransportInput& in) { in.TPROF.push_back(1); }, "NPROF is 2 but TPROF holds 3 values"},
      {[](TransportInput& in) { in.CHIST.pop_back(); }, "NHIST is 3 but CHIST holds 2 values"},
      {[](TransportInput& in) { in.TITLE[3] = '\n'; },
       "TITLE holds a line break: a deck title is one line"},
  };
  for (const auto& c : cases) {
    TransportInput in = awkward_record();
    c.change(in);
    try {
      write_input_deck(in);
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const DeckWriteError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace tavo
