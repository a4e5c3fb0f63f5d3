// The results table of a run: the engine's numbers as result lines, written to the report and,
// line for line, to the data file.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "model/chain_problem.h"
#include "model/transport_problem.h"
#include "solve/evaluation.h"
#include "solve/result_sweeps.h"

namespace tavo {

// Where result lines go: the table appends to the two buffers and calls `drain` whenever they
// have grown large, so that memory stays bounded however many points a deck asks for. Once the
// table is written, the caller drains what is left.
struct ResultStream {
  std::string report;
  std::string data;
  bool with_csv = false;  // also append CSV rows (output/csv_table.h) to `csv`
  int member = 0;         // the CSV rows' member column: none when 0
  std::string csv;
  // The first point whose Cm or Cim is not a finite number, if any.
  std::optional<PointResult> first_not_finite;
  std::function<void(ResultStream&)> drain;
};

// A sink that formats each block of points into result lines on the computing threads and
// appends them, in table order, to both buffers of `out`.
ResultSink result_line_sink(ResultStream& out);

// The results header, then one result line per point of `request`, in table order.
void write_result_table(ResultStream& out, const TransportProblem& problem,
                        const SweepRequest& request, const EvaluationOptions& options = {});

// The results header, then one result line per point of `request` for a daughter of a decay
// chain, whose values (evaluate_chain_sweeps) are `results`, in table order.
void write_chain_member_table(ResultStream& out, std::span<const PointResult> results,
                              const SweepRequest& request);

}  // namespace tavo
