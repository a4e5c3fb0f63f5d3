#include "output/csv_table.h"

#include <charconv>
#include <cmath>

namespace tavo {

void append_csv_number(std::string& out, double value) {
  if (!std::isfinite(value)) return;
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void append_csv_rows(std::string& out, const ResultBlock& block) {
  for (const PointResult& p : block.points) {
    out += block.is_profile ? "profile" : "breakthrough";
    for (double v :
         {p.time, p.position, p.Cm, p.Cim, p.Cflux, p.Cm_error, p.Cim_error, p.Cflux_error}) {
      out += ',';
      append_csv_number(out, v);
    }
    out += '\n';
  }
}

std::string moments_csv(const TransportProblem& problem, std::span<const double> positions) {
  std::string out = kMomentsHeader;
  for (double x : positions) {
    const PositionMoments m = temporal_moments(problem, x);
    append_csv_number(out, x);
    const double nan = std::nan("");
    for (double v : {m.resident.zeroth, m.resident.mean, m.resident.variance, m.flux.zeroth,
                     m.flux.mean, m.flux.variance, problem.model.Q * m.flux.zeroth}) {
      out += ',';
      append_csv_number(out, m.finite ? v : nan);
    }
    out += '\n';
  }
  return out;
}

}  // namespace tavo
