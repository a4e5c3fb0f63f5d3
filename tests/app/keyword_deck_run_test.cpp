// Keyword decks through the program: converted from the classic decks of the corpus they run to
// the same report and data file, convert round-trips, and a bad keyword deck ends the run with one
// diagnostic, leaving earlier files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "app/program_runner.h"
#include "app/run_driver.h"
#include "deck/keyword_deck.h"
#include "output/report.h"
#include "solve/result_sweeps.h"

namespace tavo {
namespace {

using testing::read_file;
using testing::ScratchDir;

const std::filesystem::path kData = TAVO_TEST_DATA;

TEST(KeywordDeckRun, ConvertedDecksRunToTheSameFilesAndConvertBack) {
  for (const char* name : {"semi_infinite", "finite_flux", "fixed_outlet", "zero_flux"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const std::string stem = name;
    dir.write("classic.inp", read_file(kData / (stem + ".inp")));
    ASSERT_EQ(dir.run("", "convert classic.inp -o " + stem + ".toml").status, kExitSuccess);
    const auto run = dir.run("", "-q " + stem + ".toml");
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(dir.read(stem + ".out"), read_file(kData / (stem + ".out")));
    EXPECT_EQ(dir.read(stem + ".dat"), read_file(kData / (stem + ".dat")));
    // A classic deck tavo writes comes back byte for byte through a keyword deck.
    ASSERT_EQ(dir.run("", "convert " + stem + ".toml -o once.inp").status, kExitSuccess);
    ASSERT_EQ(dir.run("", "convert once.inp -o once.toml").status, kExitSuccess);
    ASSERT_EQ(dir.run("", "convert once.toml -o twice.inp").status, kExitSuccess);
    EXPECT_EQ(dir.read("twice.inp"), dir.read("once.inp"));
    EXPECT_EQ(dir.read("once.toml"), dir.read(stem + ".toml"));
  }
}

TEST(KeywordDeckRun, ABadKeyEndsTheRunAndLeavesEarlierFiles) {
  ScratchDir dir;
  dir.write("col.inp", read_file(kData / "semi_infinite.inp"));
  ASSERT_EQ(dir.run("", "convert col.inp").status, kExitSuccess);
  ASSERT_EQ(dir.run("", "-q col.toml").status, kExitSuccess);
  const std::string report = dir.read("col.out");
  std::string deck = dir.read("col.toml");
  deck.replace(deck.find("\nD = "), 5, "\nDD = ");
  dir.write("col.toml", deck);
  const auto run = dir.run("", "-q col.toml");
  EXPECT_EQ(run.status, kExitFileFailure);
  EXPECT_EQ(run.err, "tavo: col.toml, line 8: unknown key \"transport.DD\"\n");
  EXPECT_EQ(dir.read("col.out"), report);
  // Converting it fails alike, and the default target of a conversion is never replaced.
  EXPECT_EQ(dir.run("", "convert col.toml -o other.inp").err, run.err);
  EXPECT_EQ(dir.run("", "convert col.inp").err,
            "tavo: col.toml: exists already: name the file to write with -o\n");
}

// A deck with a pulse, an exponential input and a linear series beside its histogram: the report
// states them in a section of its own (golden files, checked by hand and against the accurate
// method), a mistake in them ends the run as any other, and the deck has no classic form.
TEST(KeywordDeckRun, InflowConditionsRunToTheirFilesAndStayKeywordDecks) {
  ScratchDir dir;
  const std::string deck = read_file(kData / "inflow_conditions.toml");
  dir.write("col.toml", deck);
  const auto run = dir.run("", "-q col.toml");
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "inflow_conditions.out"));
  EXPECT_EQ(dir.read("col.dat"), read_file(kData / "inflow_conditions.dat"));

  const auto convert = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(convert.status, kExitFileFailure);
  EXPECT_EQ(convert.err,
            "tavo: col.toml, line 30: holds inflow conditions a classic deck cannot hold (pulses, "
            "exponential or linear inflow); it stays a keyword deck\n");

  std::string bad = deck;
  bad.replace(bad.find("mass = 0.4"), 10, "mass = -0.4");
  dir.write("col.toml", bad);
  const auto refused = dir.run("", "-q col.toml");
  EXPECT_EQ(refused.status, kExitFileFailure);
  EXPECT_EQ(refused.err,
            "tavo: col.toml, line 31: inflow.dirac.mass = -0.4 must not be negative\n");
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "inflow_conditions.out"));
}

// A keyword deck with production in every phase runs to its report (the classic layout with a
// section of the rates after the initial values) and data file, reviewed once and kept whole. It
// has no classic form, and a negative rate ends the run at its line with the earlier files kept.
TEST(KeywordDeckRun, ProductionRunsToItsFilesAndHasNoClassicForm) {
  ScratchDir dir;
  dir.write("col.toml", read_file(kData / "production.toml"));
  const auto run = dir.run("", "-q col.toml");
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "production.out"));
  EXPECT_EQ(dir.read("col.dat"), read_file(kData / "production.dat"));

  const auto convert = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(convert.status, kExitFileFailure);
  EXPECT_EQ(convert.err,
            "tavo: col.toml, line 54: holds zero-order production (production.GM), which a "
            "classic deck cannot hold; it stays a keyword deck\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "col.inp"));

  std::string deck = dir.read("col.toml");
  deck.replace(deck.find("GIM2 = 0.002"), 12, "GIM2 = -0.002");
  dir.write("col.toml", deck);
  const auto negative = dir.run("", "-q col.toml");
  EXPECT_EQ(negative.status, kExitFileFailure);
  EXPECT_EQ(negative.err,
            "tavo: col.toml, line 59: GIM2 = -0.002 is a consumption rate, not a production rate "
            "(expected GIM2 >= 0)\n");
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "production.out"));
}

// A deck with a chain of three members: the deck's own solute's report as without the chain, then
// a block per member (reviewed once and kept whole, its numbers checked against references in
// tests/solve/chain_evaluation_test.cpp), the data file with every member's lines, a CSV table
// with a member column, and the moments table with every member's rows (reviewed once, its
// numbers checked in tests/solve/temporal_moments_test.cpp). It has no classic form, and a
// negative yield ends the run at its line.
TEST(KeywordDeckRun, ChainRunsToABlockPerMember) {
  ScratchDir dir;
  const std::string deck = read_file(kData / "chain.toml");
  dir.write("col.toml", deck);
  const auto run = dir.run("", "-q --csv col.toml");
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  const std::string report = dir.read("col.out");
  EXPECT_EQ(report, read_file(kData / "chain.out"));
  // Every member's points, foreseen to the byte.
  const TransportInput input = std::get<TransportInput>(read_keyword_deck(deck));
  const OutputSizes sizes = expected_output_sizes(input, count_output_points(input));
  EXPECT_EQ(sizes.report, report.size());
  EXPECT_EQ(sizes.data, dir.read("col.dat").size());
  EXPECT_EQ(dir.read("col.dat"), read_file(kData / "chain.dat"));
  const std::string csv = dir.read("col.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "sweep,time,position,Cm,Cim,Cflux,Cm_error,Cim_error,Cflux_error,member");
  for (const char* member : {",1\n", ",2\n", ",3\n"}) {
    EXPECT_NE(csv.find(member), std::string::npos) << member;
  }
  EXPECT_EQ(dir.read("col.moments.csv"), read_file(kData / "chain.moments.csv"));

  // The first member alone: the same deck without its [[member]] tables.
  dir.write("one.toml", deck.substr(0, deck.find("\n[[member]]") + 1));
  ASSERT_EQ(dir.run("", "-q one.toml").status, kExitSuccess);
  const std::string single = dir.read("one.out");
  EXPECT_EQ(report.substr(0, single.size()), single);
  EXPECT_EQ(report.substr(single.size(), 25), "\r\n     DECAY CHAIN MEMBER");

  const auto convert = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(convert.status, kExitFileFailure);
  EXPECT_EQ(convert.err,
            "tavo: col.toml, line 54: holds a decay chain ([[member]]), which a classic deck "
            "cannot hold; it stays a keyword deck\n");

  std::string bad = deck;
  bad.replace(bad.find("yield = 0.8"), 11, "yield = -0.8");
  dir.write("col.toml", bad);
  const auto refused = dir.run("", "-q col.toml");
  EXPECT_EQ(refused.status, kExitFileFailure);
  EXPECT_EQ(refused.err,
            "tavo: col.toml, line 56: member[1].yield = -0.8 must be a finite number, not "
            "negative: the mass formed per mass decayed\n");
  EXPECT_EQ(dir.read("col.out"), report);
}

// A keyword deck whose mobile water and immobile rate-limited sites start with exponential
// profiles runs to its report (the classic layout with a section of the profiles after the
// initial values, foreseen to the byte) and data file (at time zero, the profile itself),
// reviewed once and kept whole. It has no classic form.
TEST(KeywordDeckRun, InitialProfilesRunToTheirFilesAndHaveNoClassicForm) {
  ScratchDir dir;
  const std::string deck = read_file(kData / "initial_profile.toml");
  dir.write("col.toml", deck);
  const auto run = dir.run("", "-q col.toml");
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "initial_profile.out"));
  EXPECT_EQ(dir.read("col.dat"), read_file(kData / "initial_profile.dat"));
  const TransportInput input = std::get<TransportInput>(read_keyword_deck(deck));
  const OutputSizes sizes = expected_output_sizes(input, count_output_points(input));
  EXPECT_EQ(sizes.report, dir.read("col.out").size());

  const auto convert = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(convert.status, kExitFileFailure);
  EXPECT_EQ(convert.err,
            "tavo: col.toml, line 36: holds an initial value that varies in depth (CM0.Cb), "
            "which a classic deck cannot hold; it stays a keyword deck\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "col.inp"));
}

// A keyword deck whose initial values and production rates are given in layers runs to its
// report (sections listing the layers after the initial values, foreseen to the byte) and data
// file (at time zero, the layers' values), reviewed once and kept whole. It has no classic form.
TEST(KeywordDeckRun, LayersRunToTheirFilesAndHaveNoClassicForm) {
  ScratchDir dir;
  const std::string deck = read_file(kData / "layers.toml");
  dir.write("col.toml", deck);
  const auto run = dir.run("", "-q col.toml");
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "layers.out"));
  EXPECT_EQ(dir.read("col.dat"), read_file(kData / "layers.dat"));
  const TransportInput input = std::get<TransportInput>(read_keyword_deck(deck));
  const OutputSizes sizes = expected_output_sizes(input, count_output_points(input));
  EXPECT_EQ(sizes.report, dir.read("col.out").size());

  const auto convert = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(convert.status, kExitFileFailure);
  EXPECT_EQ(convert.err,
            "tavo: col.toml, line 36: holds an initial value that varies in depth (CM0.layers), "
            "which a classic deck cannot hold; it stays a keyword deck\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "col.inp"));

  // Layers that leave a gap end the run at their line with the earlier files kept.
  std::string gap = deck;
  gap.replace(gap.find("[2.0, inf, 0.3]"), 15, "[2.2, inf, 0.3]");
  dir.write("col.toml", gap);
  const auto bad = dir.run("", "-q col.toml");
  EXPECT_EQ(bad.status, kExitFileFailure);
  EXPECT_EQ(bad.err,
            "tavo: col.toml, line 36: initial.CM0.layers(3) begins at 2.2, leaving a gap below 2 "
            "that no layer covers\n");
  EXPECT_EQ(dir.read("col.out"), read_file(kData / "layers.out"));

  // Production in layers alone is refused at its first layer.
  std::string producing = deck;
  for (const char* phase : {"CM0", "SIM20"}) {
    const std::size_t at = producing.find(std::string("\n") + phase + " = ") + 1;
    producing.replace(at, producing.find('\n', at) - at, std::string(phase) + " = 0.1");
  }
  dir.write("col.toml", producing);
  const auto refused = dir.run("", "convert col.toml -o col.inp");
  EXPECT_EQ(refused.status, kExitFileFailure);
  EXPECT_EQ(refused.err,
            "tavo: col.toml, line 41: holds zero-order production in layers (production.layer), "
            "which a classic deck cannot hold; it stays a keyword deck\n");
}

}  // namespace
}  // namespace tavo
