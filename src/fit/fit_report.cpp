/*
 * Builds the contents of a fit's result files from a FitResult and the FitSources that name its
 * inputs: a report for a person, the same content as JSON, an observation table as CSV and the
 * fitted deck. Helpers in the anonymous namespace turn numbers, bounds and optional values into
 * text or JSON; any NaN or infinity becomes null in JSON. format_fit_text writes its sections in a
 * fixed order: heading and convergence, statistics, the experiment table, the parameter table and
 * its notes, correlations, derived estimates and starts. format_fit_json carries much of the same
 * content keyed by name, with the field tables from fit_fields filling its summary, information
 * and start entries. moved_names and format_deck_with choose which deck values count as fitted and
 * which writer produces the deck.
 */
#include "fit/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "deck/deck_writer.h"
#include "deck/keyword_deck.h"
#include "fit/derived_estimates.h"
#include "fit/error_models.h"
#include "fit/field_parameters.h"
#include "fit/fit_fields.h"
#include "output/version.h"

namespace tavo {

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: first with a null buffer to measure the length, then into a string one byte
// longer to hold vsnprintf's terminating null, which pop_back then drops. The va_list is copied
// first because a list consumed by the first vsnprintf cannot be read again. A negative size (an
// encoding error) leaves a one-byte buffer and so yields an empty string.
std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), pattern, again);
  va_end(again);
  text.pop_back();
  return text;
}

// Ten significant digits with trailing zeros dropped, e.g. 0.000123456789012 prints as
// 0.000123456789.
std::string number(double value) {
  return format("%.10g", value);
}

// Each side is tested on its own, so a lower bound of 0 with no upper prints as "0 : inf"; "none"
// appears only when both sides are open. A NaN bound also counts as open.
std::string bounds_text(const ParameterEstimate& estimate) {
  const bool has_lower = std::isfinite(estimate.lower);
  const bool has_upper = std::isfinite(estimate.upper);
  if (!has_lower && !has_upper) return "none";
  return (has_lower ? number(estimate.lower) : std::string("-inf")) + " : " +
         (has_upper ? number(estimate.upper) : std::string("inf"));
}

// A finite value, or null: JSON has no NaN or infinity.
nlohmann::ordered_json json_number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// An infinite (absent) bound becomes null, as the header's "null when none" describes.
nlohmann::ordered_json json_bound(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// A result field's value in JSON.
nlohmann::ordered_json json_value(bool value) {
  return value;
}
nlohmann::ordered_json json_value(std::int32_t value) {
  return value;
}
nlohmann::ordered_json json_value(double value) {
  return json_number(value);
}
nlohmann::ordered_json json_value(const std::optional<double>& value) {
  return json_number(value);
}
nlohmann::ordered_json json_value(const std::string& value) {
  return value;
}
nlohmann::ordered_json json_value(const std::vector<double>& values) {
  return values;
}

// Adds each of `fields` of `record` to `out`, in the table's order.
template <class Record, std::size_t N>
void add_fields(nlohmann::ordered_json& out, const ResultField<Record> (&fields)[N],
                const Record& record) {
  // Each field is stored under the table's name, so a field whose name is already in `out`
  // replaces the earlier value.
  for_each_field(fields, record,
                 [&](const char* name, const auto& value) { out[name] = json_value(value); });
}

// The unit of a deck value or result quantity in `units`, "-" when it has none or it is unknown.
std::string unit_of(std::string_view name, const Units& units) {
  // A name that is not a known quantity, and a quantity with no unit text under these units, both
  // give "-".
  const std::optional<Quantity> quantity = find_quantity(name);
  const std::string unit = quantity ? unit_text(*quantity, units) : std::string();
  return unit.empty() ? std::string("-") : unit;
}

// The one wording of the error model, shared by the text report and the JSON "weights" entry.
std::string weights_text(const FitResult& result) {
  return describe_error_model(result.errors, result.sigma_column, result.weight_column);
}

// Keyed by each estimate's name, so a repeated name keeps only its last entry; a unit is added
// only when units were declared and the estimate names a quantity.
nlohmann::ordered_json derived_json(const FitResult& result, std::size_t experiment,
                                    const Units& units) {
  nlohmann::ordered_json estimates = nlohmann::ordered_json::object();
  for (const DerivedEstimate& d : derived_estimates(result, experiment)) {
    nlohmann::ordered_json entry;
    entry["label"] = d.label;
    entry["value"] = json_number(d.value);
    entry["std_error"] = json_number(d.std_error);
    if (units.any() && !d.quantity.empty()) entry["unit"] = unit_of(d.quantity, units);
    estimates[std::string(d.name)] = entry;
  }
  return estimates;
}

nlohmann::ordered_json groups_json(const DimensionlessGroups& groups) {
  nlohmann::ordered_json derived = nlohmann::ordered_json::object();
  add_fields(derived, kGroupFields, groups);
  return derived;
}

// Only trailing spaces are trimmed, so a padded TITLE does not leave spaces at the end of the
// report's second line.
std::string title_of(const FitResult& result) {
  std::string title = result.fitted_deck.TITLE;
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// An estimate to the digits the starts agree to; an interval's end to at most six.
std::string digits_text(double value, int digits) {
  // `digits` significant digits, e.g. 1.23456 with digits 3 prints as 1.23.
  return format("%.*g", digits, value);
}

std::string side_text(const std::optional<double>& side, int digits) {
  // An absent interval end prints "open"; ends are capped at six digits even when the estimate
  // itself carries more.
  return side ? digits_text(*side, std::min(digits, 6)) : std::string("open");
}

}  // namespace

std::string format_fit_text(const FitResult& result, const FitSources& sources) {
  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\n"; };
  // The heading names the program and both inputs; the next line is the deck's trimmed title.
  line(std::string("tavo ") + kVersionNumber + ": fit of " + sources.deck + " to " + sources.data);
  line(title_of(result));
  line("");
  if (result.converged) {
    line(format("The fit converged: the projected gradient vanishes (largest cosine %.1e)",
                result.gradient));
  } else {
    line("THE FIT DID NOT CONVERGE: " + result.termination);
    line("The values below are where the solver stopped, not a least-squares estimate.");
  }
  // Counts are printed with %d, so n, p and dof are expected to be int-sized.
  line(format("Observations n = %d, free parameters p = %d, degrees of freedom n - p = %d",
              result.n, result.p, result.dof));
  line(format("Iterations: %d", result.iterations));
  // The failed count is appended only when some start failed.
  const auto starts = static_cast<int>(result.starts.size());
  line(format("Starts: %d, of which %d reached the best fit", starts, result.starts_at_best) +
       (result.starts_failed > 0 ? format(" and %d failed", result.starts_failed) : ""));
  line("");
  line(format("SSQ   %.8g", result.ssq));
  line(format("RMSE  %.8g", result.rmse));
  line(result.r2 ? format("R2    %.8g", *result.r2)
                 : std::string("R2    not defined (the data are constant)"));
  const InformationCriteria& ic = result.information;
  line(format("AIC   %.8g", ic.aic));
  line(ic.aicc ? format("AICc  %.8g", *ic.aicc) : std::string("AICc  not defined (n <= k + 1)"));
  line(format("BIC   %.8g", ic.bic));
  line(
      format("(k = %d: the free values and the error variance; only differences between models "
             "fitted to the same data count)",
             ic.k));
  line("Weights: " + weights_text(result));
  // The per-experiment table appears only with more than one experiment; its last row repeats the
  // overall n and SSQ under "all".
  if (result.experiments.size() > 1) {
    line("");
    line(format("%-24s  %8s  %16s", "experiment", "n", "SSQ"));
    for (const ExperimentFit& e : result.experiments) {
      line(format("%-24s  %8d  %16.8g", e.name.c_str(), e.n, e.ssq));
    }
    line(format("%-24s  %8d  %16.8g", "all", result.n, result.ssq));
  }
  line("");

  // The name column is at least 9 wide, the length of "parameter" in the header, and widens to the
  // longest name so every row lines up.
  std::size_t width = 9;
  for (const ParameterEstimate& estimate : result.parameters) {
    width = std::max(width, estimate.name.size());
  }
  const int w = static_cast<int>(width);
  // Without a t quantile, no linear intervals are described; the wording tells the reader that no
  // degrees of freedom remain.
  if (result.t_quantile) {
    line(
        format("95 %% confidence intervals: linear, estimate -+ %.6g standard errors (t "
               "distribution, %d degrees of freedom),",
               *result.t_quantile, result.dof));
    line(
        "and by the profile likelihood, where the least SSQ with the parameter held rises by "
        "t^2 s^2 (open: not bounded by the data).");
  } else {
    line("No standard errors or intervals: no degrees of freedom are left (n = p).");
  }
  line("Estimates are printed to the digits the starts that reached the best fit agree to.");
  const bool units = sources.units.any();
  line(format("%-*s  %16s  %11s  %12s  %12s  %12s  %12s  %16s%s", w, "parameter", "estimate",
              "std. error", "linear low", "linear high", "profile low", "profile high", "initial",
              units ? "  unit" : ""));
  for (const ParameterEstimate& e : result.parameters) {
    std::string row =
        format("%-*s  %16s", w, e.name.c_str(), digits_text(e.value, e.digits).c_str());
    // The linear interval columns are filled only when a standard error exists, and the profile
    // columns only for profiled estimates; "-" keeps the columns aligned otherwise.
    if (e.std_error) {
      row += format("  %11.4e  %12s  %12s", *e.std_error, side_text(e.ci_low, e.digits).c_str(),
                    side_text(e.ci_high, e.digits).c_str());
    } else {
      row += format("  %11s  %12s  %12s", "-", "-", "-");
    }
    if (e.profiled) {
      row += format("  %12s  %12s", side_text(e.profile_low, e.digits).c_str(),
                    side_text(e.profile_high, e.digits).c_str());
    } else {
      row += format("  %12s  %12s", "-", "-");
    }
    row += format("  %16.10g", e.initial);
    if (units) row += "  " + unit_of(e.name, sources.units);
    line(row);
  }
  if (result.profile_minima > 1) {
    line(
        format("The region below the profile level holds %d separate minima found by the starts; "
               "each profile interval spans the profiles from all of them.",
               result.profile_minima));
  }
  // One pass both prints each undetermined estimate's reason and records whether any estimate lies
  // on a bound, which decides the note after the bounds list.
  bool any_at_bound = false;
  for (const ParameterEstimate& e : result.parameters) {
    if (const auto reason = undetermined_reason(e)) {
      line("  " + e.name + " is not determined: " + *reason);
    }
    any_at_bound = any_at_bound || e.at_bound;
  }
  // Experiment membership is listed only for fits of several experiments, since experiments_of
  // returns nothing for a single deck.
  if (result.experiments.size() > 1) {
    line("");
    line("The experiments whose values each parameter sets:");
    for (const ParameterEstimate& e : result.parameters) {
      std::string names;
      for (const std::string& name : experiments_of(result, e)) {
        names += (names.empty() ? "" : ", ") + name;
      }
      line(format("  %-*s  %s", w, e.name.c_str(), names.c_str()));
    }
  }
  line("");
  line("Bounds (the physical range, narrowed by those given):");
  for (const ParameterEstimate& e : result.parameters) {
    line(format("  %-*s  %s%s", w, e.name.c_str(), bounds_text(e).c_str(),
                e.at_bound ? "   (the estimate lies on a bound)" : ""));
  }
  if (any_at_bound) {
    line(
        "An estimate on a bound is not a free minimum: its linear interval does not take the "
        "bound into account; its profile interval does.");
  }
  if (result.singular) {
    line("");
    line(
        "Some parameters are not determined: the data cannot tell them apart from other free "
        "parameters");
    line(
        "(or they do not change the computed concentrations). The standard errors of the "
        "others leave");
    line("the undetermined directions out; their profile intervals show what the data allow.");
  }

  line("");
  line("Correlation matrix:");
  // Only the lower triangle including the diagonal is printed; the correlations are stored
  // row-major as p by p, so the pair (a, b) is at a * p + b, and an absent correlation prints "-".
  std::string header = format("%-*s", w, "");
  for (const ParameterEstimate& e : result.parameters) header += format("  %9s", e.name.c_str());
  line(header);
  const std::size_t p = result.parameters.size();
  for (std::size_t a = 0; a < p; ++a) {
    std::string row = format("%-*s", w, result.parameters[a].name.c_str());
    for (std::size_t b = 0; b <= a; ++b) {
      const std::optional<double>& r = result.correlation[a * p + b];
      row += r ? format("  %9.4f", *r) : format("  %9s", "-");
    }
    line(row);
  }

  // Runs at least once, with index 0, even when the result holds no experiments; the heading names
  // the experiment only in fits of several.
  for (std::size_t e = 0; e < std::max<std::size_t>(result.experiments.size(), 1); ++e) {
    line("");
    const std::string heading =
        result.experiments.size() > 1
            ? "Derived parameters at the estimate, " + result.experiments[e].name + ":"
            : std::string("Derived parameters at the estimate:");
    line(format("%-72s%12s%s", heading.c_str(), "std. error", units ? "  unit" : ""));
    for (const DerivedEstimate& d : derived_estimates(result, e)) {
      std::string row =
          format("  %-5s  %-45s  %14.8g", std::string(d.name).c_str(), d.label.c_str(), d.value);
      row += d.std_error ? format("  %12.4e", *d.std_error) : format("  %12s", "-");
      if (units && !d.quantity.empty()) row += "  " + unit_of(d.quantity, sources.units);
      line(row);
    }
  }

  line("");
  line("Starts (the first is the deck's values, moved inside the bounds where needed):");
  // Starts are numbered from 1. A non-finite SSQ marks a failed start: "failed" is padded to 18
  // characters, the width of "SSQ " plus the 14-wide number, and its termination reason is
  // appended after the start values.
  for (std::size_t s = 0; s < result.starts.size(); ++s) {
    const StartOutcome& start = result.starts[s];
    std::string row = format("  %3zu  ", s + 1);
    row += std::isfinite(start.ssq) ? format("SSQ %-14.8g", start.ssq)
                                    : std::string("failed            ");
    row += format("  %3d iterations  %s  from", start.iterations,
                  start.converged ? "converged    " : "not converged");
    for (double v : start.initial) row += format(" %.6g", v);
    if (!std::isfinite(start.ssq)) row += " (" + start.termination + ")";
    line(row);
  }
  return text;
}

// ordered_json keeps keys in the order they are written; since "parameters" is keyed by name,
// "order" records the parameters' order for reading the correlation rows.
std::string format_fit_json(const FitResult& result, const FitSources& sources) {
  using json = nlohmann::ordered_json;
  json out;
  out["program"] = std::string("tavo ") + kVersionNumber;
  out["deck"] = sources.deck;
  out["data"] = sources.data;
  out["title"] = title_of(result);
  add_fields(out, kFitSummaryFields, result);
  json order = json::array();
  json parameters = json::object();
  for (const ParameterEstimate& e : result.parameters) {
    order.push_back(e.name);
    json entry;
    entry["value"] = e.value;
    entry["std_error"] = json_number(e.std_error);
    // ci95 is written only when both linear ends exist; profile_ci95 is written for every profiled
    // estimate, with an open end as null.
    entry["ci95"] = e.ci_low && e.ci_high ? json::array({*e.ci_low, *e.ci_high}) : json(nullptr);
    entry["profile_ci95"] =
        e.profiled ? json::array({json_number(e.profile_low), json_number(e.profile_high)})
                   : json(nullptr);
    entry["digits"] = e.digits;
    entry["determined"] = e.determined;
    entry["at_bound"] = e.at_bound;
    entry["initial"] = e.initial;
    entry["lower"] = json_bound(e.lower);
    entry["upper"] = json_bound(e.upper);
    if (sources.units.any()) entry["unit"] = unit_of(e.name, sources.units);
    if (result.experiments.size() > 1) entry["experiments"] = experiments_of(result, e);
    parameters[e.name] = entry;
  }
  out["order"] = order;
  out["parameters"] = parameters;
  const std::size_t p = result.parameters.size();
  json correlation = json::array();
  for (std::size_t a = 0; a < p; ++a) {
    json row = json::array();
    // Unlike the text report, the JSON holds the full p by p matrix, both triangles.
    for (std::size_t b = 0; b < p; ++b) row.push_back(json_number(result.correlation[a * p + b]));
    correlation.push_back(row);
  }
  out["correlation"] = correlation;
  out["derived"] = groups_json(result.groups);
  // The top-level derived estimates are those of experiment 0; with several experiments each entry
  // below carries its own.
  out["derived_estimates"] = derived_json(result, 0, sources.units);
  const InformationCriteria& ic = result.information;
  json information = json::object();
  add_fields(information, kInformationFields, ic);
  out["information"] = information;
  out["weights"] = weights_text(result);
  if (result.experiments.size() > 1) {
    json experiments = json::array();
    for (std::size_t e = 0; e < result.experiments.size(); ++e) {
      const ExperimentFit& part = result.experiments[e];
      json entry;
      entry["name"] = part.name;
      entry["n"] = part.n;
      entry["ssq"] = json_number(part.ssq);
      entry["derived"] = groups_json(part.groups);
      entry["derived_estimates"] = derived_json(result, e, sources.units);
      experiments.push_back(entry);
    }
    out["experiments"] = experiments;
  }
  if (sources.units.any()) {
    json units = json::object();
    // Each UnitField names a member of Units through a pointer to member; undeclared (empty) units
    // are left out of the object.
    for (const UnitField& field : kUnitFields) {
      const std::string& unit = sources.units.*field.member;
      if (!unit.empty()) units[std::string(field.key)] = unit;
    }
    out["units"] = units;
  }
  json starts = json::array();
  for (const StartOutcome& start : result.starts) {
    json entry;
    add_fields(entry, kStartFields, start);
    starts.push_back(entry);
  }
  // The start count fields are written before the "starts" array, so they precede it in the
  // output.
  add_fields(out, kFitStartCountFields, result);
  out["starts"] = starts;
  // Two-space indentation and a final newline.
  return out.dump(2) + "\n";
}

std::string format_fit_csv(const FitResult& result, std::span<const Observation> observations,
                           const Units& units) {
  // The header's unit labels come from with_unit, matching the run's CSV table.
  std::string text = with_unit("time", "time", units) + "," +
                     with_unit("position", "position", units) + ",observe," +
                     with_unit("concentration", "concentration", units) + ",weight," +
                     with_unit("fitted", "concentration", units) + "," +
                     with_unit("residual", "concentration", units) + "\n";
  // The weight falls back to the observation's own weight when the result holds fewer weights;
  // result.fitted and result.residuals are read at every index, so they must hold one value per
  // observation.
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const Observation& o = observations[i];
    text += format("%.10g,%.10g,%s,%.10g,%.10g,%.10g,%.10g\n", o.time, o.position,
                   observe_text(o).c_str(), o.concentration,
                   i < result.weights.size() ? result.weights[i] : o.weight, result.fitted[i],
                   result.residuals[i]);
  }
  return text;
}

std::string format_fitted_deck(const FitResult& result, std::string_view deck_text) {
  // Only experiment 0's moved names are marked, matching a fit of one deck.
  return format_deck_with(result.fitted_deck, moved_names(result, 0), deck_text);
}

// A parameter running toward the end of its range is reported that way even when it is also marked
// not determined, since that check comes first.
std::optional<std::string> undetermined_reason(const ParameterEstimate& estimate) {
  if (estimate.toward_range_end) {
    return "the fit no longer changes as it goes on toward the end of its range";
  }
  if (!estimate.determined) return "singular or near-singular normal matrix";
  return std::nullopt;
}

// Names come in experiment order, each experiment at most once even when a parameter has several
// targets in it; a result with no experiments gives an empty list.
std::vector<std::string> experiments_of(const FitResult& result,
                                        const ParameterEstimate& estimate) {
  std::vector<std::string> names;
  if (result.experiments.empty()) return names;
  for (std::size_t e = 0; e < result.experiments.size(); ++e) {
    if (std::any_of(estimate.targets.begin(), estimate.targets.end(),
                    [e](const Target& target) { return target.experiment == e; })) {
      names.push_back(result.experiments[e].name);
    }
  }
  return names;
}

// The deck is the result's own fitted deck when there are no experiments, otherwise that
// experiment's. A parameter with no targets is taken to set its own name in `experiment`. Names
// keep the order first found, with repeats dropped by a linear search.
std::vector<std::string> moved_names(const FitResult& result, std::size_t experiment) {
  const TransportInput& deck =
      result.experiments.empty() ? result.fitted_deck : result.experiments[experiment].fitted_deck;
  std::vector<std::string> names;
  for (const ParameterEstimate& e : result.parameters) {
    const std::vector<Target> own = {Target{experiment, e.name}};
    for (const Target& target : e.targets.empty() ? own : e.targets) {
      if (target.experiment != experiment) continue;
      for (std::string& name : moved_deck_values(deck, target.name)) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(std::move(name));
        }
      }
    }
  }
  return names;
}

std::string format_deck_with(const TransportInput& fitted, std::span<const std::string> names,
                             std::string_view deck_text) {
  // Inflow conditions beyond the histogram have no classic form.
  if (deck_kind(deck_text) == DeckKind::keyword || !fitted.inflow_conditions.empty()) {
    if (auto text = write_keyword_deck(fitted)) return *text;
  }
  if (!deck_text.empty()) {
    if (auto text = replace_deck_values(deck_text, fitted, names)) return *text;
  }
  // Values in `names` carry the remark "(fitted)"; every other value gets an empty remark.
  return write_input_deck(fitted, [names](std::string_view name) -> std::string {
    return std::find(names.begin(), names.end(), name) != names.end() ? "(fitted)" : "";
  });
}

}  // namespace tavo
