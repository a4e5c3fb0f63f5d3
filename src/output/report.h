// The report's sections and the result line shared by the report and the data file. Each write
// appends bytes to an in-memory buffer; the run driver owns the files.
#pragma once

#include <cstdint>
#include <string>

#include "deck/transport_input.h"
#include "model/inflow_histogram.h"
#include "model/model_parameters.h"

namespace tavo {

// Banner, title and the echo of every physical input value and initial concentration.
void write_input_echo(std::string& report, const TransportInput& input);

// The conditions a classic deck cannot hold, each section only when the deck has it (nothing
// for a classic deck): the zero-order production rates.
void write_source_conditions(std::string& report, const SourceConditions& sources);
// The section of the initial values that vary in depth; nothing when none does.
void write_initial_profiles(std::string& report, const InitialProfiles& profiles);
// The sections of the initial values and the production rates given in layers; nothing for a
// deck without layers.
void write_depth_layers(std::string& report, const TransportInput& input);

// Dimensionless parameters, fractional retardation factors and decay parameters.
void write_derived_echo(std::string& report, const DimensionlessGroups& groups);

// Inflow boundary type, the constructed histogram table and the outflow boundary data.
void write_boundary_echo(std::string& report, const TransportInput& input,
                         const InflowHistogram& histogram);

// The inflow conditions beyond the histogram, one section after the boundary data; nothing at
// all when there are none (every classic deck).
void write_inflow_conditions(std::string& report, const InflowConditions& conditions);

void write_results_header(std::string& report);

// The heading of decay chain member `number` (2 or more; the deck's own solute is the first):
// its name, yield and own values. Its results table follows.
void write_chain_member(std::string& report, int number, const ChainMember& member);

// One result line, as both the report and the data file show it, appended to `lines`.
void append_result_line(std::string& lines, double time, double position, double Cm, double Cim);

// One result line to the report, then the same line to the data file.
void write_result_line(std::string& report, std::string& data, double time, double position,
                       double Cm, double Cim);

// Bytes the report and the data file of a deck will hold, known before the first point is
// computed: every line has a fixed width. `points` is the number of result lines the sweeps
// write. Sizes too large to count saturate at the largest std::uint64_t.
struct OutputSizes {
  std::uint64_t report = 0;
  std::uint64_t data = 0;
};
OutputSizes expected_output_sizes(const TransportInput& input, std::uint64_t points);

}  // namespace tavo
