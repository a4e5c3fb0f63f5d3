#include "output/report.h"

#include <array>
#include <string_view>
#include <vector>

#include "output/line_layout.h"
#include "output/report_layouts.h"

namespace tavo {

void write_input_echo(std::string& report, const TransportInput& input) {
  write_layout(report, BannerLayout, {});

  const std::array<LayoutValue, 1> title = {std::string_view(input.TITLE)};
  write_layout(report, TitleLayout, title);

  const std::array<LayoutValue, 4> basic = {input.RHOb, input.THETA, input.Q, input.D};
  write_layout(report, BasicInputLayout, basic);

  const std::array<LayoutValue, 9> model = {input.PHI, input.f,   input.ALFA, input.FM,  input.FIM,
                                            input.KM,  input.KIM, input.km2,  input.kim2};
  write_layout(report, ModelDataLayout, model);

  const std::array<LayoutValue, 6> decay = {input.LM,  input.LM1,  input.LM2,
                                            input.LIM, input.LIM1, input.LIM2};
  write_layout(report, DecayCoefficientLayout, decay);

  const std::array<LayoutValue, 4> initial = {input.CM0, input.CIM0, input.SM20, input.SIM20};
  write_layout(report, InitialConcentrationLayout, initial);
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

void write_results_header(std::string& report) {
  write_layout(report, ResultsHeaderLayout, {});
}

void append_result_line(std::string& lines, double time, double position, double Cm, double Cim) {
  const std::array<LayoutValue, 4> values = {time, position, Cm, Cim};
  write_layout(lines, ResultLineLayout, values);
}

void write_result_line(std::string& report, std::string& data, double time, double position,
                       double Cm, double Cim) {
  const std::size_t start = report.size();
  append_result_line(report, time, position, Cm, Cim);
  // The data file's line is byte for byte the report's, so it is copied rather than rendered
  // a second time.
  data.append(report, start);
}

}  // namespace tavo
