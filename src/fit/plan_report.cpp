/*
 * Turns the results of a plan, one or more candidate models each fitted to the same experiments,
 * into text, JSON and CSV reports and into a fitted deck per experiment. rank_plan_models must run
 * first: it fills results.ranking and results.best, which the ranking tables, the CSV and the deck
 * writer read. With one model, the text and JSON are that fit's own report without a ranking. With
 * several, each fit is printed under its name and followed by a table that orders them by AIC or
 * AICc. The CSV and the decks use only the best model.
 */
#include "fit/plan_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <variant>

#include "deck/deck_parameters.h"
#include "deck/input_deck.h"

namespace tavo {

namespace {

// snprintf truncates anything past 256 bytes. The pattern must take one string and then five
// doubles, in that order.
std::string line_of(const char* pattern, const std::string& a, double b, double c, double d,
                    double e, double f) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b, c, d, e, f);
  return text;
}

const char* criterion_name(bool by_aicc) {
  return by_aicc ? "AICc" : "AIC";
}

}  // namespace

void rank_plan_models(PlanResults& results) {
  std::vector<InformationCriteria> criteria;
  for (const FitResult& fit : results.fits) criteria.push_back(fit.information);
  // A single fit gets no ranking, and best then stays 0, as it does when there are no fits.
  results.ranking = results.fits.size() > 1 ? rank_models(criteria, results.by_aicc)
                                            : std::vector<ModelRanking>{};
  results.best = results.ranking.empty() ? 0 : results.ranking.front().model;
}

std::string format_plan_text(const PlanResults& results, const FitSources& sources) {
  std::string text;
  const bool several = results.fits.size() > 1;
  for (std::size_t m = 0; m < results.fits.size(); ++m) {
    if (several) {
      text +=
          std::string(72, '=') + "\nModel " + results.names[m] + "\n" + std::string(72, '=') + "\n";
    }
    text += format_fit_text(results.fits[m], sources);
    if (several) text += "\n";
  }
  if (!several) return text;
  const char* criterion = criterion_name(results.by_aicc);
  text += std::string(72, '=') + "\nModels ranked by " + criterion +
          " (evidence ratio: how many times the best model is the likelier)\n";
  char heading[256];
  std::snprintf(heading, sizeof heading, "%-4s  %-20s  %3s  %14s  %14s  %10s  %8s  %14s\n", "rank",
                "model", "k", "SSQ", criterion, "delta", "weight", "evidence ratio");
  text += heading;
  for (const ModelRanking& r : results.ranking) {
    const FitResult& fit = results.fits[r.model];
    // The criterion column shows the same criterion the ranking used.
    const double value = results.by_aicc ? *fit.information.aicc : fit.information.aic;
    char row[256];
    std::snprintf(row, sizeof row, "%4d  ", r.rank);
    text += row;
    // k is passed as a double and printed without decimals.
    text += line_of("%-20s  %3.0f  %14.8g  %14.8g  %10.4g  %8.4f", results.names[r.model],
                    fit.information.k, fit.ssq, value, r.delta, r.weight);
    std::snprintf(row, sizeof row, "  %14.4g\n", r.evidence_ratio);
    text += row;
  }
  return text;
}

std::string format_plan_json(const PlanResults& results, const FitSources& sources) {
  using json = nlohmann::ordered_json;
  // One fit returns its own JSON unchanged, with no models or ranking keys.
  if (results.fits.size() == 1) return format_fit_json(results.fits.front(), sources);
  json out;
  json models = json::object();
  for (std::size_t m = 0; m < results.fits.size(); ++m) {
    // Each fit's JSON text is parsed back so that it nests as an object under its model name.
    // ordered_json keeps the plan's order.
    models[results.names[m]] = json::parse(format_fit_json(results.fits[m], sources));
  }
  out["models"] = models;
  out["criterion"] = criterion_name(results.by_aicc);
  json ranking = json::array();
  for (const ModelRanking& r : results.ranking) {
    const FitResult& fit = results.fits[r.model];
    json entry;
    entry["model"] = results.names[r.model];
    entry["rank"] = r.rank;
    entry["k"] = fit.information.k;
    entry["ssq"] = fit.ssq;
    entry["aic"] = fit.information.aic;
    // A missing AICc becomes null.
    entry["aicc"] = fit.information.aicc ? json(*fit.information.aicc) : json(nullptr);
    entry["bic"] = fit.information.bic;
    entry["delta"] = r.delta;
    entry["weight"] = r.weight;
    // JSON has no infinity, so a non-finite evidence ratio is written as null.
    entry["evidence_ratio"] =
        std::isfinite(r.evidence_ratio) ? json(r.evidence_ratio) : json(nullptr);
    ranking.push_back(entry);
  }
  out["ranking"] = ranking;
  return out.dump(2) + "\n";
}

std::string format_plan_csv(const PlanResults& results, const Units& units) {
  const FitResult& fit = results.fits[results.best];
  const FitProblem& problem = results.problems[results.best];
  std::string text;
  for (std::size_t e = 0; e < problem.experiments.size(); ++e) {
    const ExperimentFit& part = fit.experiments[e];
    FitResult view;
    // The fit keeps all experiments' rows concatenated. Entries part.first to part.first +
    // part.count - 1 belong to this one, so first 10 with count 5 takes entries 10 to 14. The view
    // holds only those, so that format_fit_csv writes one experiment's table.
    view.fitted.assign(fit.fitted.begin() + static_cast<std::ptrdiff_t>(part.first),
                       fit.fitted.begin() + static_cast<std::ptrdiff_t>(part.first + part.count));
    view.residuals.assign(
        fit.residuals.begin() + static_cast<std::ptrdiff_t>(part.first),
        fit.residuals.begin() + static_cast<std::ptrdiff_t>(part.first + part.count));
    view.weights.assign(fit.weights.begin() + static_cast<std::ptrdiff_t>(part.first),
                        fit.weights.begin() + static_cast<std::ptrdiff_t>(part.first + part.count));
    const std::string table = format_fit_csv(view, problem.experiments[e].observations, units);
    const std::size_t header_end = table.find('\n') + 1;
    // The header line is written once, for the first experiment only, with an experiment column in
    // front.
    if (e == 0) text += "experiment," + table.substr(0, header_end);
    // Each row prefixed with its experiment.
    for (std::size_t at = header_end; at < table.size();) {
      // Each row runs to its newline, which is kept.
      const std::size_t end = table.find('\n', at) + 1;
      text += part.name + "," + table.substr(at, end - at);
      at = end;
    }
  }
  return text;
}

std::string format_experiment_deck(const PlanResults& results, std::size_t experiment,
                                   std::string_view deck_text) {
  const FitResult& fit = results.fits[results.best];
  const TransportInput& fitted = fit.experiments[experiment].fitted_deck;
  // Starts from the names the fit moved for this experiment, then adds any other deck value that
  // differs between the deck text and the fitted deck, each name once.
  std::vector<std::string> names = moved_names(fit, experiment);
  // Values the plan set (and tied held values) changed too.
  auto original = read_input_deck(deck_text);
  // When the deck text cannot be read, only the names the fit moved are written.
  if (const TransportInput* deck = std::get_if<TransportInput>(&original)) {
    for (const std::string& name : deck_value_names(*deck)) {
      const double* before = find_deck_value(*deck, name);
      const double* after = find_deck_value(fitted, name);
      if (after != nullptr && *before != *after &&
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return format_deck_with(fitted, names, deck_text);
}

}  // namespace tavo
