/*
 * Tests the report writers: the input, derived and boundary echoes, the results header, and
 * write_result_line, which puts each result line in both the report and the data file. It also
 * tests the fixed layouts in report_layouts, line by line and column by column, and
 * expected_output_sizes, which must predict the byte counts of report and data file. The report
 * must be written in the order input echo, derived echo, boundary echo, results header, then
 * result lines. The CR LF helpers join and split text so lines can be compared one by one.
 */
#include "output/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "deck/input_deck.h"
#include "deck/keyword_deck.h"
#include "model/model_parameters.h"
#include "output/line_layout.h"
#include "output/report_layouts.h"
#include "solve/result_sweeps.h"

namespace tavo {
namespace {

std::string padded_title(std::string_view title) {
  std::string padded(title);
  // resize pads short titles with spaces and cuts long ones to kTitleWidth.
  padded.resize(kTitleWidth, ' ');
  return padded;
}

// Joins lines with the CR LF that ends every line of the report and the data file.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

// Splits on CR LF; the text must end with one.
std::vector<std::string> split_lines(const std::string& text) {
  // Walks from line start to the next CR LF, skipping both characters each time.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // Text that does not end with CR LF fails the test, and the unterminated tail is dropped.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The worked example: a pulse of concentration 1 for 5 time units into a finite column.
TransportInput example_input() {
  TransportInput input;
  input.TITLE = padded_title("EXAMPLE DECK");
  input.RHOb = 1.5;
  input.THETA = 0.4;
  input.Q = 2.0;
  input.D = 10.0;
  // Inflow type 1 and outflow type 2: the concentration condition at the inlet and zero gradient
  // at the outlet.
  input.INFLOW_TYPE = 1;
  input.NHIST = 2;
  input.THIST = {0, 10};
  input.CHIST = {1, 0};
  input.OUTFLOW_TYPE = 2;
  input.L = 10;
  input.CL = 0;
  return input;
}

InflowHistogram example_histogram() {
  // Observations at 0 and 10 give steps at 0 and 5, the intervals shown in the expected echo.
  return build_inflow_histogram(example_input().THIST, example_input().CHIST);
}

struct WrittenRun {
  std::string report;
  std::string data;
};

// Writes the blocks in report order. Each point is {time, x, Cm, Cim}, the column order of the
// results header.
WrittenRun write_run(const TransportInput& input, const InflowHistogram& histogram,
                     const std::vector<std::vector<double>>& points) {
  WrittenRun run;
  write_input_echo(run.report, input);
  // Default groups are enough here: these tests check the layout, not the derived values.
  write_derived_echo(run.report, DimensionlessGroups{});
  write_boundary_echo(run.report, input, histogram);
  write_results_header(run.report);
  for (const std::vector<double>& p : points) {
    // Each result line goes to the report and, identically, to the data file.
    write_result_line(run.report, run.data, p[0], p[1], p[2], p[3]);
  }
  return run;
}

TEST(Report, ExampleStartsEndsAndFillsTheDataFileAsShown) {
  const WrittenRun run = write_run(example_input(), example_histogram(), {{1, 0.5, 0.123, 0.0456}});

  const std::string start = crlf_lines({
      "     TAVO ANALYTICAL SOLUTION FOR 1-D TRANSPORT",
      "     VERSION 4.1",
      "     ===========",
      "",
      "     EXAMPLE DECK" + std::string(48, ' '),
      "",
      "     BASIC INPUT DATA",
      "     ----------------",
      "     RHOb  : BULK DENSITY                       1.500000E+00",
      "     THETA : TOTAL WATER CONTENT                4.000000E-01",
      "     Q     : DARCY FLUX                         2.000000E+00",
      "     D     : HYDRODYNAMIC DISPERSION COEFF.     1.000000E+01",
  });
  const std::string end = crlf_lines({
      "     INFLOW BOUNDARY CONDITION TYPE   1",
      "",
      "",
      "     CONSTRUCTED INFLOW CONCENTRATION HISTOGRAM",
      "               TIME INTERVAL           CONCENTRATION",
      "     ------------------------------------------------",
      "     0.000000E+00 - 5.000000E+00      1.000000E+00",
      "     5.000000E+00 --> INFINITY        0.000000E+00",
      "",
      "     OUTFLOW BOUNDARY CONDITION DATA",
      "     -------------------------------",
      "     OUTFLOW BOUNDARY CONDITION TYPE  2",
      "     LENGTH OF DOMAIN (FOR FINITE DOMAIN)        1.000000E+01",
      "     CONCENTRATION AT OUTFLOW BOUNDARY, CL       0.000000E+00",
      "",
      "",
      "          TIME             X                 Cm                  Cim",
      "     ----------------------------------------------------------------------",
      "     1.000000E+00     5.000000E-01        1.230000E-01        4.560000E-02",
  });
  // Only the start and end are compared, so the middle blocks are checked by the whole-report test
  // instead.
  ASSERT_GE(run.report.size(), start.size() + end.size());
  EXPECT_EQ(run.report.substr(0, start.size()), start);
  EXPECT_EQ(run.report.substr(run.report.size() - end.size()), end);
  // The data file holds the result lines alone, with no header.
  EXPECT_EQ(run.data,
            "     1.000000E+00     5.000000E-01        1.230000E-01        4.560000E-02\r\n");
}

// The order of a whole report: banner, title, one empty line before each echo block, two before
// the histogram heading and the results header, and nothing after the last result line.
TEST(Report, WholeReportHasTheBlocksInOrder) {
  TransportInput input = example_input();
  input.NHIST = 3;
  input.THIST = {2, 4, 8};
  input.CHIST = {3, 3, 1};
  const InflowHistogram histogram = build_inflow_histogram(input.THIST, input.CHIST);
  const WrittenRun run = write_run(input, histogram, {{1, 0, 0.5, 0.25}, {2, 0, 0.75, 0.5}});

  const std::vector<std::string> lines = split_lines(run.report);
  // banner 4, title 2, basic 6, model 17, decay 11, initial 7, dimensionless 10,
  // retardation 7, decay parameters 7, inflow 4, histogram heading 5, intervals 3,
  // outflow 5, CL 1, results header 4, result lines 2.
  ASSERT_EQ(lines.size(), 95u);
  // Line numbers counted from one: the spacing rules of the comment above, spelled out line by
  // line.
  const std::vector<std::size_t> empty = {4, 6, 13, 30, 41, 48, 58, 65, 72, 76, 77, 84, 90, 91};
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const bool expect_empty = std::find(empty.begin(), empty.end(), n) != empty.end();
    EXPECT_EQ(lines[n - 1].empty(), expect_empty) << "line " << n << ": " << lines[n - 1];
  }
  const struct {
    std::size_t line;
    std::string_view starts_with;
  } anchors[] = {
      {1, "     TAVO"},
      {5, "     EXAMPLE DECK"},
      {7, "     BASIC INPUT DATA"},
      {14, "     MODEL SPECIFIC DATA"},
      {31, "     FIRST-ORDER DECAY COEFFICIENTS"},
      {42, "     INITIAL CONCENTRATIONS"},
      {49, "     CALCULATED DIMENSIONLESS PARAMETERS"},
      {59, "     CALCULATED FRACTIONAL RETARDATION FACTORS"},
      {66, "     CALCULATED DIMENSIONLESS DECAY PARAMETERS"},
      {73, "     INFLOW BOUNDARY CONDITION DATA"},
      {78, "     CONSTRUCTED INFLOW CONCENTRATION HISTOGRAM"},
      {81, "     2.000000E+00 - 3.000000E+00      3.000000E+00"},
      {82, "     3.000000E+00 - 6.000000E+00      3.000000E+00"},
      {83, "     6.000000E+00 --> INFINITY        1.000000E+00"},
      {85, "     OUTFLOW BOUNDARY CONDITION DATA"},
      {89, "     CONCENTRATION AT OUTFLOW BOUNDARY, CL"},
      {92, "          TIME"},
      {94, "     1.000000E+00     0.000000E+00        5.000000E-01        2.500000E-01"},
      {95, "     2.000000E+00     0.000000E+00        7.500000E-01        5.000000E-01"},
  };
  for (const auto& anchor : anchors) {
    EXPECT_EQ(lines[anchor.line - 1].substr(0, anchor.starts_with.size()), anchor.starts_with)
        << "line " << anchor.line;
  }
  EXPECT_EQ(split_lines(run.data), (std::vector<std::string>{lines[93], lines[94]}));
}

// Renders a layout with 1.0 in every real field, 1 in every integer field and a full-width
// title, so that each line's length shows where its label ends and its value stands.
std::vector<std::string> sample_lines(LineLayout layout) {
  // Static, so the string_view values below point to storage that outlives the call.
  static const std::string title(kTitleWidth, 'T');
  std::vector<LayoutValue> values;
  // One value per value field, in layout order: write_layout takes values in order and would stop
  // at a value field with no value.
  for (const FieldDescriptor& field : layout) {
    if (field.kind == FieldKind::Scientific) values.emplace_back(1.0);
    if (field.kind == FieldKind::Integer) values.emplace_back(std::int32_t{1});
    if (field.kind == FieldKind::Text) values.emplace_back(std::string_view(title));
  }
  std::string out;
  write_layout(out, layout, values);
  return split_lines(out);
}

TEST(ReportLayouts, EveryLineHasItsLengthAndItsValueInItsColumns) {
  const struct {
    const char* name;
    LineLayout layout;
    std::vector<std::size_t> lengths;
  } layouts[] = {
      // Labels of 43 characters put a real in columns 49-60, labels of 44 in 50-61.
      {"BannerLayout", BannerLayout, {47, 16, 16, 0}},
      {"TitleLayout", TitleLayout, {65, 0}},
      {"BasicInputLayout", BasicInputLayout, {21, 21, 60, 60, 60, 60}},
      {"ModelDataLayout",
       ModelDataLayout,
       {0, 24, 24, 60, 48, 60, 60, 49, 60, 51, 60, 60, 60, 48, 60, 48, 60}},
      {"DecayCoefficientLayout",
       DecayCoefficientLayout,
       {0, 35, 35, 60, 60, 60, 60, 48, 60, 48, 60}},
      {"InitialConcentrationLayout", InitialConcentrationLayout, {0, 27, 27, 60, 60, 60, 60}},
      {"DimensionlessLayout", DimensionlessLayout, {0, 40, 40, 60, 60, 60, 44, 60, 46, 60}},
      {"RetardationLayout", RetardationLayout, {0, 46, 46, 61, 61, 61, 61}},
      {"DecayParameterLayout", DecayParameterLayout, {0, 46, 46, 61, 61, 61, 61}},
      {"InflowBoundaryLayout", InflowBoundaryLayout, {0, 35, 35, 39}},
      {"HistogramHeaderLayout", HistogramHeaderLayout, {0, 0, 47, 52, 53}},
      {"HistogramIntervalLayout", HistogramIntervalLayout, {50}},
      {"HistogramLastIntervalLayout", HistogramLastIntervalLayout, {50}},
      {"OutflowBoundaryLayout", OutflowBoundaryLayout, {0, 36, 36, 39, 61}},
      {"OutflowConcentrationLayout", OutflowConcentrationLayout, {61}},
      {"ResultsHeaderLayout", ResultsHeaderLayout, {0, 0, 68, 75}},
      {"ResultLineLayout", ResultLineLayout, {74}},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::vector<std::string> lines = sample_lines(l.layout);
    ASSERT_EQ(lines.size(), l.lengths.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(lines[i].size(), l.lengths[i]) << "line " << i + 1;
      if (lines[i].empty()) continue;
      // Each non-empty line starts with a five-space indent.
      EXPECT_EQ(lines[i].substr(0, 5), "     ");
      // A label line that reaches column 60 or 61 does so through its value.
      if (lines[i].size() == 60 || lines[i].size() == 61) {
        EXPECT_TRUE(lines[i].ends_with("1.000000E+00"));
      }
    }
  }
}

TEST(ReportLayouts, ColumnsOfHistogramAndResultFields) {
  const std::vector<std::string> interval = sample_lines(HistogramIntervalLayout);
  const std::vector<std::string> last = sample_lines(HistogramLastIntervalLayout);
  EXPECT_EQ(interval[0], "     1.000000E+00 - 1.000000E+00      1.000000E+00");
  EXPECT_EQ(last[0], "     1.000000E+00 --> INFINITY        1.000000E+00");

  const std::vector<std::string> header = sample_lines(ResultsHeaderLayout);
  const std::vector<std::string> result = sample_lines(ResultLineLayout);
  EXPECT_EQ(result[0],
            "     1.000000E+00     1.000000E+00        1.000000E+00        1.000000E+00");
  // Each column title stands inside its field: TIME 11-14, X 28, Cm 46-47, Cim 66-68.
  EXPECT_EQ(header[2].substr(10, 4), "TIME");
  EXPECT_EQ(header[2].substr(27, 1), "X");
  EXPECT_EQ(header[2].substr(45, 2), "Cm");
  EXPECT_EQ(header[2].substr(65, 3), "Cim");
  // The hyphen rule under the results header is 70 characters after the indent.
  EXPECT_EQ(header[3], "     " + std::string(70, '-'));
}

// The histogram table between its hyphen line and the empty line before the outflow block.
std::vector<std::string> histogram_table(const TransportInput& input,
                                         const InflowHistogram& histogram) {
  std::string report;
  write_boundary_echo(report, input, histogram);
  const std::vector<std::string> lines = split_lines(report);
  std::vector<std::string> table;
  // Stops at the empty line that precedes the outflow block.
  for (std::size_t i = 9; i < lines.size() && !lines[i].empty(); ++i) table.push_back(lines[i]);
  EXPECT_EQ(lines[8], "     " + std::string(48, '-'));
  return table;
}

TEST(BoundaryEcho, HistogramTableHasOneLinePerObservation) {
  TransportInput input = example_input();

  // No observations, and then a negative count with empty lists, both give an empty table.
  input.NHIST = 0;
  input.THIST = {};
  input.CHIST = {};
  EXPECT_TRUE(histogram_table(input, build_inflow_histogram(input.THIST, input.CHIST)).empty());
  input.NHIST = -4;
  EXPECT_TRUE(histogram_table(input, build_inflow_histogram(input.THIST, input.CHIST)).empty());

  input.NHIST = 1;
  input.THIST = {7.5};
  input.CHIST = {2};
  // A single observation gives only the open-ended last line.
  EXPECT_EQ(histogram_table(input, build_inflow_histogram(input.THIST, input.CHIST)),
            (std::vector<std::string>{"     7.500000E+00 --> INFINITY        2.000000E+00"}));

  // The concentrations are the deck's, not the increments; a negative one fills its field
  // with asterisks.
  input.NHIST = 3;
  input.THIST = {2, 4, 8};
  input.CHIST = {3, -1, 1};
  EXPECT_EQ(histogram_table(input, build_inflow_histogram(input.THIST, input.CHIST)),
            (std::vector<std::string>{
                "     2.000000E+00 - 3.000000E+00      3.000000E+00",
                "     3.000000E+00 - 6.000000E+00      ************",
                "     6.000000E+00 --> INFINITY        1.000000E+00",
            }));
}

TEST(BoundaryEcho, BoundaryTypesOutsideTwoColumnsShowAsterisks) {
  TransportInput input = example_input();
  // Neither 100 nor -10 fits the two-character integer field, so both show as "**".
  input.INFLOW_TYPE = 100;
  input.OUTFLOW_TYPE = -10;
  std::string report;
  write_boundary_echo(report, input, example_histogram());
  EXPECT_NE(report.find("     INFLOW BOUNDARY CONDITION TYPE  **\r\n"), std::string::npos);
  EXPECT_NE(report.find("     OUTFLOW BOUNDARY CONDITION TYPE **\r\n"), std::string::npos);
}

TEST(InputEcho, TitleLineShowsTheFirstSixtyCharacters) {
  TransportInput input;
  input.TITLE = std::string(60, 'A') + "0123456789";
  std::string report;
  write_input_echo(report, input);
  // Line index 4 is the title line: a 70-character title shows only its first 60 characters.
  EXPECT_EQ(split_lines(report)[4], "     " + std::string(60, 'A'));
}

TEST(ResultLine, NegativeValuesFillNarrowFieldsAndSignWideOnes) {
  std::string report = "previous\r\n";
  std::string data;
  // The 12-wide time field cannot hold a signed value, so -1.0 becomes asterisks, while the wider
  // Cm field shows -1.23 with its sign.
  write_result_line(report, data, -1.0, 2.0, -0.123, 0.0456);
  const std::string line =
      "     ************     2.000000E+00       -1.230000E-01        4.560000E-02\r\n";
  // The line is appended after the existing report text.
  EXPECT_EQ(report, "previous\r\n" + line);
  EXPECT_EQ(data, line);
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  // Binary mode keeps the CR LF pairs, so the byte count matches the file as stored.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(OutputSizesTest, KnownBeforeTheRunToTheByte) {
  // The reviewed reports and data files of the end-to-end decks, and the same decks with a
  // longer inflow history, must have exactly the sizes foreseen from their decks.
  const std::filesystem::path data = TAVO_TEST_DATA;
  for (const char* name : {"semi_infinite", "finite_flux", "fixed_outlet", "zero_flux",
                           "single_region", "odd_times", "large_peclet", "large_peclet_fixed"}) {
    SCOPED_TRACE(name);
    // read_input_deck returns a variant that holds a TransportInput on success.
    auto parsed = read_input_deck(file_bytes(data / (std::string(name) + ".inp")));
    ASSERT_TRUE(std::holds_alternative<TransportInput>(parsed));
    const TransportInput& input = std::get<TransportInput>(parsed);
    // The prediction uses only the deck and the point count derived from it.
    const OutputSizes sizes = expected_output_sizes(input, count_output_points(input));
    EXPECT_EQ(sizes.report, file_bytes(data / (std::string(name) + ".out")).size());
    EXPECT_EQ(sizes.data, file_bytes(data / (std::string(name) + ".dat")).size());
  }
  {
    // The section of the inflow conditions beyond the histogram counts too.
    auto parsed = read_keyword_deck(file_bytes(data / "inflow_conditions.toml"));
    ASSERT_TRUE(std::holds_alternative<TransportInput>(parsed));
    const TransportInput& input = std::get<TransportInput>(parsed);
    const OutputSizes sizes = expected_output_sizes(input, count_output_points(input));
    EXPECT_EQ(sizes.report, file_bytes(data / "inflow_conditions.out").size());
    EXPECT_EQ(sizes.data, file_bytes(data / "inflow_conditions.dat").size());
  }
  // Synthetic decks with no results: the predicted report size must equal the bytes of every block
  // before the result lines.
  for (std::int32_t observations : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(observations);
    TransportInput input;
    input.NHIST = observations;
    input.THIST.resize(static_cast<std::size_t>(observations));
    input.CHIST.resize(static_cast<std::size_t>(observations));
    std::string report;
    write_input_echo(report, input);
    // A default deck's values are used as they come; only the byte count is compared.
    write_derived_echo(report, derive_parameters(input, input.L));
    write_boundary_echo(report, input, build_inflow_histogram(input.THIST, input.CHIST));
    write_results_header(report);
    EXPECT_EQ(expected_output_sizes(input, 0).report, report.size());
  }
}

TEST(OutputSizesTest, SaturateInsteadOfWrapping) {
  TransportInput input;
  // The largest observation count and point count drive both totals past the uint64 range, and the
  // sizes must stop at the maximum instead of wrapping.
  input.NHIST = 2147483647;
  const OutputSizes sizes = expected_output_sizes(input, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sizes.report, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sizes.data, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tavo
