// tavo._core: the Python face of the evaluation engine. A thin layer: deck records read, changed
// and written by deck name, points evaluated on every core with the interpreter lock released,
// parameter sets evaluated side by side, and whole runs as the command line makes them. The
// pure-Python package (python/tavo) shapes these into arrays, plots and distributed sweeps.
#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "deck/deck_parameters.h"
#include "deck/deck_schema.h"
#include "deck/deck_writer.h"
#include "deck/input_deck.h"
#include "deck/keyword_deck.h"
#include "deck/run_error.h"
#include "deck/units.h"
#include "fit/derived_estimates.h"
#include "fit/error_models.h"
#include "fit/fit.h"
#include "fit/fit_fields.h"
#include "fit/fit_plan.h"
#include "fit/fit_report.h"
#include "fit/free_parameters.h"
#include "fit/observations.h"
#include "fit/plan_report.h"
#include "model/chain_problem.h"
#include "model/transport_problem.h"
#include "output/report.h"
#include "pipeline/deck_notices.h"
#include "pipeline/deck_run.h"
#include "pipeline/output_file.h"
#include "pipeline/pipeline.h"
#include "solve/chain_evaluation.h"
#include "solve/deck_checks.h"
#include "solve/evaluation.h"
#include "solve/parallel_for.h"
#include "solve/result_sweeps.h"
#include "solve/temporal_moments.h"

namespace py = pybind11;

namespace tavo {
namespace {

// A deck as Python holds it: the record, the deck line of each value for the diagnostics that
// point at it (0 once the value is changed from Python) and the file it was read from.
using DeckRecord = LoadedDeck;

// The columns of an evaluated point, in the order Python receives them.
constexpr std::size_t kColumns = 6;
void store_point(const PointResult& point, double* out) {
  out[0] = point.Cm;
  out[1] = point.Cim;
  out[2] = point.Cflux;
  out[3] = point.Cm_error;
  out[4] = point.Cim_error;
  out[5] = point.Cflux_error;
}

// Python's face of a failed run: tavo.RunError, whose message is the command line's diagnostic.
// The exception types live as long as the interpreter: their handles are never released.
py::handle& run_error_type() {
  static py::handle type;
  return type;
}

// tavo.DeckWarning: a deck check's finding that does not stop the computation.
py::handle& deck_warning_type() {
  static py::handle type;
  return type;
}

[[noreturn]] void raise_run_error(const RunError& error) {
  throw RunFailure(error);
}

// Runs the deck checks as a run does: each finding that does not stop the run becomes a
// tavo.DeckWarning carrying the command line's warning line (a warnings filter set to "error"
// makes it an exception, as --strict does); a value with no solution raises tavo.RunError.
void warn_and_check(const DeckRecord& deck) {
  std::vector<std::string> warnings;
  RunNotices notices;
  notices.print = [&warnings](const std::string& line) { warnings.push_back(line); };
  const std::optional<RunError> error =
      apply_deck_checks(deck.name(), deck.input, deck.lines, notices);
  for (const std::string& line : warnings) {
    if (PyErr_WarnEx(deck_warning_type().ptr(), line.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
  if (error) raise_run_error(*error);
}

TransportProblem checked_problem(const DeckRecord& deck) {
  warn_and_check(deck);
  return build_problem(deck);
}

EvaluationOptions evaluation_options(const std::string& method, bool flux, bool errors,
                                     unsigned threads) {
  EvaluationOptions options;
  if (method == "classic") {
    options.inversion.method = InversionMethod::classic;
  } else if (method == "accurate") {
    options.inversion.method = InversionMethod::accurate;
  } else {
    throw py::value_error("method must be \"classic\" or \"accurate\", not \"" + method + "\"");
  }
  options.flux = flux;
  options.errors = errors;
  options.threads = threads;
  return options;
}

// Runs `body` on a thread of its own, given a cancel flag for the engine, while this thread (the
// interpreter's) waits without the interpreter lock and looks for signals every 50 ms. Ctrl-C
// sets the flag, the engine stops within a task's time, and the KeyboardInterrupt is raised once
// the thread has ended; a run stopped so replaces no file. `body` must not touch Python objects.
template <class Body>
auto interruptible(Body&& body) {
  using Result = decltype(body(static_cast<const std::atomic<bool>*>(nullptr)));
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<Result> result;
  std::exception_ptr failure;
  std::thread worker;
  const auto join = [&] {
    py::gil_scoped_release release;
    worker.join();
  };
  {
    py::gil_scoped_release release;
    worker = std::thread([&] {
      try {
        result.emplace(body(&cancel));
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_one();
    });
  }
  for (;;) {
    bool over = false;
    {
      py::gil_scoped_release release;
      std::unique_lock lock(mutex);
      over = finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
    if (over) break;
    if (PyErr_CheckSignals() != 0) {
      cancel = true;
      join();
      throw py::error_already_set();
    }
  }
  join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Writes `data` to `path` as the program writes its files: to a temporary file beside it that
// replaces the file only once complete, so that a failure leaves an earlier file as it was.
void write_file_atomically(const std::string& path, const py::bytes& data) {
  const std::string bytes = data;
  py::gil_scoped_release release;
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

// ----- Deck values by name -----

// A value changed from Python no longer stands on its deck line: diagnostics about it name the
// file without a line. `name` is a single value ("D", "THIST(2)") or a whole list ("TPROF").
void forget_line(DeckLines& lines, const std::string& name) {
  if (const SourceField* field = find_source_field(name)) {
    lines.sources.*field->line = 0;
    return;
  }
  if (const DeckField* field = find_deck_field(name)) {
    if (field->lines != nullptr) (lines.*field->lines).clear();
    if (field->line != nullptr) lines.*field->line = 0;
    return;
  }
  std::string_view list;
  std::size_t index = 0;
  const DeckField* field = split_list_entry(name, list, index) ? find_deck_field(list) : nullptr;
  if (field == nullptr || field->lines == nullptr) return;
  std::vector<int>& lines_of_list = lines.*field->lines;
  if (index < lines_of_list.size()) lines_of_list[index] = 0;
}

// A Python value as the message quotes it: its repr, cut.
std::string shown(const py::handle& value) {
  return shortened_text(py::repr(value).cast<std::string>());
}

py::array_t<double> to_array(const std::vector<double>& values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

std::vector<double> to_vector(const py::handle& values, const std::string& name) {
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!array || array.ndim() > 1) {
    PyErr_Clear();  // ensure() leaves the conversion's own error set
    throw py::type_error(name + " must be a sequence of numbers, not " + shown(values));
  }
  return std::vector<double>(array.data(), array.data() + array.size());
}

py::object get_value(const DeckRecord& deck, const std::string& name) {
  const TransportInput& in = deck.input;
  if (const double* value = find_deck_value(in, name)) return py::float_(*value);
  if (const DeckField* field = find_deck_field(name)) {
    switch (field->kind) {
      case ValueKind::text: {
        const std::string& text = in.*field->text;
        const std::size_t end = text.find_last_not_of(' ');
        return py::str(end == std::string::npos ? std::string() : text.substr(0, end + 1));
      }
      case ValueKind::integer:
        return py::int_(in.*field->integer);
      case ValueKind::list:
        return to_array(in.*field->list);
      case ValueKind::real:
        break;
    }
  }
  throw py::key_error("the deck has no value named \"" + name + "\"");
}

// A number for the deck value `name`; a TypeError names the value and what was expected.
double to_double(const py::handle& value, const std::string& name) {
  try {
    return value.cast<double>();
  } catch (const py::cast_error&) {
    throw py::type_error(name + " must be a number, not " + shown(value));
  }
}

std::int32_t to_int32(const py::handle& value, const std::string& name) {
  long long number = 0;
  try {
    number = value.cast<long long>();
  } catch (const py::cast_error&) {
    throw py::type_error(name + " must be a whole number, not " + shown(value));
  }
  if (number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(name + " must fit a 32-bit integer");
  }
  return static_cast<std::int32_t>(number);
}

// A list's count follows its length; a count of zero or below stays when the list stays empty.
std::int32_t count_for(std::size_t length, std::int32_t old_count) {
  if (length == 0) return std::min<std::int32_t>(old_count, 0);
  if (length > static_cast<std::size_t>(INT32_MAX)) throw py::value_error("list too long");
  return static_cast<std::int32_t>(length);
}

void set_value(DeckRecord& deck, const std::string& name, const py::handle& value) {
  TransportInput& in = deck.input;
  if (double* field = find_deck_value(in, name)) {
    if (auto shadowed = shadowed_value(in, name, &deck.lines, deck.name())) {
      throw py::value_error(*shadowed);
    }
    *field = to_double(value, name);
    forget_line(deck.lines, name);
    return;
  }
  const DeckField* field = find_deck_field(name);
  if (field == nullptr) throw py::key_error("the deck has no value named \"" + name + "\"");
  if (field->kind == ValueKind::text) {
    if (!py::isinstance<py::str>(value)) {
      throw py::type_error(name + " must be a str, not " + shown(value));
    }
    auto title = value.cast<std::string>();
    if (title.size() > kTitleWidth) {
      throw py::value_error(name + " holds at most " + std::to_string(kTitleWidth) + " characters");
    }
    if (title.find_first_of("\r\n") != std::string::npos) {
      throw py::value_error(name + " is one line");
    }
    title.resize(kTitleWidth, ' ');
    in.*field->text = title;
  } else if (field->kind == ValueKind::integer) {
    if (is_list_count(*field)) throw py::value_error(name + " follows the length of its list");
    in.*field->integer = to_int32(value, name);
  } else if (entry_of(*field).size() > 1 && entry_of(*field).front().kind == ValueKind::list) {
    // Lists read in pairs keep their length: set_inflow changes it.
    std::vector<double> values = to_vector(value, name);
    std::vector<double>& list = in.*field->list;
    if (values.size() != list.size()) {
      throw py::value_error(name + " holds " + std::to_string(list.size()) +
                            " values; set_inflow(times, concentrations) changes their number");
    }
    list = std::move(values);
  } else {
    std::vector<double>& list = in.*field->list;
    list = to_vector(value, name);
    std::int32_t& count = in.*field->count;
    count = count_for(list.size(), count);
    for (const DeckField& other : deck_fields()) {
      if (other.kind == ValueKind::integer && other.integer == field->count) {
        forget_line(deck.lines, std::string(other.name));
      }
    }
  }
  forget_line(deck.lines, name);
}

void set_inflow(DeckRecord& deck, const py::handle& times, const py::handle& concentrations) {
  std::vector<double> t = to_vector(times, "the inflow times");
  std::vector<double> c = to_vector(concentrations, "the inflow concentrations");
  if (t.size() != c.size()) {
    throw py::value_error("the inflow history needs as many concentrations as times");
  }
  for (const char* name : {"THIST", "CHIST", "NHIST"}) forget_line(deck.lines, name);
  deck.input.NHIST = count_for(t.size(), deck.input.NHIST);
  deck.input.THIST = std::move(t);
  deck.input.CHIST = std::move(c);
}

// ----- Deck text -----

// The deck text and the names of the values it holds only to the nearest double a deck can
// give. A NaN, which no deck text gives, is refused by name.
py::tuple deck_text(const DeckRecord& deck) {
  if (!deck.input.inflow_conditions.empty()) {
    throw py::value_error(
        "the deck holds inflow conditions a classic deck cannot hold (pulses, exponential or "
        "linear inflow); write it as a keyword deck");
  }
  const InexactDeckValues inexact = inexact_deck_values(deck.input);
  if (!inexact.not_a_number.empty()) {
    throw py::value_error(inexact.not_a_number + " is NaN, which a deck cannot hold");
  }
  if (const SourceField* rate = first_production(deck.input.sources)) {
    throw py::value_error(classic_deck_refusal(*rate));
  }
  if (const ProfileField* phase = first_profile(deck.input.profiles)) {
    throw py::value_error(classic_deck_refusal(*phase));
  }
  if (const ProfileField* phase = first_layered(deck.input.layers)) {
    throw py::value_error(classic_deck_refusal(*phase, true));
  }
  if (!deck.input.production_layers.empty()) throw py::value_error(classic_deck_layers_refusal());
  return py::make_tuple(py::bytes(write_input_deck(deck.input)), inexact.nearest);
}

// ----- Output points of the deck's own requests -----

// Times and positions of the results table in table order, and for each row whether it is a
// profile, its fixed time or position and its number of points.
// The inflow history as the run builds it from the observations: the start time and the
// concentration of each step.
py::tuple inflow_steps(const DeckRecord& deck) {
  std::vector<double> starts, levels;
  for (const InflowStep& step : build_inflow_histogram(deck.input.THIST, deck.input.CHIST).steps) {
    starts.push_back(step.TSTEP);
    levels.push_back(step.CHIST);
  }
  return py::make_tuple(to_array(starts), to_array(levels));
}

py::tuple output_points(const DeckRecord& deck) {
  const SweepRequest request = sweep_request(deck.input);
  std::vector<double> times, positions;
  py::list rows;
  for (const SweepRow& row : request.rows) {
    const std::uint64_t count = row.points();
    for (std::uint64_t j = 0; j < count; ++j) {
      times.push_back(row.time(static_cast<std::int64_t>(j)));
      positions.push_back(row.position(static_cast<std::int64_t>(j)));
    }
    rows.append(py::make_tuple(row.is_profile, row.fixed, count));
  }
  return py::make_tuple(to_array(times), to_array(positions), rows);
}

// ----- Evaluation -----

using InputArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<PointRequest> point_requests(const InputArray& times, const InputArray& positions) {
  if (times.ndim() != 1 || positions.ndim() != 1 || times.size() != positions.size()) {
    throw py::value_error("times and positions must be 1-D arrays of one length");
  }
  std::vector<PointRequest> points(static_cast<std::size_t>(times.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = PointRequest{times.data()[i], positions.data()[i]};
  }
  return points;
}

// One tavo.DeckWarning when points asked for lie outside the deck's column (where the solution
// has no meaning), naming the first.
void warn_about_positions(const DeckRecord& deck, const InputArray& positions) {
  const PositionFindings findings = check_positions(
      deck.input,
      std::span<const double>(positions.data(), static_cast<std::size_t>(positions.size())));
  if (findings.outside == 0) return;
  std::string text = format_diagnostic(RunError{deck.name(), 0, findings.first});
  if (findings.outside > 1) {
    const std::size_t more = findings.outside - 1;
    text += " (and " + std::to_string(more) + (more == 1 ? " more point" : " more points") +
            " outside the column)";
  }
  if (PyErr_WarnEx(deck_warning_type().ptr(), text.c_str(), 2) != 0) throw py::error_already_set();
}

// The values at the points: (points, columns), or (members, points, columns) for a deck with a
// decay chain.
py::array_t<double> evaluate(const DeckRecord& deck, const InputArray& times,
                             const InputArray& positions, const std::string& method, bool flux,
                             bool errors, unsigned threads) {
  const std::vector<PointRequest> points = point_requests(times, positions);
  const EvaluationOptions options = evaluation_options(method, flux, errors, threads);
  const TransportProblem problem = checked_problem(deck);
  warn_about_positions(deck, positions);
  const bool chain = !deck.input.members.empty();
  const std::size_t members = deck.input.members.size() + 1;
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(points.size()), py::ssize_t{kColumns}};
  if (chain) shape.insert(shape.begin(), static_cast<py::ssize_t>(members));
  py::array_t<double> result(shape);
  double* out = result.mutable_data();
  interruptible([&](const std::atomic<bool>* cancel) {
    return evaluating(deck.name(), [&] {
      EvaluationOptions interruptible_options = options;
      interruptible_options.cancel = cancel;
      std::vector<std::vector<PointResult>> values;
      if (chain) {
        values = evaluate_chain_members(make_chain_problem(problem, deck.input), points,
                                        interruptible_options);
      } else {
        values.push_back(evaluate_points(problem, points, interruptible_options));
      }
      for (const std::vector<PointResult>& member : values) {
        for (const PointResult& point : member) {
          store_point(point, out);
          out += kColumns;
        }
      }
      return true;
    });
  });
  return result;
}

// Checks the values each parameter set changes; one tavo.DeckWarning tells how many sets have
// values out of range and gives the first finding.
template <class SetInput>
void warn_about_sets(const DeckRecord& deck, const std::vector<std::string>& names,
                     std::size_t sets, const SetInput& set_input) {
  std::size_t sets_with_findings = 0;
  std::string first;
  for (std::size_t s = 0; s < sets; ++s) {
    for (const DeckFinding& finding : check_deck(set_input(s), deck.lines)) {
      if (std::find(names.begin(), names.end(), finding.name) == names.end()) continue;
      if (sets_with_findings++ == 0) {
        first = format_diagnostic(RunError{
            deck.name(), 0, "parameter set " + std::to_string(s) + ": " + finding.message});
      }
      break;
    }
  }
  if (sets_with_findings == 0) return;
  const std::string text =
      first + (sets_with_findings > 1 ? " (and " + std::to_string(sets_with_findings - 1) +
                                            " more parameter sets with values out of range)"
                                      : "");
  if (PyErr_WarnEx(deck_warning_type().ptr(), text.c_str(), 2) != 0) throw py::error_already_set();
}

// The input of parameter set s: the deck with the values of row s of `values` put in.
TransportInput set_input(const DeckRecord& deck, const std::vector<std::string>& names,
                         const InputArray& values, std::size_t s) {
  TransportInput input = deck.input;
  for (std::size_t k = 0; k < names.size(); ++k) {
    *find_deck_value(input, names[k]) = values.data()[s * names.size() + k];
  }
  return input;
}

// Refuses a table that is not one row of deck values per set.
void check_table(const DeckRecord& deck, const std::vector<std::string>& names,
                 const InputArray& values) {
  if (values.ndim() != 2 || values.shape(1) != static_cast<py::ssize_t>(names.size())) {
    throw py::value_error("the table must have one column per name");
  }
  TransportInput probe = deck.input;
  for (const std::string& name : names) {
    if (find_deck_value(probe, name) == nullptr) {
      throw py::key_error("the deck has no value named \"" + name + "\" to vary");
    }
    if (auto shadowed = shadowed_value(probe, name, &deck.lines, deck.name())) {
      throw py::value_error(*shadowed);
    }
  }
}

// Everything a sweep checks before any work, wherever the sets are then evaluated: the table,
// the options, the deck's values (tavo.DeckWarning, tavo.RunError) and each set's values.
void check_sets(const DeckRecord& deck, const std::vector<std::string>& names,
                const InputArray& values, const std::string& method, bool flux, bool errors,
                const InputArray& positions) {
  check_table(deck, names, values);
  const EvaluationOptions options = evaluation_options(method, flux, errors, 0);
  checked_problem(deck);
  warn_about_positions(deck, positions);
  if (const auto reason = options.invalid_reason()) {
    raise_run_error(RunError{deck.name(), 0, *reason});
  }
  warn_about_sets(deck, names, static_cast<std::size_t>(values.shape(0)),
                  [&](std::size_t s) { return set_input(deck, names, values, s); });
}

// Evaluates every parameter set (checked by check_sets): row s of `values` gives the deck values
// named in `names`. Sets are shared out among the threads as every parallel loop shares them
// (share_threads). The numbers do not depend on the sharing.
py::array_t<double> evaluate_sets(const DeckRecord& deck, const std::vector<std::string>& names,
                                  const InputArray& values, const InputArray& times,
                                  const InputArray& positions, const std::string& method, bool flux,
                                  bool errors, unsigned threads) {
  const std::vector<PointRequest> points = point_requests(times, positions);
  EvaluationOptions options = evaluation_options(method, flux, errors, threads);
  check_table(deck, names, values);
  build_problem(deck);
  const auto sets = static_cast<std::size_t>(values.shape(0));
  // The threads read a copy: Python may change the deck while they run.
  const DeckRecord base = deck;

  const std::size_t n = points.size();
  py::array_t<double> result(
      {static_cast<py::ssize_t>(sets), static_cast<py::ssize_t>(n), py::ssize_t{kColumns}});
  double* out = result.mutable_data();

  auto evaluate_set = [&](std::size_t s, unsigned set_threads) {
    const std::optional<TransportProblem> problem =
        make_transport_problem(set_input(base, names, values, s));
    EvaluationOptions set_options = options;
    set_options.threads = set_threads;
    const std::vector<PointResult> results = evaluate_points(*problem, points, set_options);
    for (std::size_t i = 0; i < n; ++i) store_point(results[i], out + (s * n + i) * kColumns);
  };

  auto evaluate_all_sets = [&] {
    const ThreadShare share = share_threads(thread_count(threads), sets);
    parallel_for(sets, {share.at_once, options.cancel},
                 [&](unsigned, std::size_t s) { evaluate_set(s, share.per_task); });
  };
  interruptible([&](const std::atomic<bool>* cancel) {
    options.cancel = cancel;
    return evaluating(deck.name(), [&] {
      evaluate_all_sets();
      return true;
    });
  });
  return result;
}

// ----- Moments -----

// Temporal moments of the breakthrough curves at `positions`: per position whether they are
// finite, the resident and flux-averaged zeroth moment, mean and variance, the mass through the
// position and the agreement of the two circles of the small-p expansion. Values of curves whose
// moments are not finite are NaN. A deck with a decay chain gives every member's, member after
// member (members x positions values).
py::dict moments(const DeckRecord& deck, const InputArray& positions) {
  if (positions.ndim() != 1) throw py::value_error("positions must be a 1-D array");
  const ChainProblem chain = make_chain_problem(checked_problem(deck), deck.input);
  const auto n = static_cast<std::size_t>(positions.size());
  const std::size_t members = chain.members.size();
  std::vector<PositionMoments> values(n * members);
  interruptible([&](const std::atomic<bool>* cancel) {
    return evaluating(deck.name(), [&] {
      for (std::size_t j = 0; j < members; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
          if (cancel->load()) throw EvaluationCancelled();
          values[j * n + i] = chain_temporal_moments(chain, j, positions.data()[i]);
        }
      }
      return true;
    });
  });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double Q = chain.members[0].model.Q;
  constexpr const char* kNames[] = {"zeroth",    "mean",          "variance",       "flux_zeroth",
                                    "flux_mean", "flux_variance", "relative_error", "mass"};
  std::vector<double> columns[std::size(kNames)];
  std::vector<bool> finite;
  for (const PositionMoments& m : values) {
    finite.push_back(m.finite);
    const double row[] = {m.resident.zeroth, m.resident.mean,  m.resident.variance,
                          m.flux.zeroth,     m.flux.mean,      m.flux.variance,
                          m.relative_error,  Q * m.flux.zeroth};
    for (std::size_t k = 0; k < std::size(row); ++k) columns[k].push_back(m.finite ? row[k] : nan);
  }
  py::dict out;
  for (std::size_t k = 0; k < std::size(kNames); ++k) out[kNames[k]] = to_array(columns[k]);
  out["finite"] = finite;
  return out;
}

// ----- Runs -----

// ----- Units -----

// Units from the command line's list ("length=cm,time=h"); its problem as a ValueError.
Units units_of(const std::string& list) {
  auto parsed = parse_units(list);
  if (const std::string* problem = std::get_if<std::string>(&parsed))
    throw py::value_error(*problem);
  return std::get<Units>(std::move(parsed));
}

py::dict declared_units(const std::string& list) {
  const Units units = units_of(list);
  py::dict out;
  for (const UnitField& field : kUnitFields) {
    if (!(units.*field.member).empty()) out[py::str(std::string(field.key))] = units.*field.member;
  }
  return out;
}

// The name for people and the unit (empty when it has none or is not declared) of a quantity.
py::tuple quantity_of(const std::string& name, const std::string& list) {
  const std::optional<Quantity> quantity = find_quantity(name);
  if (!quantity) throw py::key_error("no quantity is named " + name);
  return py::make_tuple(std::string(quantity->label), unit_text(*quantity, units_of(list)));
}

py::tuple run(const std::string& deck, const std::string& output_dir, const std::string& method,
              bool csv, bool strict, unsigned threads, const std::string& unit_list) {
  const Units units = units_of(unit_list);
  const RunFiles files = files_for_argument(deck, output_dir, csv);
  const EvaluationOptions options = evaluation_options(method, false, false, threads);
  std::vector<std::string> warnings;
  RunNotices notices;
  notices.strict = strict;
  notices.print = [&warnings](const std::string& line) { warnings.push_back(line); };
  const std::optional<RunError> error = interruptible([&](const std::atomic<bool>* cancel) {
    EvaluationOptions interruptible_options = options;
    interruptible_options.cancel = cancel;
    return run_deck(files, interruptible_options, notices, {}, units);
  });
  for (const std::string& line : warnings) {
    if (PyErr_WarnEx(deck_warning_type().ptr(), line.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
  if (error) raise_run_error(*error);
  return py::make_tuple(files.deck, files.report, files.data, files.csv, files.moments);
}

// ----- Fits -----------------------------------------------------------------------------------

// Observations from columns, `observe` as the data files write it ("mobile", "Cim", ...); the
// rows are numbered as those of a CSV file with a header, for the diagnostics, which name `data`.
std::vector<Observation> observations_from(const InputArray& time, const InputArray& position,
                                           const InputArray& concentration,
                                           const InputArray& weight,
                                           const std::vector<std::string>& observe,
                                           const std::string& data) {
  const auto n = static_cast<std::size_t>(time.size());
  if (time.ndim() != 1 || position.ndim() != 1 || concentration.ndim() != 1 || weight.ndim() != 1 ||
      static_cast<std::size_t>(position.size()) != n ||
      static_cast<std::size_t>(concentration.size()) != n ||
      static_cast<std::size_t>(weight.size()) != n || observe.size() != n) {
    throw py::value_error("the observations' columns must be 1-D and of one length");
  }
  std::vector<Observation> observations(n);
  for (std::size_t i = 0; i < n; ++i) {
    Observation& o = observations[i];
    o.time = time.data()[i];
    o.position = position.data()[i];
    o.concentration = concentration.data()[i];
    o.weight = weight.data()[i];
    o.line = static_cast<int>(i) + 2;
    std::optional<ObserveField> observed = parse_observe_field(observe[i]);
    if (!observed) raise_run_error(RunError{data, o.line, observed_problem(observe[i])});
    o.observe = observed->observe;
    o.member = std::move(observed->member);
  }
  return observations;
}

// The columns of an observation table: time, position, concentration, weight, observe (0 mobile,
// 1 immobile, 2 flux), sigma and the chain member observed ("" for the deck's own solute).
py::tuple observation_columns(const std::vector<Observation>& rows) {
  std::vector<double> t, x, c, w, sigma;
  std::vector<int> observe;
  std::vector<std::string> member;
  for (const Observation& o : rows) {
    t.push_back(o.time);
    x.push_back(o.position);
    c.push_back(o.concentration);
    w.push_back(o.weight);
    sigma.push_back(o.sigma);
    observe.push_back(static_cast<int>(o.observe));
    member.push_back(o.member);
  }
  return py::make_tuple(to_array(t), to_array(x), to_array(c), to_array(w), observe,
                        to_array(sigma), member);
}

// The fit's inputs besides the deck as Python's diagnostics name them: the observations' file
// (or "data") and the free list.
FitInputNames fit_input_names(const std::string& data) {
  return {data, "free"};
}

// The free parameters of a list written as on the command line: "Q,D=0.01:1".
std::vector<std::tuple<std::string, double, double>> parse_free_list(const std::string& list) {
  std::vector<std::tuple<std::string, double, double>> free;
  for (const FreeParameter& p : parse_free_lists(std::span(&list, 1), fit_input_names(""))) {
    free.emplace_back(p.name, p.lower, p.upper);
  }
  return free;
}

py::object optional_float(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// Adds each of `fields` of `record` to `out` as Python values (None for an empty optional).
template <class Record, std::size_t N>
void add_fields(py::dict& out, const ResultField<Record> (&fields)[N], const Record& record) {
  for_each_field(fields, record, [&](const char* name, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<double>>) {
      out[name] = optional_float(value);
    } else {
      out[name] = value;
    }
  });
}

// The options of a fit from Python's arguments.
FitOptions fit_options(std::optional<std::int32_t> starts, std::uint64_t seed,
                       std::int32_t max_iterations, double gradient_tolerance,
                       double function_tolerance, double parameter_tolerance, bool profiles,
                       unsigned threads) {
  FitOptions options;
  options.starts = starts;
  options.seed = seed;
  options.max_iterations = max_iterations;
  options.gradient_tolerance = gradient_tolerance;
  options.function_tolerance = function_tolerance;
  options.parameter_tolerance = parameter_tolerance;
  options.profiles = profiles;
  options.threads = threads;
  return options;
}

// The error model of `errors=` ("relative[:FLOOR]" or empty) and `balance=`.
ErrorModel read_error_model(const std::string& errors, const std::string& balance) {
  ErrorModel model;
  if (!errors.empty()) {
    if (auto problem = parse_relative_errors(errors, model)) throw py::value_error(*problem);
  }
  if (auto problem = parse_balance(balance, model)) throw py::value_error(*problem);
  return model;
}

// The fields of a fit's result as a dict, the fitted deck (`deck` with the estimates in place)
// among them.
py::dict fit_result_dict(const FitResult& result, const DeckRecord& deck) {
  py::dict out;
  py::list parameters;
  for (const ParameterEstimate& e : result.parameters) {
    py::dict p;
    p["name"] = e.name;
    p["initial"] = e.initial;
    p["value"] = e.value;
    p["lower"] = e.lower;
    p["upper"] = e.upper;
    p["determined"] = e.determined;
    p["at_bound"] = e.at_bound;
    p["std_error"] = optional_float(e.std_error);
    p["ci_low"] = optional_float(e.ci_low);
    p["ci_high"] = optional_float(e.ci_high);
    p["profiled"] = e.profiled;
    p["profile_low"] = optional_float(e.profile_low);
    p["profile_high"] = optional_float(e.profile_high);
    p["digits"] = e.digits;
    p["experiments"] = experiments_of(result, e);
    parameters.append(p);
  }
  out["parameters"] = parameters;
  py::list correlation;
  for (const std::optional<double>& c : result.correlation) correlation.append(optional_float(c));
  out["correlation"] = correlation;
  add_fields(out, kFitSummaryFields, result);
  add_fields(out, kFitStartCountFields, result);
  py::dict information;
  add_fields(information, kInformationFields, result.information);
  out["information"] = information;
  out["weights_used"] =
      describe_error_model(result.errors, result.sigma_column, result.weight_column);
  out["weights"] = to_array(result.weights);
  py::list outcomes;
  for (const StartOutcome& start : result.starts) {
    py::dict o;
    add_fields(o, kStartFields, start);
    outcomes.append(o);
  }
  out["starts"] = outcomes;
  out["fitted"] = to_array(result.fitted);
  out["residuals"] = to_array(result.residuals);
  DeckRecord fitted{result.fitted_deck, deck.lines, deck.source};
  for (const std::string& name : moved_names(result, 0)) forget_line(fitted.lines, name);
  out["deck"] = fitted;
  py::dict groups;
  add_fields(groups, kGroupFields, result.groups);
  out["groups"] = groups;
  py::dict derived;
  for (const DerivedEstimate& d : derived_estimates(result)) {
    derived[std::string(d.name).c_str()] = py::make_tuple(d.value, optional_float(d.std_error));
  }
  out["derived"] = derived;
  return out;
}

// Fits the free parameters of `deck` to the observations as `tavo fit` does; the result's fields
// as a dict, the fitted deck among them. Problems of the input raise tavo.RunError naming the
// deck, the observations (`data`) or "free", as the command line names its deck, --data and
// --free.
py::dict fit(const DeckRecord& deck, const InputArray& time, const InputArray& position,
             const InputArray& concentration, const InputArray& weight,
             const std::vector<std::string>& observe, const std::string& data,
             const std::vector<std::tuple<std::string, double, double>>& free_list,
             std::optional<std::int32_t> starts, std::uint64_t seed, std::int32_t max_iterations,
             double gradient_tolerance, double function_tolerance, double parameter_tolerance,
             bool profiles, unsigned threads, const std::vector<double>& sigma,
             const std::string& errors, const std::string& balance) {
  std::vector<Observation> observations =
      observations_from(time, position, concentration, weight, observe, data);
  ErrorModel error_model;
  for (std::size_t i = 0; i < sigma.size() && i < observations.size(); ++i) {
    observations[i].sigma = sigma[i];  // already checked and turned into weights by the caller
  }
  error_model = read_error_model(errors, balance);
  std::vector<FreeParameter> free;
  for (const auto& [name, lower, upper] : free_list) free.push_back({name, lower, upper});
  const FitOptions options =
      fit_options(starts, seed, max_iterations, gradient_tolerance, function_tolerance,
                  parameter_tolerance, profiles, threads);
  warn_and_check(deck);
  check_fit_request(deck, observations, free, options, fit_input_names(data), error_model);
  const FitResult result = interruptible([&](const std::atomic<bool>* cancel) {
    FitOptions interruptible_options = options;
    interruptible_options.evaluation.cancel = cancel;
    return fit_request(deck, observations, free, interruptible_options, error_model);
  });

  return fit_result_dict(result, deck);
}

// A fit plan as Python holds it: each list item (text, line), each shared value (text, line,
// [(experiment, line), ...], name), the experiments and models as dicts; lines are 0 for what
// was not read from a file.
py::list items_to_python(const std::vector<PlanItem>& items) {
  py::list out;
  for (const PlanItem& item : items) out.append(py::make_tuple(item.text, item.line));
  return out;
}

std::vector<PlanItem> items_from_python(const py::handle& list) {
  std::vector<PlanItem> items;
  for (const auto& [text, line] : list.cast<std::vector<std::pair<std::string, int>>>()) {
    items.push_back(PlanItem{text, line});
  }
  return items;
}

py::list shared_to_python(const std::vector<PlanShared>& shared) {
  py::list out;
  for (const PlanShared& item : shared) {
    out.append(py::make_tuple(item.value.text, item.value.line, items_to_python(item.experiments),
                              item.name));
  }
  return out;
}

std::vector<PlanShared> shared_from_python(const py::handle& list) {
  std::vector<PlanShared> shared;
  for (const py::handle& entry : list) {
    const auto item = entry.cast<py::tuple>();
    shared.push_back(PlanShared{PlanItem{item[0].cast<std::string>(), item[1].cast<int>()},
                                items_from_python(item[2]), item[3].cast<std::string>()});
  }
  return shared;
}

py::dict plan_to_python(const FitPlan& plan) {
  py::dict out;
  out["source"] = plan.source;
  out["errors"] = plan.errors_text;
  out["balance"] = plan.balance_text;
  out["shared"] = shared_to_python(plan.shared);
  py::list experiments;
  for (const PlanExperiment& e : plan.experiments) {
    py::dict entry;
    entry["name"] = e.name;
    entry["line"] = e.line;
    entry["deck"] = e.deck;
    entry["deck_line"] = e.deck_line;
    entry["data"] = e.data;
    entry["data_line"] = e.data_line;
    entry["free"] = items_to_python(e.free);
    entry["tie"] = items_to_python(e.tie);
    entry["set"] = items_to_python(e.set);
    experiments.append(entry);
  }
  out["experiments"] = experiments;
  py::list models;
  for (const PlanModel& m : plan.models) {
    py::dict entry;
    entry["name"] = m.name;
    entry["line"] = m.line;
    entry["shared"] = shared_to_python(m.shared);
    for (const auto& [key, lists] :
         {std::pair{"free", &m.free}, std::pair{"tie", &m.tie}, std::pair{"set", &m.set}}) {
      py::list per_experiment;
      for (const std::vector<PlanItem>& items : *lists)
        per_experiment.append(items_to_python(items));
      entry[key] = per_experiment;
    }
    models.append(entry);
  }
  out["models"] = models;
  return out;
}

// The plan of `plan_to_python`'s form; the error model from its texts, or from `errors` and
// `balance` when either is given (as --errors and --balance replace a plan's).
FitPlan plan_from_python(const py::dict& in, const std::string& errors,
                         const std::string& balance) {
  FitPlan plan;
  plan.source = in["source"].cast<std::string>();
  plan.errors_text = in["errors"].cast<std::string>();
  plan.balance_text = in["balance"].cast<std::string>();
  const bool replaced = !errors.empty() || !balance.empty();
  plan.errors =
      read_error_model(replaced ? errors : plan.errors_text,
                       replaced ? (balance.empty() ? "none" : balance)
                                : (plan.balance_text.empty() ? "none" : plan.balance_text));
  plan.shared = shared_from_python(in["shared"]);
  for (const py::handle& handle : in["experiments"].cast<py::list>()) {
    const auto e = handle.cast<py::dict>();
    PlanExperiment experiment;
    experiment.name = e["name"].cast<std::string>();
    experiment.line = e["line"].cast<int>();
    experiment.deck = e["deck"].cast<std::string>();
    experiment.deck_line = e["deck_line"].cast<int>();
    experiment.data = e["data"].cast<std::string>();
    experiment.data_line = e["data_line"].cast<int>();
    experiment.free = items_from_python(e["free"]);
    experiment.tie = items_from_python(e["tie"]);
    experiment.set = items_from_python(e["set"]);
    plan.experiments.push_back(std::move(experiment));
  }
  for (const py::handle& handle : in["models"].cast<py::list>()) {
    const auto m = handle.cast<py::dict>();
    PlanModel model;
    model.name = m["name"].cast<std::string>();
    model.line = m["line"].cast<int>();
    model.shared = shared_from_python(m["shared"]);
    for (const auto& [key, lists] : {std::pair{"free", &model.free}, std::pair{"tie", &model.tie},
                                     std::pair{"set", &model.set}}) {
      for (const py::handle& items : m[key].cast<py::list>()) {
        lists->push_back(items_from_python(items));
      }
      lists->resize(plan.experiments.size());
    }
    plan.models.push_back(std::move(model));
  }
  return plan;
}

// Reads a plan's text as `tavo fit PLAN.toml` does; problems raise tavo.RunError naming the line.
py::dict read_plan(const std::string& text, const std::string& source) {
  auto read = read_fit_plan(text, source);
  if (const RunError* error = std::get_if<RunError>(&read)) raise_run_error(*error);
  return plan_to_python(std::get<FitPlan>(read));
}

// A fit's result with each experiment's part (name, n, SSQ, fitted deck, groups, derived values).
py::dict plan_fit_dict(const FitResult& result, const std::vector<DeckRecord>& records) {
  py::dict out = fit_result_dict(result, records.front());
  py::list parts;
  for (std::size_t e = 0; e < result.experiments.size(); ++e) {
    const ExperimentFit& part = result.experiments[e];
    py::dict entry;
    entry["name"] = part.name;
    entry["n"] = part.n;
    entry["ssq"] = part.ssq;
    entry["first"] = part.first;
    entry["count"] = part.count;
    DeckRecord fitted{part.fitted_deck, records[e].lines, records[e].source};
    for (const std::string& name : moved_names(result, e)) forget_line(fitted.lines, name);
    entry["deck"] = fitted;
    py::dict groups;
    add_fields(groups, kGroupFields, part.groups);
    entry["groups"] = groups;
    py::dict derived;
    for (const DerivedEstimate& d : derived_estimates(result, e)) {
      derived[std::string(d.name).c_str()] = py::make_tuple(d.value, optional_float(d.std_error));
    }
    entry["derived"] = derived;
    parts.append(entry);
  }
  out["experiments"] = parts;
  return out;
}

// Fits a plan (plan_to_python's form) as `tavo fit PLAN.toml` does: each experiment's deck
// (`decks`) and observations (`data`: the columns time, position, concentration, weight,
// observe, the source's name and sigma) given, every model fitted and ranked. Returns "names",
// "fits" (each a fit's dict with its experiments), "ranking" and "criterion".
py::dict fit_plan(const py::dict& plan_values, const py::list& decks, const py::list& data,
                  std::optional<std::int32_t> starts, std::uint64_t seed,
                  std::int32_t max_iterations, double gradient_tolerance, double function_tolerance,
                  double parameter_tolerance, bool profiles, unsigned threads,
                  const std::string& errors, const std::string& balance) {
  const FitPlan plan = plan_from_python(plan_values, errors, balance);
  if (decks.size() != plan.experiments.size() || data.size() != plan.experiments.size()) {
    throw py::value_error("a deck and observations for each experiment of the plan");
  }
  std::vector<DeckRecord> records;
  std::vector<TransportInput> inputs;
  std::vector<std::vector<Observation>> rows;
  for (std::size_t e = 0; e < plan.experiments.size(); ++e) {
    records.push_back(decks[e].cast<DeckRecord>());
    warn_and_check(records.back());
    inputs.push_back(records.back().input);
    const auto columns = data[e].cast<py::tuple>();
    const std::string source = columns[5].cast<std::string>();
    std::vector<Observation> observations = observations_from(
        columns[0].cast<InputArray>(), columns[1].cast<InputArray>(), columns[2].cast<InputArray>(),
        columns[3].cast<InputArray>(), columns[4].cast<std::vector<std::string>>(), source);
    const auto sigma = columns[6].cast<std::vector<double>>();
    for (std::size_t i = 0; i < sigma.size() && i < observations.size(); ++i) {
      observations[i].sigma = sigma[i];
    }
    rows.push_back(std::move(observations));
  }
  const FitOptions options =
      fit_options(starts, seed, max_iterations, gradient_tolerance, function_tolerance,
                  parameter_tolerance, profiles, threads);
  PlanResults results;
  results.names = plan_model_names(plan);
  for (std::size_t m = 0; m < results.names.size(); ++m) {
    auto built = build_fit_problem(plan, m, inputs, rows, options);
    if (const RunError* error = std::get_if<RunError>(&built)) raise_run_error(*error);
    results.problems.push_back(std::get<FitProblem>(std::move(built)));
  }
  for (const FitProblem& problem : results.problems) {
    results.fits.push_back(interruptible([&](const std::atomic<bool>* cancel) {
      FitOptions interruptible_options = options;
      interruptible_options.evaluation.cancel = cancel;
      return evaluating(plan.source, [&] { return fit_problem(problem, interruptible_options); });
    }));
  }
  rank_plan_models(results);
  py::dict out;
  out["names"] = results.names;
  py::list fits;
  for (const FitResult& fit : results.fits) fits.append(plan_fit_dict(fit, records));
  out["fits"] = fits;
  py::list ranking;
  for (const ModelRanking& r : results.ranking) {
    py::dict entry;
    entry["model"] = results.names[r.model];
    entry["rank"] = r.rank;
    entry["delta"] = r.delta;
    entry["weight"] = r.weight;
    entry["evidence_ratio"] = r.evidence_ratio;
    ranking.append(entry);
  }
  out["ranking"] = ranking;
  out["criterion"] = results.by_aicc ? "AICc" : "AIC";
  out["best"] = results.best;
  return out;
}

// The deck's results table as the report's sweeps compute it: time, position, Cm, Cim per point.
py::array_t<double> table_values(const DeckRecord& deck, const std::string& method) {
  const EvaluationOptions options = evaluation_options(method, false, false, 0);
  const TransportProblem problem = build_problem(deck);
  const SweepRequest request = sweep_request(deck.input);
  std::vector<double> values;
  interruptible([&](const std::atomic<bool>* cancel) {
    EvaluationOptions interruptible_options = options;
    interruptible_options.cancel = cancel;
    return evaluating(deck.name(), [&] {
      ResultSink sink;
      sink.consume = [&](const ResultBlock& block, const std::string&) {
        for (const PointResult& point : block.points) {
          values.insert(values.end(), {point.time, point.position, point.Cm, point.Cim});
        }
      };
      evaluate_sweeps(problem, request, interruptible_options, sink);
      return true;
    });
  });
  py::array_t<double> result({static_cast<py::ssize_t>(values.size() / 4), py::ssize_t{4}});
  std::copy(values.begin(), values.end(), result.mutable_data());
  return result;
}

std::string result_line(double time, double position, double Cm, double Cim) {
  std::string line;
  append_result_line(line, time, position, Cm, Cim);
  return line;
}

// Pickled as its values and their deck lines, row by row of the deck schema, so that a deck
// travels to other processes unchanged, bits included.
py::tuple deck_state(const DeckRecord& deck) {
  const TransportInput& in = deck.input;
  py::list values, lines;
  for (const DeckField& field : deck_fields()) {
    switch (field.kind) {
      case ValueKind::text:
        values.append(py::str(in.*field.text));
        break;
      case ValueKind::real:
        values.append(py::float_(in.*field.real));
        break;
      case ValueKind::integer:
        values.append(py::int_(in.*field.integer));
        break;
      case ValueKind::list:
        values.append(py::cast(in.*field.list));
        break;
    }
    if (field.lines != nullptr) {
      lines.append(py::cast(deck.lines.*field.lines));
    } else {
      lines.append(py::int_(deck.lines.*field.line));
    }
  }
  // The inflow conditions beyond the histogram: pulses, exponential inputs, the linear series.
  py::list dirac, exponential;
  const InflowConditions& c = in.inflow_conditions;
  for (const DiracInput& d : c.dirac) dirac.append(py::make_tuple(d.mass, d.time));
  for (const ExponentialInput& e : c.exponential) {
    exponential.append(py::make_tuple(e.Ca, e.Cb, e.lambda, e.start, e.end));
  }
  // The production rates with their lines.
  py::list production;
  for (const SourceField& field : source_fields()) {
    production.append(py::make_tuple(in.sources.*field.rate, deck.lines.sources.*field.line));
  }
  // The initial values' parts that vary in depth, and the line of the first.
  py::list profiles;
  for (const ProfileField& phase : profile_fields()) {
    const ExponentialProfile& e = in.profiles.*phase.profile;
    profiles.append(py::make_tuple(e.Cb, e.lambda));
  }
  // The values given in layers: each phase's layers, the production layers and their line.
  py::list phases;
  for (const ProfileField& phase : profile_fields()) {
    py::list rows;
    for (const DepthLayer& layer : in.layers.*phase.layers) {
      rows.append(py::make_tuple(layer.top, layer.bottom, layer.value));
    }
    phases.append(rows);
  }
  py::list production_layers;
  for (const ProductionLayer& layer : in.production_layers) {
    py::list rates;
    for (const SourceField& field : source_fields()) rates.append(layer.rates.*field.rate);
    production_layers.append(py::make_tuple(layer.top, layer.bottom, rates));
  }
  return py::make_tuple(values, lines, deck.source,
                        py::make_tuple(dirac, exponential, py::cast(c.linear.times),
                                       py::cast(c.linear.values), deck.lines.inflow_conditions),
                        production, py::make_tuple(profiles, deck.lines.profiles),
                        py::make_tuple(phases, production_layers, deck.lines.production_layers));
}

DeckRecord deck_from_state(const py::tuple& state) {
  const std::span<const DeckField> fields = deck_fields();
  // Decks pickled before the inflow conditions were known have three items, those pickled before
  // production was known four, before initial profiles were known five, before values in
  // layers were known six; what they lack is absent from the deck.
  if (state.size() < 3 || state.size() > 7) throw std::runtime_error("not a pickled deck");
  const auto values = state[0].cast<py::list>();
  const auto lines = state[1].cast<py::list>();
  if (values.size() != fields.size() || lines.size() != fields.size()) {
    throw std::runtime_error("not a pickled deck");
  }
  DeckRecord deck;
  TransportInput& in = deck.input;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const DeckField& field = fields[i];
    switch (field.kind) {
      case ValueKind::text:
        in.*field.text = values[i].cast<std::string>();
        break;
      case ValueKind::real:
        in.*field.real = values[i].cast<double>();
        break;
      case ValueKind::integer:
        in.*field.integer = values[i].cast<std::int32_t>();
        break;
      case ValueKind::list:
        in.*field.list = values[i].cast<std::vector<double>>();
        break;
    }
    if (field.lines != nullptr) {
      deck.lines.*field.lines = lines[i].cast<std::vector<int>>();
    } else {
      deck.lines.*field.line = lines[i].cast<int>();
    }
  }
  deck.source = state[2].cast<std::string>();
  if (state.size() == 3) return deck;
  const auto conditions = state[3].cast<py::tuple>();
  InflowConditions& c = in.inflow_conditions;
  for (const py::handle d : conditions[0].cast<py::list>()) {
    const auto t = d.cast<py::tuple>();
    c.dirac.push_back({t[0].cast<double>(), t[1].cast<double>()});
  }
  for (const py::handle e : conditions[1].cast<py::list>()) {
    const auto t = e.cast<py::tuple>();
    c.exponential.push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(),
                             t[3].cast<double>(), t[4].cast<double>()});
  }
  c.linear.times = conditions[2].cast<std::vector<double>>();
  c.linear.values = conditions[3].cast<std::vector<double>>();
  deck.lines.inflow_conditions = conditions[4].cast<int>();
  if (state.size() == 7) {
    const auto saved = state[6].cast<py::tuple>();
    const auto phases = saved[0].cast<py::list>();
    const std::span<const ProfileField> fields_of = profile_fields();
    if (phases.size() != fields_of.size()) throw std::runtime_error("not a pickled deck");
    for (std::size_t i = 0; i < fields_of.size(); ++i) {
      for (const py::handle row : phases[i].cast<py::list>()) {
        const auto t = row.cast<py::tuple>();
        (in.layers.*fields_of[i].layers)
            .push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>()});
      }
    }
    const std::span<const SourceField> rates = source_fields();
    for (const py::handle row : saved[1].cast<py::list>()) {
      const auto t = row.cast<py::tuple>();
      ProductionLayer layer{t[0].cast<double>(), t[1].cast<double>(), {}};
      const auto values_of = t[2].cast<std::vector<double>>();
      if (values_of.size() != rates.size()) throw std::runtime_error("not a pickled deck");
      for (std::size_t k = 0; k < rates.size(); ++k) layer.rates.*rates[k].rate = values_of[k];
      in.production_layers.push_back(layer);
    }
    deck.lines.production_layers = saved[2].cast<int>();
  }
  if (state.size() >= 6) {
    const auto saved = state[5].cast<py::tuple>();
    const auto profiles = saved[0].cast<py::list>();
    const std::span<const ProfileField> phases = profile_fields();
    if (profiles.size() != phases.size()) throw std::runtime_error("not a pickled deck");
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const auto e = profiles[i].cast<py::tuple>();
      in.profiles.*phases[i].profile = {e[0].cast<double>(), e[1].cast<double>()};
    }
    deck.lines.profiles = saved[1].cast<int>();
  }
  if (state.size() >= 5) {
    const auto production = state[4].cast<py::list>();
    const std::span<const SourceField> rates = source_fields();
    if (production.size() != rates.size()) throw std::runtime_error("not a pickled deck");
    for (std::size_t i = 0; i < rates.size(); ++i) {
      const auto rate = production[i].cast<py::tuple>();
      in.sources.*rates[i].rate = rate[0].cast<double>();
      deck.lines.sources.*rates[i].line = rate[1].cast<int>();
    }
  }
  return deck;
}

}  // namespace
}  // namespace tavo

PYBIND11_MODULE(_core, m) {
  using namespace tavo;
  m.doc() = "tavo's evaluation engine; use the tavo package rather than this module.";

  run_error_type() = py::handle(
      PyErr_NewExceptionWithDoc("tavo.RunError",
                                "A run that cannot go on; the message is the command line's "
                                "diagnostic, and file, line and problem give its parts.",
                                PyExc_Exception, nullptr));
  m.attr("RunError") = run_error_type();
  deck_warning_type() = py::handle(PyErr_NewExceptionWithDoc(
      "tavo.DeckWarning",
      "A deck value outside its range; the message is the command line's warning line.",
      PyExc_UserWarning, nullptr));
  m.attr("DeckWarning") = deck_warning_type();
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const RunFailure& failure) {
      py::object error = run_error_type()(failure.what());
      error.attr("file") = failure.error().file;
      error.attr("line") = failure.error().line;
      error.attr("problem") = failure.error().problem;
      PyErr_SetObject(run_error_type().ptr(), error.ptr());
    }
  });

  py::class_<DeckRecord>(m, "DeckRecord")
      .def(py::init<>())
      .def("get", &get_value)
      .def("set", &set_value)
      .def("set_inflow", &set_inflow)
      .def("inflow_steps", &inflow_steps)
      .def("names", [](const DeckRecord& deck) { return deck_value_names(deck.input); })
      .def("copy", [](const DeckRecord& deck) { return deck; })
      .def("text", &deck_text,
           "The deck text (bytes) and the names of values it can hold only to the nearest double.")
      .def(
          "keyword_text",
          [](const DeckRecord& deck) {
            std::string problem;
            std::optional<std::string> text = write_keyword_deck(deck.input, &problem);
            if (!text) throw py::value_error(problem);
            return py::bytes(*text);
          },
          "The keyword deck text (bytes).")
      .def_property_readonly(
          "members",
          [](const DeckRecord& deck) {
            // The deck's own solute is the chain's first member, "1".
            std::vector<std::string> names{"1"};
            for (const ChainMember& member : deck.input.members) names.push_back(member.name);
            return names;
          },
          "The names of a decay chain's members, the deck's own solute first; one name for a "
          "deck without a chain.")
      .def_property_readonly("kind",
                             [](const DeckRecord& deck) {
                               return deck.kind == DeckKind::keyword ? "keyword" : "classic";
                             })
      .def_readwrite("source", &DeckRecord::source)
      .def(py::self == py::self)
      .def(py::pickle(&deck_state, &deck_from_state));

  m.def(
      "deck_fields",
      [] {
        py::list rows;
        constexpr const char* kKinds[] = {"text", "real", "integer", "list"};
        for (const DeckField& field : deck_fields()) {
          rows.append(
              py::make_tuple(std::string(field.name), kKinds[static_cast<int>(field.kind)]));
        }
        return rows;
      },
      "The deck's values in deck order: (name, kind), kind one of text, real, integer, list.");
  m.def("read_deck_file",
        [](const std::string& path) { return read_deck(read_deck_file(path), path); });
  m.def("write_file", &write_file_atomically, py::arg("path"), py::arg("data"));
  m.def(
      "read_deck_text",
      [](const std::string& text, const std::string& source) { return read_deck(text, source); },
      py::arg("text"), py::arg("source") = "");
  m.def("output_points", &output_points);
  m.def("evaluate", &evaluate, py::arg("deck"), py::arg("times"), py::arg("positions"),
        py::arg("method") = "classic", py::arg("flux") = false, py::arg("errors") = false,
        py::arg("threads") = 0u);
  m.def("check_sets", &check_sets, py::arg("deck"), py::arg("names"), py::arg("values"),
        py::arg("method") = "classic", py::arg("flux") = false, py::arg("errors") = false,
        py::arg("positions") = InputArray());
  m.def("evaluate_sets", &evaluate_sets, py::arg("deck"), py::arg("names"), py::arg("values"),
        py::arg("times"), py::arg("positions"), py::arg("method") = "classic",
        py::arg("flux") = false, py::arg("errors") = false, py::arg("threads") = 0u);
  m.def("run", &run, py::arg("deck"), py::arg("output_dir") = "", py::arg("method") = "classic",
        py::arg("csv") = false, py::arg("strict") = false, py::arg("threads") = 0u,
        py::arg("units") = "");
  m.def("declared_units", &declared_units);
  m.def("check_unit", [](const std::string& key, const std::string& unit) {
    Units units;
    if (const auto problem = set_unit(units, key, unit)) throw py::value_error(*problem);
  });
  m.def("quantity", &quantity_of, py::arg("name"), py::arg("units") = "");
  m.def("moments", &moments);
  m.def("read_observations_file",
        [](const std::string& path) { return observation_columns(read_observations_file(path)); });
  // A plan's files, read and named as `tavo fit PLAN.toml` reads and names them.
  m.def(
      "read_plan_deck_file",
      [](const std::string& plan, const std::string& deck, int line) {
        PlanExperiment experiment;
        experiment.deck = deck;
        experiment.deck_line = line;
        return read_deck(read_plan_deck_file(plan, experiment), path_beside_plan(plan, deck));
      },
      py::arg("plan"), py::arg("deck"), py::arg("line"));
  m.def(
      "read_plan_observations_file",
      [](const std::string& plan, const std::string& data, int line) {
        PlanExperiment experiment;
        experiment.data = data;
        experiment.data_line = line;
        return observation_columns(read_plan_observations_file(plan, experiment));
      },
      py::arg("plan"), py::arg("data"), py::arg("line"));
  m.def("parse_free_list", &parse_free_list);
  m.def("default_starts", &default_starts, py::arg("free_values"));
  py::list summary_fields;
  for (const auto& field : kFitSummaryFields) summary_fields.append(field.name);
  for (const auto& field : kFitStartCountFields) summary_fields.append(field.name);
  m.attr("FIT_SUMMARY_FIELDS") = py::tuple(summary_fields);
  m.def("fit", &fit, py::arg("deck"), py::arg("time"), py::arg("position"),
        py::arg("concentration"), py::arg("weight"), py::arg("observe"), py::arg("data"),
        py::arg("free"), py::arg("starts") = py::none(), py::arg("seed") = 1,
        py::arg("max_iterations") = 200, py::arg("gradient_tolerance") = 1e-5,
        py::arg("function_tolerance") = 1e-12, py::arg("parameter_tolerance") = 1e-10,
        py::arg("profiles") = true, py::arg("threads") = 0u,
        py::arg("sigma") = std::vector<double>(), py::arg("errors") = "",
        py::arg("balance") = "none");
  m.def("read_plan", &read_plan, py::arg("text"), py::arg("source"));
  m.def("fit_plan", &fit_plan, py::arg("plan"), py::arg("decks"), py::arg("data"),
        py::arg("starts") = py::none(), py::arg("seed") = 1, py::arg("max_iterations") = 200,
        py::arg("gradient_tolerance") = 1e-5, py::arg("function_tolerance") = 1e-12,
        py::arg("parameter_tolerance") = 1e-10, py::arg("profiles") = true, py::arg("threads") = 0u,
        py::arg("errors") = "", py::arg("balance") = "");
  m.def("table_values", &table_values, py::arg("deck"), py::arg("method") = "classic");
  m.def("result_line", &result_line);
}
