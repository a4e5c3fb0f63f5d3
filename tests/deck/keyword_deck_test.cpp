/*
 * Tests the keyword deck: read_keyword_deck turns TOML tables into the TransportInput a classic
 * deck gives, filling DeckLines with each key's line. write_keyword_deck writes a record back, and
 * deck_kind tells the two kinds apart. Most cases are kDeck edited one line at a time by edited,
 * so each expected error line is counted from kDeck's own layout. Each addition (inflow
 * conditions, production, chain members, SOLUTE, initial profiles, layers) is read, compared with
 * the record without it, written back and read again. Each is also tried with faulty values whose
 * messages and lines must match exactly.
 */
#include "deck/keyword_deck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>

#include "deck/deck_writer.h"
#include "deck/input_deck.h"
#include "solve/deck_checks.h"

namespace tavo {
namespace {

// Reads the whole file in binary mode, so CR line ends reach the reader as they stand in the file.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Unlike the classic read_ok, this prints the deck text with the error; lines, when given, is
// filled with each key's line.
TransportInput read_ok(const std::string& text, DeckLines* lines = nullptr) {
  auto result = read_keyword_deck(text, lines);
  if (const ReadError* error = std::get_if<ReadError>(&result)) {
    ADD_FAILURE() << "line " << error->line << ": " << describe(*error) << "\n" << text;
    return {};
  }
  return std::get<TransportInput>(result);
}

// A keyword deck with every table: the test corpus's finite_flux deck.
const std::string kDeck = R"(# a keyword deck
TITLE = "Full model, finite column"

[transport]
RHOb = 1.5
THETA = 0.4
Q = 0.8
D = 2
PHI = 0.7
f = 0.6
ALFA = 0.3
FM = 0.5
FIM = 0.4
KM = 0.9
KIM = 1.2
km2 = 0.25
kim2 = 0.15
LM = 0.01
LM1 = 0.02
LM2 = 0.03
LIM = 0.04
LIM1 = 0.05
LIM2 = 0.06

[inflow]
INFLOW_TYPE = 3
THIST = [0, 10]
CHIST = [1, 0]

[outflow]
OUTFLOW_TYPE = 2
L = 3
CL = 0.5

[initial]
CM0 = 0.1
CIM0 = 0.2
SM20 = 0.3
SIM20 = 0.4

[profiles]
X0 = 0
XMAX = 3
DX = 0.5
TPROF = [2, 5]

[breakthrough]
T0 = 0
TMAX = 10
DT = 2
XBTC = [1, 3]
)";

// kDeck's layout: "# a keyword deck" on 1, TITLE 2, [transport] 4 with RHOb to LIM2 on 5 to 23,
// [inflow] 25 with its keys on 26 to 28, [outflow] 30 with 31 to 33, [initial] 35 with CM0 to
// SIM20 on 36 to 39, [profiles] 41 with 42 to 45, and [breakthrough] 47 with 48 to 51. The classic
// finite_flux deck gives the same record apart from the title.
TEST(KeywordDeck, ReadsTheRecordTheClassicDeckGives) {
  DeckLines lines;
  const TransportInput keyword = read_ok(kDeck, &lines);
  const auto classic =
      read_input_deck(file_text(std::filesystem::path(TAVO_TEST_DATA) / "finite_flux.inp"));
  TransportInput expected = std::get<TransportInput>(classic);
  expected.TITLE = keyword.TITLE;
  EXPECT_EQ(keyword, expected);
  EXPECT_EQ(lines.THETA, 6);
  EXPECT_EQ(lines.THIST, (std::vector<int>{27, 27}));
  // NHIST is taken from THIST's length and notes THIST's line.
  EXPECT_EQ(lines.NHIST, 27);  // a count stands where its list does
  EXPECT_EQ(lines.XBTC, (std::vector<int>{51, 51}));
}

// Every deck of the corpus goes to a keyword deck and back bit for bit; the classic deck written
// from it is the one written from the classic deck.
TEST(KeywordDeck, ClassicDecksRoundTripExactly) {
  std::vector<std::filesystem::path> decks;
  // Every .inp file of the test data directory; more than five must exist.
  for (const auto& entry : std::filesystem::directory_iterator(TAVO_TEST_DATA)) {
    if (entry.path().extension() == ".inp") decks.push_back(entry.path());
  }
  TransportInput odd;  // negative counts, awkward doubles and a title with quotes
  // The quotes, backslash and tab must be escaped in a TOML string; padding to kTitleWidth with
  // blanks gives the title a classic read would give.
  odd.TITLE = "\"quoted\" \\ tab\there";
  odd.TITLE.resize(kTitleWidth, ' ');
  // Counts no list can show: negative NHIST and NPROF with empty lists. T0 is the smallest
  // subnormal double, THETA needs 17 digits, and -0.0 checks the sign.
  odd.NHIST = -2, odd.NPROF = -1, odd.NBTC = 1, odd.XBTC = {0.1}, odd.T0 = 5e-324;
  odd.D = 1e300, odd.Q = -0.0, odd.THETA = 0.30000000000000004, odd.L = 1e21;
  ASSERT_GT(decks.size(), 5u);
  for (const auto& path : decks) {
    SCOPED_TRACE(path.string());
    const auto classic = read_input_deck(file_text(path));
    const TransportInput& in = std::get<TransportInput>(classic);
    EXPECT_EQ(deck_kind(file_text(path)), DeckKind::classic);
    // write_keyword_deck returns an optional; every corpus deck is expected to give text.
    const std::string keyword = *write_keyword_deck(in);
    EXPECT_EQ(deck_kind(keyword), DeckKind::keyword);
    EXPECT_EQ(read_ok(keyword), in);
    // The classic deck written from the keyword read must equal the one written from the classic
    // read.
    EXPECT_EQ(write_input_deck(read_ok(keyword)), write_input_deck(in));
  }
  const std::string keyword = *write_keyword_deck(odd);
  EXPECT_EQ(read_ok(keyword), odd) << keyword;
  EXPECT_EQ(write_input_deck(read_ok(keyword)), write_input_deck(odd));
}

// The cases expect a keyword deck only when the first line is a comment or a table header and what
// follows is not a number, a comma (null value) or a slash. Anything else counts as classic, empty
// text included.
TEST(KeywordDeck, KindIsToldByWhatAClassicDeckCannotHold) {
  const struct {
    const char* text;
    DeckKind kind;
  } cases[] = {
      {"# title\n[transport]\n", DeckKind::keyword},
      {"[transport]\r\nRHOb = 1\r\n", DeckKind::keyword},
      {"#\n\n  # a comment\nTITLE = \"x\"\n", DeckKind::keyword},
      // Every classic deck that reads has a number or a null value after its title.
      {"# title\n1.5 RHOb\n", DeckKind::classic},
      {"[run 4]\n  -1.5\n", DeckKind::classic},
      {"#\n,\n", DeckKind::classic},
      {"#\n/\n", DeckKind::classic},
      {"#\n.5\n", DeckKind::classic},
      // A title that is not a comment or a table header keeps a broken classic deck classic.
      {"title\n[transport]\n", DeckKind::classic},
      {"TITLE = \"x\"\n[transport]\n", DeckKind::classic},
      {"# only a title", DeckKind::classic},
      {"", DeckKind::classic},
  };
  for (const auto& c : cases) EXPECT_EQ(deck_kind(c.text), c.kind) << c.text;
}

// `deck` with the line that begins with `from` replaced by `to` (removed when empty).
std::string edited(std::string deck, const std::string& from, const std::string& to) {
  const std::size_t at = deck.find("\n" + from) + 1;
  const std::size_t end = deck.find('\n', at);
  deck.replace(at, end - at + (to.empty() ? 1 : 0), to);
  return deck;
}

TEST(KeywordDeck, EachProblemIsNamedWithItsKeyAndLine) {
  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {edited(kDeck, "THETA", "THETAX = 0.4"), 6, "unknown key \"transport.THETAX\""},
      {edited(kDeck, "THETA", "THETA = \"0.4\""), 6,
       "transport.THETA must be a number, not a string"},
      {edited(kDeck, "INFLOW_TYPE", "INFLOW_TYPE = 3.0"), 26,
       "inflow.INFLOW_TYPE must be a whole number, not a floating-point number"},
      {edited(kDeck, "INFLOW_TYPE", "INFLOW_TYPE = 3000000000"), 26,
       "inflow.INFLOW_TYPE = 3000000000 does not fit a 32-bit integer"},
      {edited(kDeck, "CL", "CL = 0.5\nTHETA = 0.4"), 34,
       "\"outflow.THETA\" is not a key of [outflow]: THETA belongs in [transport]"},
      {edited(kDeck, "THETA", ""), 4, "missing key transport.THETA"},
      {edited(kDeck, "CHIST", "CHIST = [1, 0, 2]"), 28,
       "inflow.CHIST holds 3 values but inflow.THIST holds 2: they pair up value by value"},
      {edited(kDeck, "CHIST", "CHIST = [1, \"x\"]"), 28,
       "inflow.CHIST(2) must be a number, not a string"},
      {edited(kDeck, "TPROF", "TPROF = 2"), 45,
       "profiles.TPROF must be an array of numbers, not an integer"},
      {edited(kDeck, "DX", ""), 41, "missing key profiles.DX"},
      {edited(kDeck, "XBTC", "NBTC = 3"), 51,
       "breakthrough.NBTC = 3 but breakthrough.XBTC holds 0 values"},
      {edited(kDeck, "TITLE", "TITLE = \"" + std::string(71, 'x') + "\""), 2,
       "TITLE holds 71 bytes, more than the 70 a title may hold"},
      {edited(kDeck, "TITLE", "TITEL = \"x\""), 2, "unknown key \"TITEL\""},
      {edited(kDeck, "TITLE", "THETA = 0.4"), 2, "\"THETA\" belongs in [transport]"},
      {edited(kDeck, "Q =", "Q = 0.8 0.9"), 7, ""},  // the TOML parser's own words
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    // The TOML parser's own problem is checked only for its line, since its wording is the
    // parser's.
    if (!c.problem.empty()) {
      EXPECT_EQ(describe(*error), c.problem);
    }
  }
}

// The checks run on a keyword deck name the key's line with the classic deck's words.
TEST(KeywordDeck, ChecksNameTheKeysLine) {
  DeckLines lines;
  // THETA 1.4 reads, but check_deck finds it; the finding takes its line, 6, from DeckLines.
  const TransportInput in = read_ok(edited(kDeck, "THETA", "THETA = 1.4"), &lines);
  const std::vector<DeckFinding> findings = check_deck(in, lines);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].line, 6);
  EXPECT_EQ(findings[0].message, "THETA = 1.4 is not a water content (expected 0 < THETA <= 1)");
}

TEST(KeywordDeck, OutputTablesMayBeLeftOut) {
  // Cutting kDeck right before [profiles] leaves no output tables, and both counts read as zero.
  std::string deck = kDeck.substr(0, kDeck.find("[profiles]"));
  const TransportInput in = read_ok(deck);
  EXPECT_EQ(in.NPROF, 0);
  EXPECT_EQ(in.NBTC, 0);
  // "[initials]" is an unknown top-level key and is named as such.
  EXPECT_EQ(
      describe(std::get<ReadError>(read_keyword_deck(edited(deck, "[initial]", "[initials]")))),
      "unknown key \"initials\"");
}

// The inflow conditions beyond the histogram, after the deck's last line (51).
const std::string kConditions = kDeck + R"(
[[inflow.dirac]]
mass = 2.0
time = 1

[[inflow.exponential]]
Ca = 0
Cb = 1
lambda = 0.1
start = 0
end = 50

[[inflow.exponential]]
Ca = -0.5
Cb = 0.5
lambda = 0
start = 3

[inflow.linear]
times = [0, 1, 3]
values = [0, 2, 0]
)";

TEST(KeywordDeck, InflowConditionsReadAndRoundTrip) {
  DeckLines lines;
  const TransportInput in = read_ok(kConditions, &lines);
  const InflowConditions& c = in.inflow_conditions;
  ASSERT_EQ(c.dirac.size(), 1u);
  EXPECT_EQ(c.dirac[0], (DiracInput{2.0, 1.0}));
  ASSERT_EQ(c.exponential.size(), 2u);
  EXPECT_EQ(c.exponential[0], (ExponentialInput{0.0, 1.0, 0.1, 0.0, 50.0}));
  EXPECT_EQ(c.exponential[1].end, std::numeric_limits<double>::infinity());
  EXPECT_EQ(c.linear, (LinearSeries{{0, 1, 3}, {0, 2, 0}}));
  EXPECT_EQ(lines.inflow_conditions, 53);
  const std::string written = *write_keyword_deck(in);
  EXPECT_EQ(read_ok(written), in) << written;
  // Writing what was read from the writer's own text gives the same text again.
  EXPECT_EQ(*write_keyword_deck(read_ok(written)), written);
  EXPECT_TRUE(read_ok(kDeck).inflow_conditions.empty());
}

// In kConditions, [[inflow.dirac]] is on 53 with mass 54 and time 55, the exponentials are on 57
// and 64 (the first's lambda 60 and end 62), and [inflow.linear] is on 70 with times 71 and values
// 72. A missing key names its table's header, here 53; list values are named from 1, so times(3)
// is the third.
TEST(KeywordDeck, InflowConditionProblemsAreNamedWithTheirKeyAndLine) {
  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {edited(kConditions, "mass", "mass = -2.0"), 54,
       "inflow.dirac.mass = -2.0 must not be negative"},
      {edited(kConditions, "mass", "mass = \"2\""), 54,
       "inflow.dirac.mass must be a number, not a string"},
      {edited(kConditions, "mass", "weight = 2.0"), 54, "unknown key \"inflow.dirac.weight\""},
      {edited(kConditions, "time", ""), 53, "missing key inflow.dirac.time"},
      {edited(kConditions, "time", "time = nan"), 55,
       "inflow.dirac.time = nan must be a finite number"},
      {edited(kConditions, "[[inflow.dirac]]", "[inflow.dirac]"), 53,
       "inflow.dirac must be an array of tables ([[inflow.dirac]]), not a table"},
      {edited(kConditions, "lambda = 0.1", "lambda = -0.1"), 60,
       "inflow.exponential.lambda = -0.1 must not be negative"},
      {edited(kConditions, "end", "end = 0"), 62,
       "inflow.exponential.end = 0.0 must be later than its start (0.0)"},
      {edited(kConditions, "times", "times = [0, 3, 1]"), 71,
       "inflow.linear.times(3) = 1.0 must be later than the time before it (3.0)"},
      {edited(kConditions, "times", "times = [0, -1, 3]"), 71,
       "inflow.linear.times(2) = -1.0 must not be negative"},
      {edited(kConditions, "values", "values = [0, 2]"), 72,
       "inflow.linear.values holds 2 values but inflow.linear.times holds 3: they pair up value "
       "by value"},
      {edited(kConditions, "values", "slopes = [0, 2, 0]"), 72,
       "unknown key \"inflow.linear.slopes\""},
      {edited(kConditions, "[inflow.linear]", "[inflow.steps]"), 70,
       "unknown key \"inflow.steps\""},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

// kDeck with production in the mobile water and on the immobile rate-limited sites: [production]
// on line 41, GM on 42, GIM2 on 43.
const std::string kProducing =
    edited(kDeck, "SIM20", "SIM20 = 0.4\n\n[production]\nGM = 0.07\nGIM2 = 0.019");

TEST(KeywordDeck, ProductionRatesReadWithTheirLinesAndWriteBack) {
  DeckLines lines;
  const TransportInput in = read_ok(kProducing, &lines);
  EXPECT_EQ(in.sources, (SourceConditions{0.07, 0, 0, 0, 0, 0.019}));
  EXPECT_EQ(lines.sources, (SourceLines{42, 0, 0, 0, 0, 43}));
  // Everything else as without production.
  TransportInput without = in;
  without.sources = {};
  EXPECT_EQ(without, read_ok(kDeck));

  const std::optional<std::string> text = write_keyword_deck(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), in);
  // The written table carries a remark after GM; the exact text is checked.
  EXPECT_NE(text->find("\n[production]\nGM = 0.07  # production rate, mobile water\n"),
            std::string::npos)
      << *text;
  // A record without rates writes no [production] table.
  EXPECT_EQ(write_keyword_deck(without)->find("production"), std::string::npos);
}

TEST(KeywordDeck, ProductionProblemsAreNamedWithTheirKeyAndLine) {
  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {edited(kProducing, "GM", "GX = 0.07"), 42, "unknown key \"production.GX\""},
      {edited(kProducing, "GM", "GM = \"fast\""), 42,
       "production.GM must be a number, not a string"},
      {edited(kProducing, "GM", "GM = [0.07]"), 42, "production.GM must be a number, not an array"},
      {edited(kDeck, "SIM20", "SIM20 = 0.4\nGM = 0.1"), 40,
       "\"initial.GM\" is not a key of [initial]: GM belongs in [production]"},
      {edited(kDeck, "TITLE", "TITLE = \"x\"\nGIM = 0.1"), 3, "\"GIM\" belongs in [production]"},
      {edited(kDeck, "TITLE", "TITLE = \"x\"\nproduction = 0.1"), 3,
       "production must be a table ([production]), not a floating-point number"},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

// A negative rate (consumption) has no solution: refused, at the rate's line.
TEST(KeywordDeck, NegativeProductionIsRefused) {
  DeckLines lines;
  const TransportInput in = read_ok(edited(kProducing, "GIM2", "GIM2 = -0.019"), &lines);
  const std::optional<DeckFinding> refusal = find_refusal(in, lines);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->line, 43);
  EXPECT_EQ(refusal->message,
            "GIM2 = -0.019 is a consumption rate, not a production rate (expected GIM2 >= 0)");
}

// kDeck as the first member of a chain of three: [[member]] tables on lines 53 and 66.
const std::string kChain = kDeck + R"(
[[member]]
name = "ammonium"
KM = 0.4
KIM = 0.7
FM = 0.3
FIM = 0.6
km2 = 0.5
kim2 = 0.35
LM = 0.07
yield = 0.8
CHIST = [0.2, 0]
CM0 = 0.05

[[member]]
name = "nitrate"
parent = "ammonium"
KM = 0
KIM = 0
FM = 1
FIM = 1
km2 = 0
kim2 = 0
)";

// In kChain, the first [[member]] is on 53 with name 54 and KM 55 through yield 62, CHIST 63 and
// CM0 64; the second is on 66 with name 67 and parent 68.
TEST(KeywordDeck, ChainMembersReadWithTheirLinesAndWriteBack) {
  DeckLines lines;
  const TransportInput in = read_ok(kChain, &lines);
  ASSERT_EQ(in.members.size(), 2u);
  const ChainMember& first = in.members[0];
  EXPECT_EQ(first.name, "ammonium");
  EXPECT_EQ(first.KM, 0.4);
  EXPECT_EQ(first.LM, 0.07);
  // LIM2 is not given for this member and reads as 0.
  EXPECT_EQ(first.LIM2, 0.0);
  EXPECT_EQ(first.yield, 0.8);
  EXPECT_EQ(first.CHIST, (std::vector<double>{0.2, 0}));
  EXPECT_EQ(first.CM0, 0.05);
  EXPECT_EQ(in.members[1].yield, 1.0);  // by default
  EXPECT_TRUE(in.members[1].CHIST.empty());
  ASSERT_EQ(lines.members.size(), 2u);
  EXPECT_EQ(lines.members[0].header, 53);
  EXPECT_EQ(lines.members[0].yield, 62);
  EXPECT_EQ(lines.members[1].header, 66);
  // Everything else as without the chain.
  TransportInput without = in;
  without.members.clear();
  EXPECT_EQ(without, read_ok(kDeck));

  const std::optional<std::string> text = write_keyword_deck(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), in) << *text;
  // A record without members writes no [[member]] table.
  EXPECT_EQ(write_keyword_deck(without)->find("member"), std::string::npos);
}

TEST(KeywordDeck, ChainProblemsAreNamedWithTheirKeyAndLine) {
  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {edited(kChain, "yield", "yield = -0.8"), 62,
       "member[1].yield = -0.8 must be a finite number, not negative: the mass formed per mass "
       "decayed"},
      {edited(kChain, "parent", "parent = \"nitrate\""), 68,
       "member[2].parent = \"nitrate\" names the member itself: a chain cannot feed itself"},
      {edited(kChain, "parent", "parent = \"1\""), 68,
       "member[2].parent = \"1\" is not the member just before it: a chain here is linear, each "
       "member formed from the one before it"},
      {edited(kChain, "parent", "parent = \"urea\""), 68,
       "member[2].parent = \"urea\" names no member before it"},
      {kDeck + "\n[[member]]\n", 53,
       "member[1] holds no values: a member needs at least its sorption values KM, KIM, FM, FIM, "
       "km2 and kim2"},
      {edited(kChain, "kim2 = 0.35", ""), 53, "missing key member[1].kim2"},
      {edited(kChain, "CHIST = [0.2", "CHIST = [0.2]"), 63,
       "member[1].CHIST holds 1 values but inflow.THIST holds 2: they pair up value by value"},
      {edited(kChain, "yield", "half_life = 3"), 62, "unknown key \"member[1].half_life\""},
      {edited(kChain, "LM = 0.07", "LM = -0.07"), 61,
       "member[1].LM = -0.07 must be a finite number, not negative"},
      {edited(kChain, "FM = 0.3", "FM = 1.3"), 57,
       "member[1].FM = 1.3 is a fraction of the sites: at most 1"},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

// A deck's SOLUTE line on line 3, after its title (the tables one line further down).
std::string with_solute(const std::string& deck, const std::string& line) {
  // Replaces the TITLE line with itself plus line, so line lands on 3 and every later line of the
  // deck moves down one.
  return edited(deck, "TITLE", "TITLE = \"Full model, finite column\"\n" + line);
}

// SOLUTE names the deck's own solute, the chain's first member: a member's parent may name it,
// it writes back, and a deck without it is the same deck with the first member called "1".
TEST(KeywordDeck, SoluteNamesTheChainsFirstMember) {
  DeckLines lines;
  // The ammonium member gets parent "urea" on a new line after its CHIST, naming the deck's own
  // solute.
  const std::string deck = edited(with_solute(kChain, "SOLUTE = \"urea\""), "CHIST = [0.2",
                                  "CHIST = [0.2, 0]\nparent = \"urea\"");
  const TransportInput in = read_ok(deck, &lines);
  EXPECT_EQ(in.solute, "urea");
  EXPECT_EQ(lines.solute, 3);
  TransportInput unnamed = in;
  // Clearing only solute makes the record equal kChain's, so a parent naming SOLUTE reads like a
  // member with no parent line.
  unnamed.solute.clear();
  EXPECT_EQ(unnamed, read_ok(kChain));
  const std::optional<std::string> text = write_keyword_deck(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), in) << *text;

  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {with_solute(kDeck, "SOLUTE = \"urea\""), 3,
       "SOLUTE names the deck's solute as the first member of a decay chain, but the deck has no "
       "[[member]] tables"},
      {with_solute(kChain, "SOLUTE = 3"), 3, "SOLUTE must be a string, not an integer"},
      {with_solute(kChain, "SOLUTE = \"\""), 3, "SOLUTE must name the deck's solute, not be empty"},
      {with_solute(kChain, "SOLUTE = \"nitrate\""), 68,
       "member[2].name = \"nitrate\" is SOLUTE, the deck's own solute: each member has a name of "
       "its own"},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

// kDeck whose mobile water (line 36) and immobile rate-limited sites (line 39) start with
// exponential profiles, the latter without a uniform part.
const std::string kProfiled =
    edited(edited(kDeck, "CM0", "CM0 = { Ca = 0.1, Cb = 1.5, lambda = 0.25 }"), "SIM20",
           "SIM20 = { Cb = 0.5, lambda = 0 }");

// An inline table gives a profile: Cb and lambda go to in.profiles (CM0, CIM0, SM20 and SIM20 in
// turn, as the values show), and Ca becomes the uniform value. SIM20 without Ca gets 0.
// lines.profiles notes the first profile's line, 36.
TEST(KeywordDeck, InitialProfilesReadWithTheirLineAndWriteBack) {
  DeckLines lines;
  const TransportInput in = read_ok(kProfiled, &lines);
  EXPECT_EQ(in.profiles, (InitialProfiles{{1.5, 0.25}, {}, {}, {0.5, 0.0}}));
  EXPECT_EQ(in.CM0, 0.1);
  EXPECT_EQ(in.SIM20, 0.0);
  EXPECT_EQ(lines.profiles, 36);
  EXPECT_EQ(lines.SIM20, 39);
  // Everything else as without profiles.
  TransportInput without = in;
  without.profiles = {};
  // SIM20 read as 0 from its profile, so kDeck's 0.4 is restored for the comparison; CM0's Ca
  // already equals kDeck's 0.1.
  without.SIM20 = 0.4;
  EXPECT_EQ(without, read_ok(kDeck));

  const std::optional<std::string> text = write_keyword_deck(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), in);
  EXPECT_NE(text->find("\nCM0 = { Ca = 0.1, Cb = 1.5, lambda = 0.25 }"), std::string::npos)
      << *text;
  // Without profiles, no lambda is written.
  EXPECT_EQ(write_keyword_deck(without)->find("lambda"), std::string::npos);
}

TEST(KeywordDeck, InitialProfileProblemsAreNamedWithTheirKeyAndLine) {
  const struct {
    std::string to;
    std::string problem;
  } cases[] = {
      {"CM0 = { Cb = 1.0, lambda = 0.2, mu = 1 }",
       "unknown key \"initial.CM0.mu\" (an initial profile has Ca, Cb and lambda, or only its "
       "layers)"},
      {"CM0 = { Cb = \"high\", lambda = 0.2 }", "initial.CM0.Cb must be a number, not a string"},
      {"CM0 = { Cb = 1.0, lambda = -0.2 }", "initial.CM0.lambda = -0.2 is negative"},
      {"CM0 = { Cb = -1.0, lambda = 0.2 }", "initial.CM0.Cb = -1.0 is negative"},
      {"CM0 = { Cb = 1.0 }", "missing key initial.CM0.lambda"},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(edited(kDeck, "CM0", c.to));
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, 36) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

// kDeck whose mobile water (line 36) starts in three layers, the last down to the bottom, with
// production in two layers ([[production.layer]] on lines 41 and 47).
const std::string kLayered = edited(
    edited(kDeck, "CM0", "CM0 = { layers = [[0, 1, 0.5], [1.0, 2.5, 1.5], [2.5, inf, 0.0]] }"),
    "SIM20",
    "SIM20 = 0.4\n\n[[production.layer]]\ntop = 0\nbottom = 1.5\nGM = 0.07\nGIM2 = 0.01\n\n"
    "[[production.layer]]\ntop = 1.5\nbottom = 3\nGM1 = 0.02");

TEST(KeywordDeck, LayersReadWithTheirLinesAndWriteBack) {
  DeckLines lines;
  const TransportInput in = read_ok(kLayered, &lines);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(in.layers.CM0, (std::vector<DepthLayer>{{0, 1, 0.5}, {1, 2.5, 1.5}, {2.5, kInf, 0}}));
  EXPECT_TRUE(in.layers.CIM0.empty());
  EXPECT_EQ(in.CM0, 0.5);  // the first layer's, for the report's initial concentrations
  EXPECT_EQ(lines.profiles, 36);
  EXPECT_EQ(in.production_layers, (std::vector<ProductionLayer>{{0, 1.5, {0.07, 0, 0, 0, 0, 0.01}},
                                                                {1.5, 3, {0, 0.02, 0, 0, 0, 0}}}));
  // Rates in layers leave the whole-column rates empty.
  EXPECT_FALSE(in.sources.any());
  // lines.production_layers notes the first layer table's line.
  EXPECT_EQ(lines.production_layers, 41);
  TransportInput without = in;
  without.layers = {};
  without.production_layers = {};
  // The layered CM0 is set back to kDeck's 0.1 for the comparison.
  without.CM0 = 0.1;
  EXPECT_EQ(without, read_ok(kDeck));

  const std::optional<std::string> text = write_keyword_deck(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), in);
  // Whole numbers are written with ".0", so 0 and 1 come back as 0.0 and 1.0.
  EXPECT_NE(text->find("\nCM0 = { layers = [[0.0, 1.0, 0.5], [1.0, 2.5, 1.5], [2.5, inf, 0.0]] }"),
            std::string::npos)
      << *text;
}

// Each problem of a layer list, at the line of the layer at fault.
TEST(KeywordDeck, LayerProblemsAreNamedWithTheirKeyAndLine) {
  // The cases expect layers that start at 0, each beginning where the one above ends with its top
  // above its bottom, and the last ending at the column's bottom. That bottom is L = 3 in kDeck,
  // or inf once OUTFLOW_TYPE 1 makes the column semi-infinite. A layer may not begin at or below
  // that bottom.
  const std::string semi_infinite = edited(kLayered, "OUTFLOW_TYPE", "OUTFLOW_TYPE = 1");
  const std::string cm0 = "CM0";
  const struct {
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 1, 0.5], [1.2, inf, 1.0]] }"), 36,
       "initial.CM0.layers(2) begins at 1.2, leaving a gap below 1 that no layer covers"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 1, 0.5], [0.5, inf, 1.0]] }"), 36,
       "initial.CM0.layers(2) begins at 0.5, inside the layer above it (which ends at 1)"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0.5, inf, 1.0]] }"), 36,
       "initial.CM0.layers(1) begins at 0.5, leaving a gap below 0 that no layer covers"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 1, 0.5], [1, 1, 1.0], [1, 3, 0]] }"), 36,
       "initial.CM0.layers(2) has its top at 1, not above its bottom at 1"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 2, 0.5]] }"), 36,
       "initial.CM0.layers(1) ends at 2, not at the bottom of the column (L = 3)"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 1, 0.5], [1, 4, 0.0]] }"), 36,
       "initial.CM0.layers(2) ends at 4, not at the bottom of the column (L = 3)"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, 3, 0.5], [3, inf, 0.0]] }"), 36,
       "initial.CM0.layers(2) begins at 3, at or below the bottom of the column (L = 3)"},
      {edited(semi_infinite, cm0, "CM0 = { layers = [[0, 3, 0.5]] }"), 36,
       "initial.CM0.layers(1) ends at 3, not at the bottom of the column (inf: the column is "
       "semi-infinite)"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, inf, -1]] }"), 36,
       "initial.CM0.layers(1) value = -1.0 is negative"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, inf, nan]] }"), 36,
       "initial.CM0.layers(1) value = nan must be a finite number"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, inf, \"high\"]] }"), 36,
       "initial.CM0.layers(1) value must be a number, not a string"},
      {edited(kDeck, cm0, "CM0 = { layers = [[0, inf]] }"), 36,
       "initial.CM0.layers(1) must be a layer [top, bottom, value], not an array of 2 values"},
      {edited(kDeck, cm0, "CM0 = { layers = 1.0 }"), 36,
       "initial.CM0.layers must be an array of layers [top, bottom, value], not a floating-point "
       "number"},
      {edited(kDeck, cm0, "CM0 = { layers = [] }"), 36, "initial.CM0.layers holds no layers"},
      {edited(kDeck, cm0, "CM0 = { Ca = 1.0, layers = [[0, inf, 1.0]] }"), 36,
       "unknown key \"initial.CM0.Ca\" (an initial value in layers has only its layers)"},
      {edited(kLayered, "GM", "GM = -0.07"), 44,
       "production.layer(1).GM = -0.07 is a consumption rate, not a production rate: rates are "
       "not negative"},
      {edited(kLayered, "GIM2", "GX = 0.01"), 45,
       "unknown key \"production.layer(1).GX\" (a layer has top, bottom and the rates GM, GM1, "
       "GM2, GIM, GIM1, GIM2)"},
      {edited(kLayered, "GIM2", "GIM2 = true"), 45,
       "production.layer(1).GIM2 must be a number, not a boolean"},
      {edited(kLayered, "top = 1.5", "top = 1.6"), 47,
       "production.layer(2) begins at 1.6, leaving a gap below 1.5 that no layer covers"},
      {edited(kLayered, "bottom = 3", "GM = 0"), 47, "missing key production.layer(2).bottom"},
      {edited(kLayered, "SIM20", "SIM20 = 0.4\n\n[production]\nGM = 0.1"), 44,
       "production: the rates are given either for the whole column or in layers "
       "([[production.layer]]), not both"},
  };
  for (const auto& c : cases) {
    const auto result = read_keyword_deck(c.text);
    const ReadError* error = std::get_if<ReadError>(&result);
    ASSERT_NE(error, nullptr) << c.problem;
    EXPECT_EQ(error->line, c.line) << c.problem;
    EXPECT_EQ(describe(*error), c.problem);
  }
}

}  // namespace
}  // namespace tavo
