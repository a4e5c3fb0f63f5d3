/*
 * Writes each report section by pairing a constant line layout with an array of values and passing
 * both to write_layout. The result line is rendered once and copied into the data file.
 * expected_output_sizes predicts the byte counts before any point is computed. It renders the echo
 * of a copy of the deck that keeps only the title, the boundary types and the histogram length,
 * plus zero-valued result lines. Fixed field widths make those lengths equal to the real ones.
 */
#include "output/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "output/line_layout.h"
#include "output/report_layouts.h"

namespace tavo {

void write_input_echo(std::string& report, const TransportInput& input) {
  // An empty value span is enough for a layout that has only literal text, blanks and line breaks.
  write_layout(report, BannerLayout, {});

  // The string_view refers to input.TITLE and is used only during this call.
  const std::array<LayoutValue, 1> title = {std::string_view(input.TITLE)};
  write_layout(report, TitleLayout, title);

  const std::array<LayoutValue, 4> basic = {input.RHOb, input.THETA, input.Q, input.D};
  write_layout(report, BasicInputLayout, basic);

  // The array order must follow the layout's value fields. write_layout takes values strictly in
  // order and stops at the first field left without one.
  const std::array<LayoutValue, 9> model = {input.PHI, input.f,   input.ALFA, input.FM,  input.FIM,
                                            input.KM,  input.KIM, input.km2,  input.kim2};
  write_layout(report, ModelDataLayout, model);

  const std::array<LayoutValue, 6> decay = {input.LM,  input.LM1,  input.LM2,
                                            input.LIM, input.LIM1, input.LIM2};
  write_layout(report, DecayCoefficientLayout, decay);

  const std::array<LayoutValue, 4> initial = {input.CM0, input.CIM0, input.SM20, input.SIM20};
  write_layout(report, InitialConcentrationLayout, initial);
}

void write_source_conditions(std::string& report, const SourceConditions& sources) {
  // A deck without production rates writes no section at all, so its report matches a classic
  // deck's.
  if (!sources.any()) return;
  const std::array<LayoutValue, 6> rates = {sources.GM,  sources.GM1,  sources.GM2,
                                            sources.GIM, sources.GIM1, sources.GIM2};
  write_layout(report, ProductionLayout, rates);
}

void write_initial_profiles(std::string& report, const InitialProfiles& profiles) {
  if (!profiles.any()) return;
  const std::array<LayoutValue, 8> values = {
      profiles.CM0.Cb,  profiles.CM0.lambda,  profiles.CIM0.Cb,  profiles.CIM0.lambda,
      profiles.SM20.Cb, profiles.SM20.lambda, profiles.SIM20.Cb, profiles.SIM20.lambda};
  write_layout(report, InitialProfileLayout, values);
}

void write_depth_layers(std::string& report, const TransportInput& input) {
  if (input.layers.any()) {
    write_layout(report, InitialLayersHeadingLayout, {});
    for (const ProfileField& phase : profile_fields()) {
      // phase.layers is a pointer to member that selects which layer list of input.layers this
      // phase reads.
      for (const DepthLayer& layer : input.layers.*phase.layers) {
        // A layer with an infinite bottom extends to the end and uses the layout without a bottom
        // value.
        if (std::isinf(layer.bottom)) {
          const std::array<LayoutValue, 3> values = {phase.name, layer.top, layer.value};
          write_layout(report, InitialLayerToEndLayout, values);
        } else {
          const std::array<LayoutValue, 4> values = {phase.name, layer.top, layer.bottom,
                                                     layer.value};
          write_layout(report, InitialLayerLayout, values);
        }
      }
    }
  }
  if (!input.production_layers.empty()) {
    write_layout(report, ProductionLayersHeadingLayout, {});
    for (const ProductionLayer& layer : input.production_layers) {
      const SourceConditions& g = layer.rates;
      if (std::isinf(layer.bottom)) {
        const std::array<LayoutValue, 7> values = {layer.top, g.GM,   g.GM1, g.GM2,
                                                   g.GIM,     g.GIM1, g.GIM2};
        write_layout(report, ProductionLayerToEndLayout, values);
      } else {
        const std::array<LayoutValue, 8> values = {layer.top, layer.bottom, g.GM,   g.GM1,
                                                   g.GM2,     g.GIM,        g.GIM1, g.GIM2};
        write_layout(report, ProductionLayerLayout, values);
      }
    }
  }
}

void write_derived_echo(std::string& report, const DimensionlessGroups& groups) {
  const std::array<LayoutValue, 5> dimensionless = {groups.R, groups.P, groups.OMEGA, groups.KM0,
                                                    groups.KIM0};
  write_layout(report, DimensionlessLayout, dimensionless);

  const std::array<LayoutValue, 4> retardation = {groups.BETA1, groups.BETA2, groups.BETA3,
                                                  groups.BETA4};
  write_layout(report, RetardationLayout, retardation);

  const std::array<LayoutValue, 4> decay = {groups.EM1, groups.EM2, groups.EIM1, groups.EIM2};
  write_layout(report, DecayParameterLayout, decay);
}

void write_boundary_echo(std::string& report, const TransportInput& input,
                         const InflowHistogram& histogram) {
  const std::array<LayoutValue, 1> inflow = {input.INFLOW_TYPE};
  write_layout(report, InflowBoundaryLayout, inflow);
  write_layout(report, HistogramHeaderLayout, {});

  // One line per step. Each interval runs from its step to the next step and shows the
  // observed concentration, not the step's increment.
  const std::vector<InflowStep>& steps = histogram.steps;
  // Each step except the last is shown as an interval ending at the next step's time. The last
  // step has no successor, so it gets the shorter layout. With no steps, no lines follow the
  // header.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i + 1 < steps.size()) {
      const std::array<LayoutValue, 3> interval = {steps[i].TSTEP, steps[i + 1].TSTEP,
                                                   steps[i].CHIST};
      write_layout(report, HistogramIntervalLayout, interval);
    } else {
      const std::array<LayoutValue, 2> last = {steps[i].TSTEP, steps[i].CHIST};
      write_layout(report, HistogramLastIntervalLayout, last);
    }
  }

  const std::array<LayoutValue, 2> outflow = {input.OUTFLOW_TYPE, input.L};
  write_layout(report, OutflowBoundaryLayout, outflow);
  const std::array<LayoutValue, 1> outflow_concentration = {input.CL};
  write_layout(report, OutflowConcentrationLayout, outflow_concentration);
}

void write_inflow_conditions(std::string& report, const InflowConditions& conditions) {
  if (conditions.empty()) return;
  write_layout(report, InflowConditionsHeaderLayout, {});
  for (const DiracInput& pulse : conditions.dirac) {
    const std::array<LayoutValue, 2> values = {pulse.mass, pulse.time};
    write_layout(report, DiracInputLayout, values);
  }
  for (const ExponentialInput& e : conditions.exponential) {
    const std::array<LayoutValue, 5> values = {e.Ca, e.Cb, e.lambda, e.start, e.end};
    // Both layouts receive all five values; any value beyond a layout's value fields is simply not
    // consumed.
    write_layout(report,
                 std::isinf(e.end) ? LineLayout(EndlessExponentialInputLayout)
                                   : LineLayout(ExponentialInputLayout),
                 values);
  }
  const LinearSeries& series = conditions.linear;
  if (series.times.empty()) return;
  write_layout(report, LinearSeriesHeaderLayout, {});
  // Bounding by both sizes stops at the shorter list when times and values differ in length.
  for (std::size_t i = 0; i < series.times.size() && i < series.values.size(); ++i) {
    const std::array<LayoutValue, 2> values = {series.times[i], series.values[i]};
    write_layout(report, LinearSeriesPointLayout, values);
  }
}

void write_chain_member(std::string& report, int number, const ChainMember& m) {
  // The heading holds the member's name as given, whatever its length, and is underlined to its
  // last character (UTF-8 continuation bytes are no characters of their own).
  const std::string heading = "DECAY CHAIN MEMBER " + std::to_string(number) + ": " + m.name;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. For example, "é" (C3 A9) counts as one
  // character, so the underline is one dash long for it.
  const auto characters = std::count_if(heading.begin(), heading.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  });
  // Lines end in CR LF, like those write_layout produces.
  report += "\r\n     " + heading + "\r\n     " +
            std::string(static_cast<std::size_t>(characters), '-') + "\r\n";
  const std::array<LayoutValue, 18> values = {m.yield, m.KM, m.KIM, m.FM,   m.FIM,  m.km2,
                                              m.kim2,  m.LM, m.LM1, m.LM2,  m.LIM,  m.LIM1,
                                              m.LIM2,  m.CL, m.CM0, m.CIM0, m.SM20, m.SIM20};
  write_layout(report, ChainMemberLayout, values);
}

void write_results_header(std::string& report) {
  write_layout(report, ResultsHeaderLayout, {});
}

void append_result_line(std::string& lines, double time, double position, double Cm, double Cim) {
  const std::array<LayoutValue, 4> values = {time, position, Cm, Cim};
  write_layout(lines, ResultLineLayout, values);
}

void write_result_line(std::string& report, std::string& data, double time, double position,
                       double Cm, double Cim) {
  // The line starts at the report's old size, so the copy below takes exactly the bytes just
  // appended.
  const std::size_t start = report.size();
  append_result_line(report, time, position, Cm, Cim);
  // The data file's line is byte for byte the report's, so it is copied rather than rendered
  // a second time.
  data.append(report, start);
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The check b > max - a detects overflow before adding and clamps the sum to the largest value.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // Testing a != 0 avoids dividing by zero, and a product that would exceed the maximum saturates.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Bytes of the report before its results header, for the deck with only its first `intervals`
// inflow observations.
std::uint64_t echo_size(const TransportInput& input, std::size_t intervals) {
  // Only the fields that affect the length or number of lines are copied. The title and the
  // boundary types are copied in full, and the histogram keeps its length. Every other number is
  // left at its default, because its field width is fixed.
  TransportInput cut;
  cut.TITLE = input.TITLE;
  cut.INFLOW_TYPE = input.INFLOW_TYPE;
  cut.OUTFLOW_TYPE = input.OUTFLOW_TYPE;
  cut.NHIST = static_cast<std::int32_t>(intervals);
  cut.THIST.resize(intervals);
  cut.CHIST.resize(intervals);
  InflowHistogram histogram;
  // The boundary echo writes one line per step, so the step count alone gives the table's length.
  histogram.steps.resize(intervals);
  std::string report;
  write_input_echo(report, cut);
  // Sources, profiles and layers come from the real deck, because whether their sections appear
  // and how many lines they hold depend on the data.
  write_source_conditions(report, input.sources);
  write_initial_profiles(report, input.profiles);
  write_depth_layers(report, input);
  write_derived_echo(report, DimensionlessGroups{});
  write_boundary_echo(report, cut, histogram);
  return report.size();
}

}  // namespace

OutputSizes expected_output_sizes(const TransportInput& input, std::uint64_t points) {
  // Every field has a fixed width whatever its value, so lines rendered from zeros have the
  // lengths of the real ones. The histogram table has one line per observation, the last one
  // shorter; the lines before it all have the same length.
  const std::size_t intervals = static_cast<std::size_t>(std::max(input.NHIST, 0));
  // Up to two observations are rendered directly. Two give one interval line and the shorter last
  // line.
  std::uint64_t echo = echo_size(input, std::min<std::size_t>(intervals, 2));
  if (intervals > 2) {
    // The size difference between three and two observations is exactly one interval line. For
    // example, NHIST = 5 gives echo_size(2) plus 3 interval lines, which makes 4 interval lines
    // and 1 last line.
    const std::uint64_t interval_line = echo_size(input, 3) - echo;
    echo = saturating_add(echo, saturating_multiply(intervals - 2, interval_line));
  }
  std::string header;
  // Inflow conditions and chain members are rendered from their real values, since their line
  // counts vary with the data.
  write_inflow_conditions(header, input.inflow_conditions);
  write_results_header(header);
  std::string line;
  // One zero-valued line gives the fixed length of every result line.
  append_result_line(line, 0, 0, 0, 0);

  // A decay chain's later members: each a heading, its values and a results header of its own.
  for (std::size_t j = 0; j < input.members.size(); ++j) {
    // Members are numbered from 2, because the deck's own solute is member 1.
    write_chain_member(header, static_cast<int>(j) + 2, input.members[j]);
    write_results_header(header);
  }

  OutputSizes sizes;
  // Every result line goes to the data file.
  sizes.data = saturating_multiply(points, line.size());
  // The report holds the echo, the headers and every result line once more, because
  // write_result_line writes each line to both files.
  sizes.report = saturating_add(saturating_add(echo, header.size()), sizes.data);
  return sizes;
}

}  // namespace tavo
