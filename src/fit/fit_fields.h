// The fields of a fit's result by the names its JSON file and the Python module give them, written
// once: the JSON writer and the Python binding both walk these tables, so that a field added to
// the result is named in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fit/fit.h"
#include "model/model_parameters.h"

namespace tavo {

// A member of `Record` of one of the kinds a result holds.
template <class Record>
using ResultMember = std::variant<bool Record::*, std::int32_t Record::*, double Record::*,
                                  std::optional<double> Record::*, std::string Record::*,
                                  std::vector<double> Record::*>;

template <class Record>
struct ResultField {
  const char* name;
  ResultMember<Record> member;
};

// The fit's summary, in the order of the JSON file's heading.
inline constexpr ResultField<FitResult> kFitSummaryFields[] = {
    {"converged", &FitResult::converged},
    {"gradient", &FitResult::gradient},
    {"termination", &FitResult::termination},
    {"iterations", &FitResult::iterations},
    {"singular", &FitResult::singular},
    {"n", &FitResult::n},
    {"p", &FitResult::p},
    {"dof", &FitResult::dof},
    {"ssq", &FitResult::ssq},
    {"rmse", &FitResult::rmse},
    {"r2", &FitResult::r2},
    {"t_quantile", &FitResult::t_quantile},
};

// How the starts went, which the JSON file gives after the estimates.
inline constexpr ResultField<FitResult> kFitStartCountFields[] = {
    {"starts_at_best", &FitResult::starts_at_best},
    {"starts_failed", &FitResult::starts_failed},
    {"profile_minima", &FitResult::profile_minima},
};

// One start of a multi-start fit.
inline constexpr ResultField<StartOutcome> kStartFields[] = {
    {"initial", &StartOutcome::initial},
    {"final", &StartOutcome::final},
    {"ssq", &StartOutcome::ssq},
    {"iterations", &StartOutcome::iterations},
    {"converged", &StartOutcome::converged},
    {"termination", &StartOutcome::termination},
};

// The dimensionless groups at the estimate, by their report names.
inline constexpr ResultField<DimensionlessGroups> kGroupFields[] = {
    {"R", &DimensionlessGroups::R},         {"P", &DimensionlessGroups::P},
    {"OMEGA", &DimensionlessGroups::OMEGA}, {"KM0", &DimensionlessGroups::KM0},
    {"KIM0", &DimensionlessGroups::KIM0},   {"BETA1", &DimensionlessGroups::BETA1},
    {"BETA2", &DimensionlessGroups::BETA2}, {"BETA3", &DimensionlessGroups::BETA3},
    {"BETA4", &DimensionlessGroups::BETA4}, {"EM1", &DimensionlessGroups::EM1},
    {"EM2", &DimensionlessGroups::EM2},     {"EIM1", &DimensionlessGroups::EIM1},
    {"EIM2", &DimensionlessGroups::EIM2},
};

// The information criteria.
inline constexpr ResultField<InformationCriteria> kInformationFields[] = {
    {"k", &InformationCriteria::k},
    {"aic", &InformationCriteria::aic},
    {"aicc", &InformationCriteria::aicc},
    {"bic", &InformationCriteria::bic},
};

// Calls `visit(name, value)` for each field of `fields` in `record`, `value` a const reference of
// the member's type.
template <class Record, std::size_t N, class Visit>
void for_each_field(const ResultField<Record> (&fields)[N], const Record& record, Visit&& visit) {
  for (const ResultField<Record>& field : fields) {
    std::visit([&](auto member) { visit(field.name, record.*member); }, field.member);
  }
}

}  // namespace tavo
