/*
 * Builds the CSV text of a run and of its moments table. Header lines come from header_line, which
 * labels each column through with_unit. append_csv_rows adds one row per point, and moments_csv
 * adds one row per member and position. Every number passes through append_csv_number, so a value
 * that is not finite leaves an empty field between its commas.
 */
#include "output/csv_table.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tavo {

namespace {

// Column names joined by commas, each with the unit of its quantity when that is known.
std::string header_line(std::span<const std::pair<const char*, const char*>> columns,
                        const Units& units) {
  std::string line;
  for (const auto& [name, quantity] : columns) {
    // A comma goes before every column but the first, so the line neither starts nor ends with
    // one.
    if (!line.empty()) line += ',';
    line += with_unit(name, quantity, units);
  }
  return line + '\n';
}

}  // namespace

void append_csv_number(std::string& out, double value) {
  // NaN and infinities append nothing, so the row keeps its commas and the field stays empty.
  if (!std::isfinite(value)) return;
  char buffer[32];
  // With no format argument, to_chars writes the shortest form that reads back to the same double.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void append_csv_rows(std::string& out, const ResultBlock& block, int member) {
  for (const PointResult& p : block.points) {
    out += block.is_profile ? "profile" : "breakthrough";
    for (double v :
         {p.time, p.position, p.Cm, p.Cim, p.Cflux, p.Cm_error, p.Cim_error, p.Cflux_error}) {
      out += ',';
      append_csv_number(out, v);
    }
    // With the default member of 0, the row has no tenth column.
    if (member > 0) out += ',' + std::to_string(member);
    out += '\n';
  }
}

std::string csv_header(const Units& units, bool chain) {
  // Each column with the quantity whose unit it carries.
  constexpr std::pair<const char*, const char*> kColumns[] = {
      {"sweep", ""},      {"time", "time"},     {"position", "position"},
      {"Cm", "Cm"},       {"Cim", "Cim"},       {"Cflux", "Cflux"},
      {"Cm_error", "Cm"}, {"Cim_error", "Cim"}, {"Cflux_error", "Cflux"},
      {"member", ""},
  };
  // Taking only the first nine columns drops `member` for a deck without a chain.
  return header_line(std::span(kColumns).first(chain ? 10 : 9), units);
}

std::string moments_csv(const ChainProblem& chain, std::span<const double> positions,
                        const Units& units) {
  constexpr std::pair<const char*, const char*> kColumns[] = {
      {"position", "position"},       {"Cm_zeroth", "zeroth"},    {"Cm_mean", "mean"},
      {"Cm_variance", "variance"},    {"Cflux_zeroth", "zeroth"}, {"Cflux_mean", "mean"},
      {"Cflux_variance", "variance"}, {"mass", "mass"},           {"member", ""},
  };
  const std::size_t members = chain.members.size();
  // A single-member chain writes eight columns and no member number.
  std::string out = header_line(std::span(kColumns).first(members > 1 ? 9 : 8), units);
  for (std::size_t j = 0; j < members; ++j) {
    for (double x : positions) {
      const PositionMoments m = chain_temporal_moments(chain, j, x);
      append_csv_number(out, x);
      // When the moments are not finite, every value of the row becomes NaN, so all seven fields
      // are empty but the position is kept.
      const double nan = std::nan("");
      for (double v : {m.resident.zeroth, m.resident.mean, m.resident.variance, m.flux.zeroth,
                       m.flux.mean, m.flux.variance, chain.members[j].model.Q * m.flux.zeroth}) {
        out += ',';
        append_csv_number(out, m.finite ? v : nan);
      }
      // Member numbers are 1-based: index 0 is written as 1.
      if (members > 1) out += ',' + std::to_string(j + 1);
      out += '\n';
    }
  }
  return out;
}

}  // namespace tavo
