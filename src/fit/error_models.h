// How the residuals of a fit are weighted: the weights (or standard deviations) the data give,
// relative errors, and curves that count the same however many points they have. The weights
// are fixed before the search; the covariance is scaled by s^2 = SSQ / (n - p) whichever is
// used, so only the ratios of the weights matter.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fit/observations.h"

namespace tavo {

struct ErrorModel {
  enum class Scale {
    data,      // the weight column (1 when none), or 1 / sigma^2 from a sigma column
    relative,  // sigma proportional to the observed value, never below `floor`
  } scale = Scale::data;
  double floor = 0;  // of a relative error, in concentration units: sigma = max(|c|, floor)
  // Each curve (one experiment's observations at one position of one kind) or each experiment
  // gets the same total weight, however many points it has.
  enum class Balance { none, curve, experiment } balance = Balance::none;

  // What is wrong with these settings, or nothing.
  std::optional<std::string> invalid_reason() const;
};

// The weights of the rows of each experiment under `model`, in the same order; rows of weight 0
// stay out. `experiments` holds each experiment's rows. Throws nothing: a relative error needs a
// positive floor or no zero observations, which invalid_reason and error_model_problem check.
std::vector<std::vector<double>> model_weights(
    const ErrorModel& model, std::span<const std::span<const Observation>> experiments);

// What is wrong with applying `model` to these rows, or nothing: a relative error without a floor
// where an observation of positive weight is 0, relative errors beside a sigma column.
std::optional<std::string> error_model_problem(const ErrorModel& model,
                                               std::span<const Observation> rows);

// One sentence for the reports: "1/sigma^2 from the data's sigma column", "relative: sigma
// proportional to the observed value, floor 0.001; each curve weighs the same".
std::string describe_error_model(const ErrorModel& model, bool sigma_column, bool weight_column);

// The error model of a command line: "relative:FLOOR" or "relative"; nothing, and the problem,
// for any other text. The balance is read from "curve", "experiment" or "none".
std::optional<std::string> parse_relative_errors(std::string_view text, ErrorModel& model);
std::optional<std::string> parse_balance(std::string_view text, ErrorModel& model);

}  // namespace tavo
