#include "output/result_table.h"

#include <cmath>

#include "output/csv_table.h"
#include "output/report.h"

namespace tavo {

namespace {

// Buffers are handed on to the files once they reach this size.
constexpr std::size_t kDrainThreshold = std::size_t{1} << 16;
// A result line with its CR LF; sizes each block's text in one allocation.
constexpr std::size_t kResultLineBytes = 76;

}  // namespace

ResultSink result_line_sink(ResultStream& out) {
  ResultSink sink;
  sink.prepare = [](const ResultBlock& block, std::string& lines) {
    lines.reserve(block.points.size() * kResultLineBytes);
    for (const PointResult& p : block.points) {
      append_result_line(lines, p.time, p.position, p.Cm, p.Cim);
    }
  };
  sink.consume = [&out](const ResultBlock& block, const std::string& lines) {
    // The data file's lines are byte for byte the report's.
    out.report += lines;
    out.data += lines;
    if (out.with_csv) append_csv_rows(out.csv, block, out.member);
    if (!out.first_not_finite) {
      for (const PointResult& p : block.points) {
        if (!std::isfinite(p.Cm) || !std::isfinite(p.Cim)) {
          out.first_not_finite = p;
          break;
        }
      }
    }
    if (out.report.size() >= kDrainThreshold && out.drain) out.drain(out);
  };
  return sink;
}

void write_result_table(ResultStream& out, const TransportProblem& problem,
                        const SweepRequest& request, const EvaluationOptions& options) {
  write_results_header(out.report);
  evaluate_sweeps(problem, request, options, result_line_sink(out));
}

void write_chain_member_table(ResultStream& out, std::span<const PointResult> results,
                              const SweepRequest& request) {
  write_results_header(out.report);
  const ResultSink sink = result_line_sink(out);
  std::size_t at = 0;
  std::string lines;
  for (const SweepRow& row : request.rows) {
    const ResultBlock block{row.is_profile, results.subspan(at, row.points())};
    at += row.points();
    lines.clear();
    sink.prepare(block, lines);
    sink.consume(block, lines);
  }
}

}  // namespace tavo
