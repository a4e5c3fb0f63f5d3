/*
 * Turns an error model into per-row weights, and checks, describes and parses its settings.
 * model_weights first gives each row its weight from the data or, for relative errors, 1 /
 * max(|c|, floor)^2. It may then rescale groups of rows so that each group carries an equal share
 * of an unchanged total. error_model_problem catches rows a relative model cannot weigh,
 * describe_error_model words the settings for the reports, and the two parsers fill an ErrorModel
 * from command-line text, each returning the problem or nothing.
 */
#include "fit/error_models.h"

#include <charconv>
#include <cmath>
#include <map>
#include <tuple>

#include "fit/text_fields.h"
#include "solve/deck_checks.h"

namespace tavo {

std::optional<std::string> ErrorModel::invalid_reason() const {
  // Written negated so that a NaN floor, which fails every comparison, is refused too.
  if (!(floor >= 0) || !std::isfinite(floor)) {
    return "the floor of a relative error must be a finite number >= 0, not " + short_number(floor);
  }
  return std::nullopt;
}

std::vector<std::vector<double>> model_weights(
    const ErrorModel& model, std::span<const std::span<const Observation>> experiments) {
  std::vector<std::vector<double>> weights;
  for (const std::span<const Observation> rows : experiments) {
    std::vector<double>& w = weights.emplace_back();
    for (const Observation& row : rows) {
      // A row of weight 0 keeps 0 under either scale, so it stays out of the fit and adds nothing
      // to the group sums below.
      double weight = row.weight;
      if (model.scale == ErrorModel::Scale::relative && weight > 0) {
        // Example: floor 0.01 and an observation of 0.002 give sigma 0.01 and weight 10000; an
        // observation of 0.5 gives weight 4.
        const double sigma = std::max(std::fabs(row.concentration), model.floor);
        weight = 1 / (sigma * sigma);
      }
      w.push_back(weight);
    }
  }
  if (model.balance == ErrorModel::Balance::none) return weights;
  // Each group's weights scaled to the same sum, the whole keeping its sum.
  using Curve = std::tuple<std::size_t, double, int>;  // experiment, position, kind
  // Under experiment balance every row of an experiment maps to one key, so the experiment is a
  // single group; under curve balance its position and observed kind split it further.
  auto curve_of = [&](std::size_t e, const Observation& row) {
    return model.balance == ErrorModel::Balance::curve
               ? Curve{e, row.position, static_cast<int>(row.observe)}
               : Curve{e, 0.0, 0};
  };
  std::map<Curve, double> sums;
  double total = 0;
  for (std::size_t e = 0; e < experiments.size(); ++e) {
    for (std::size_t i = 0; i < experiments[e].size(); ++i) {
      sums[curve_of(e, experiments[e][i])] += weights[e][i];
      total += weights[e][i];
    }
  }
  // Only groups of positive sum share the total; a group whose weights are all 0 stays at 0 and
  // takes no share.
  std::size_t counted = 0;
  for (const auto& [curve, sum] : sums) counted += sum > 0 ? 1 : 0;
  for (std::size_t e = 0; e < experiments.size(); ++e) {
    for (std::size_t i = 0; i < experiments[e].size(); ++i) {
      const double sum = sums[curve_of(e, experiments[e][i])];
      // Example: groups summing 30 and 10 give total 40 and counted 2; the first is scaled by
      // 40/60 and the second by 2, so each sums to 20 and the whole stays 40.
      if (sum > 0) weights[e][i] *= total / (static_cast<double>(counted) * sum);
    }
  }
  return weights;
}

std::optional<std::string> error_model_problem(const ErrorModel& model,
                                               std::span<const Observation> rows) {
  if (model.scale != ErrorModel::Scale::relative) return std::nullopt;
  for (const Observation& row : rows) {
    // A positive sigma on any row is refused, whatever that row's weight.
    if (row.sigma > 0) {
      return std::string("relative errors replace the data's sigma column: give one or the other");
    }
    // With no positive floor, such a row would get sigma 0 and an infinite weight in
    // model_weights.
    if (row.weight > 0 && row.concentration == 0 && !(model.floor > 0)) {
      return "an observation of 0 (line " + std::to_string(row.line) +
             ") has no relative error: give relative errors a floor (relative:FLOOR)";
    }
  }
  return std::nullopt;
}

std::string describe_error_model(const ErrorModel& model, bool sigma_column, bool weight_column) {
  std::string text;
  if (model.scale == ErrorModel::Scale::relative) {
    text = "relative errors, sigma proportional to the observed value";
    if (model.floor > 0) text += " and at least " + short_number(model.floor);
    text += " (weights 1/sigma^2)";
  } else if (sigma_column) {
    text = "1/sigma^2 from the data's sigma column";
  } else if (weight_column) {
    text = "the data's weight column";
  } else {
    text = "equal weights";
  }
  if (model.balance == ErrorModel::Balance::curve) {
    text += "; each curve weighs the same in all";
  } else if (model.balance == ErrorModel::Balance::experiment) {
    text += "; each experiment weighs the same in all";
  }
  return text;
}

std::optional<std::string> parse_relative_errors(std::string_view text, ErrorModel& model) {
  text = trimmed(text);
  const std::size_t colon = text.find(':');
  // Without a colon, substr takes the whole text, so plain "relative" passes; "relative:" goes on
  // to an empty number.
  if (text.substr(0, colon) != "relative") {
    return quoted(text) + " is not an error model (relative or relative:FLOOR)";
  }
  model.scale = ErrorModel::Scale::relative;
  // Reset first, so plain "relative" clears a floor set before.
  model.floor = 0;
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(colon + 1);
  double floor = 0;
  // from_chars also reads infinity and NaN spellings, hence the finiteness test; it must consume
  // the whole remainder, so trailing text or an empty floor is refused.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), floor);
  if (error != std::errc() || end != number.data() + number.size() || !(floor >= 0) ||
      !std::isfinite(floor)) {
    return quoted(text) + ": the floor is not a number >= 0";
  }
  model.floor = floor;
  return std::nullopt;
}

std::optional<std::string> parse_balance(std::string_view text, ErrorModel& model) {
  text = trimmed(text);
  if (text == "curve") {
    model.balance = ErrorModel::Balance::curve;
  } else if (text == "experiment") {
    model.balance = ErrorModel::Balance::experiment;
  } else if (text == "none") {
    model.balance = ErrorModel::Balance::none;
  } else {
    return quoted(text) + " is not curve, experiment or none";
  }
  return std::nullopt;
}

}  // namespace tavo
