// The accurate method, the CSV table and the moments table, through the real executable.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_runner.h"

namespace tavo {
namespace {

using testing::ScratchDir;

// A two-region column with kinetic sites, a 10-hour pulse, zero-gradient outlet; Q and D as
// given; two profiles of 21 positions and one breakthrough curve of 5 times.
std::string deck(const std::string& Q = "0.8", const std::string& D = "2.0") {
  // Lines end in \r\n; the CSV test checks that none of these carriage returns reaches the table.
  std::string text = "CSV DECK\r\n";
  // The nineteen parameter values in deck order. Q and D sit third and fourth, so tests can give a
  // deck with no flow or no dispersion.
  for (const std::string& value :
       {std::string("1.5"), std::string("0.4"), Q, D, std::string("0.7"), std::string("0.6"),
        std::string("0.3"), std::string("0.5"), std::string("0.4"), std::string("0.9"),
        std::string("1.2"), std::string("0.25"), std::string("0.15"), std::string("0.0"),
        std::string("0.0"), std::string("0.0"), std::string("0.0"), std::string("0.0"),
        std::string("0.0")}) {
    text += value + "\r\n";
  }
  text += "1\r\n2\r\n0 1.0 20 0.0\r\n2\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  // Two profile times, 5 and 12, over positions 0 to 10 in steps of 0.5 (21 points each), then one
  // breakthrough curve at position 4 over times 0 to 20 in steps of 5 (5 points): 47 rows in all.
  text += "2\r\n0 10 0.5\r\n5 12\r\n1\r\n0 20 5\r\n4\r\n";
  return text;
}

// Splits on '\n' only, so a '\r' would stay at the end of its line; a final newline adds no empty
// last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts with one empty cell, so n commas always give n + 1 cells, and empty cells such as those
// of the no-flow rows are kept.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells(1);
  for (char c : line) {
    if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// An --inversion value outside the known methods must fail with the usage status before any report
// is written.
TEST(AccurateCsv, UnknownInversionIsAUsageError) {
  ScratchDir dir;
  dir.write("col.inp", deck());
  const auto result = dir.run("", "--inversion exact col.inp");
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_NE(result.err.find("--inversion"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.exists("col.out"));
}

// --csv with the classic method may only add the .csv file: the report and data must match a plain
// run byte for byte.
TEST(AccurateCsv, ClassicReportAndDataUnchangedByCsv) {
  ScratchDir dir;
  dir.write("plain.inp", deck());
  dir.write("table.inp", deck());
  ASSERT_EQ(dir.run("", "plain.inp").status, kExitSuccess);
  ASSERT_EQ(dir.run("", "--csv --inversion classic table.inp").status, kExitSuccess);
  // Only the title line's echo could differ, and both decks have the same title.
  EXPECT_EQ(dir.read("plain.out"), dir.read("table.out"));
  EXPECT_EQ(dir.read("plain.dat"), dir.read("table.dat"));
  EXPECT_FALSE(dir.exists("plain.csv"));
  EXPECT_TRUE(dir.exists("table.csv"));
}

TEST(AccurateCsv, DeclaredUnitsLabelTheTablesAndLeaveReportAndDataAsTheyAre) {
  ScratchDir dir;
  dir.write("plain.inp", deck());
  dir.write("units.inp", deck());
  ASSERT_EQ(dir.run("", "plain.inp").status, kExitSuccess);
  ASSERT_EQ(
      dir.run("", "--csv --units length=m,time=d,mass=kg,concentration=mg/L units.inp").status,
      kExitSuccess);
  EXPECT_EQ(dir.read("plain.out"), dir.read("units.out"));
  EXPECT_EQ(dir.read("plain.dat"), dir.read("units.dat"));
  // Each header cell carries its unit in brackets, and the moments table builds compound units
  // such as (mg/L) d and d2 from the declared ones.
  EXPECT_EQ(lines_of(dir.read("units.csv"))[0],
            "sweep,time [d],position [m],Cm [mg/L],Cim [mg/L],Cflux [mg/L],Cm_error [mg/L],"
            "Cim_error [mg/L],Cflux_error [mg/L]");
  EXPECT_EQ(lines_of(dir.read("units.moments.csv"))[0],
            "position [m],Cm_zeroth [(mg/L) d],Cm_mean [d],Cm_variance [d2],"
            "Cflux_zeroth [(mg/L) d],Cflux_mean [d],Cflux_variance [d2],mass [(mg/L) m]");
  // A list that is not units is a usage error, and nothing is written.
  const auto wrong = dir.run("", "--units length:m units.inp");
  // A list written with ':' instead of '=' is rejected with the usage status and a message naming
  // --units.
  EXPECT_EQ(wrong.status, kExitUsage);
  EXPECT_NE(wrong.err.find("--units"), std::string::npos) << wrong.err;
}

TEST(AccurateCsv, TableHoldsEveryPointInTableOrder) {
  ScratchDir dir;
  dir.write("col.inp", deck());
  ASSERT_EQ(dir.run("", "--csv --inversion accurate col.inp").status, kExitSuccess);
  const std::string csv = dir.read("col.csv");
  // The table uses plain '\n' line ends even though the deck uses \r\n.
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  const std::vector<std::string> lines = lines_of(csv);
  // One header line plus the deck's 47 points.
  ASSERT_EQ(lines.size(), 1u + 2 * 21 + 5);
  EXPECT_EQ(lines[0], "sweep,time,position,Cm,Cim,Cflux,Cm_error,Cim_error,Cflux_error");
  // The first row is the first profile time at the first position; the last row is the
  // breakthrough curve's last time at its position.
  EXPECT_EQ(lines[1].substr(0, 12), "profile,5,0,");
  EXPECT_EQ(lines.back().substr(0, 18), "breakthrough,20,4,");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = cells_of(lines[i]);
    ASSERT_EQ(cells.size(), 9u) << lines[i];
    for (std::size_t c = 1; c < cells.size(); ++c) {
      double v = 0;
      // Every cell after the sweep name must parse completely as a double, so with flow present no
      // cell may be empty.
      const auto r = std::from_chars(cells[c].data(), cells[c].data() + cells[c].size(), v);
      EXPECT_TRUE(r.ec == std::errc() && r.ptr == cells[c].data() + cells[c].size()) << lines[i];
    }
    // Every estimate small: the concentrations are of order one.
    for (std::size_t c = 6; c < 9; ++c) EXPECT_LT(std::stod(cells[c]), 1e-9) << lines[i];
  }
  // The data file holds the accurate values, in the classic layout.
  EXPECT_EQ(lines_of(dir.read("col.dat")).size(), 2u * 21 + 5);

  // One header and one row, for the single breakthrough position 4.
  const std::vector<std::string> moments = lines_of(dir.read("col.moments.csv"));
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_EQ(moments[0],
            "position,Cm_zeroth,Cm_mean,Cm_variance,Cflux_zeroth,Cflux_mean,Cflux_variance,mass");
  EXPECT_EQ(cells_of(moments[1]).size(), 8u);
  EXPECT_EQ(cells_of(moments[1])[0], "4");
}

// With Q set to 0.0, the Cflux and Cflux_error cells (indices 5 and 8) are empty, while each row
// keeps all nine cells.
TEST(AccurateCsv, NoFlowLeavesTheFluxAveragedColumnsEmpty) {
  ScratchDir dir;
  dir.write("still.inp", deck("0.0"));
  ASSERT_EQ(dir.run("", "--csv still.inp").status, kExitSuccess);
  const std::vector<std::string> lines = lines_of(dir.read("still.csv"));
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = cells_of(lines[i]);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[5], "") << lines[i];
    EXPECT_EQ(cells[8], "") << lines[i];
  }
  // Without flow nothing leaves: the moments are not finite, and left empty.
  EXPECT_EQ(lines_of(dir.read("still.moments.csv"))[1], "4,,,,,,,");
}

// Files from an earlier run are filled with markers, so the test can show the failing run replaced
// none of them.
TEST(AccurateCsv, PointWithoutFiniteValueEndsTheRunAndKeepsTheEarlierFiles) {
  ScratchDir dir;
  dir.write("nodisp.inp", deck("0.8", "0.0"));  // no dispersion: the solution divides by zero
  for (const char* name : {"nodisp.out", "nodisp.dat", "nodisp.csv", "nodisp.moments.csv"}) {
    dir.write(name, std::string("earlier ") + name);
  }
  const auto result = dir.run("", "--csv --inversion accurate nodisp.inp");
  // The first point without a finite value gives the file-failure status; the message names its
  // time and position, here time 5 at position 0.
  EXPECT_EQ(result.status, kExitFileFailure);
  EXPECT_NE(
      result.err.find(
          "tavo: nodisp.inp: the accurate method found no finite value at time 5, position 0\n"),
      std::string::npos)
      << result.err;
  for (const char* name : {"nodisp.out", "nodisp.dat", "nodisp.csv", "nodisp.moments.csv"}) {
    EXPECT_EQ(dir.read(name), std::string("earlier ") + name);
  }
}

}  // namespace
}  // namespace tavo
