/*
 * Holds the steps of a run that decks, fits and plans share. Each step reads or checks one input
 * and throws RunFailure naming the file and line of any failure, so callers chain the steps
 * without testing results. The plan helpers find a plan's files relative to the plan's directory
 * and move file-level errors onto the plan line that names the file.
 */
#include "pipeline/pipeline.h"

#include <filesystem>
#include <optional>
#include <variant>

#include "deck/deck_parameters.h"
#include "deck/keyword_deck.h"
#include "deck/text_file.h"
#include "solve/deck_checks.h"

namespace tavo {

std::string read_deck_file(const std::string& path, std::uint64_t max_bytes) {
  return read_limited_text_file(path, max_bytes, "deck");
}

LoadedDeck read_deck(std::string_view text, std::string source) {
  LoadedDeck deck;
  deck.source = std::move(source);
  // Either parser records the deck's lines in deck.lines, which later checks use to point their
  // messages at a line.
  deck.kind = deck_kind(text);
  auto parsed = deck.kind == DeckKind::keyword ? read_keyword_deck(text, &deck.lines)
                                               : read_input_deck(text, &deck.lines);
  if (const auto* error = std::get_if<ReadError>(&parsed)) {
    throw RunFailure(RunError{deck.name(), error->line, describe(*error)});
  }
  deck.input = std::move(std::get<TransportInput>(parsed));
  return deck;
}

void check_deck_values(const LoadedDeck& deck, const RunNotices& notices) {
  // Warnings are printed inside apply_deck_checks; only the one stopping error is thrown.
  if (auto error = apply_deck_checks(deck.name(), deck.input, deck.lines, notices)) {
    throw RunFailure(std::move(*error));
  }
}

TransportProblem build_problem(const LoadedDeck& deck) {
  std::optional<TransportProblem> problem = make_transport_problem(deck.input);
  if (!problem) {
    const std::optional<DeckFinding> refusal = find_refusal(deck.input, deck.lines);
    throw RunFailure(RunError{deck.name(), refusal ? refusal->line : 0,
                              refusal ? refusal->message : "the deck has no solution"});
  }
  return std::move(*problem);
}

std::vector<FreeParameter> parse_free_lists(std::span<const std::string> lists,
                                            const FitInputNames& names) {
  std::vector<FreeParameter> free;
  // Each list is parsed on its own and its parameters are appended in order; the first list that
  // fails stops the run, reported against the free-parameter file.
  for (const std::string& list : lists) {
    auto parsed = parse_free_parameters(list);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
      throw RunFailure(RunError{names.free, 0, *problem});
    }
    for (FreeParameter& parameter : std::get<std::vector<FreeParameter>>(parsed)) {
      free.push_back(std::move(parameter));
    }
  }
  return free;
}

std::vector<Observation> read_observations_file(const std::string& path) {
  auto table = read_observation_file(path);
  if (RunError* error = std::get_if<RunError>(&table)) throw RunFailure(std::move(*error));
  return std::get<std::vector<Observation>>(std::move(table));
}

void check_fit_request(const LoadedDeck& deck, std::span<const Observation> observations,
                       std::span<const FreeParameter> free, const FitOptions& options,
                       const FitInputNames& names, const ErrorModel& errors) {
  // Named here too, where the deck's lines are known, so that the message points at the layers.
  for (const FreeParameter& parameter : free) {
    // A free parameter that shadowed_value reports is refused before the fit problem as a whole is
    // checked.
    if (auto shadowed = shadowed_value(deck.input, parameter.name, &deck.lines, deck.name())) {
      throw RunFailure(RunError{names.free, 0, std::move(*shadowed)});
    }
  }
  if (const auto problem =
          check_fit_problem(single_deck_problem(deck.input, observations, free, errors), options)) {
    using Source = FitInputProblem::Source;
    // The problem's source picks the file its line refers to: the deck, the data file, or
    // otherwise the free-parameter file.
    const std::string file = problem->source == Source::deck   ? deck.name()
                             : problem->source == Source::data ? names.data
                                                               : names.free;
    throw RunFailure(RunError{file, problem->line, problem->problem});
  }
}

FitResult fit_request(const LoadedDeck& deck, std::span<const Observation> observations,
                      std::span<const FreeParameter> free, const FitOptions& options,
                      const ErrorModel& errors) {
  return evaluating(deck.name(), [&] {
    return fit_problem(single_deck_problem(deck.input, observations, free, errors), options);
  });
}

std::string path_beside_plan(const std::string& plan, const std::string& path) {
  const std::filesystem::path file(path);
  // A relative path is joined to the plan's directory and normalized: plan "plans/a.plan" with
  // "../decks/c.inp" gives "decks/c.inp"; an absolute path is returned unchanged.
  if (file.is_absolute()) return path;
  return (std::filesystem::path(plan).parent_path() / file).lexically_normal().string();
}

std::string read_plan_deck_file(const std::string& plan, const PlanExperiment& experiment) {
  try {
    return read_deck_file(path_beside_plan(plan, experiment.deck));
  } catch (const RunFailure& failure) {
    // The error is moved to the plan's line naming the deck, with the file that failed in
    // parentheses.
    throw RunFailure(RunError{plan, experiment.deck_line,
                              failure.error().problem + " (" + failure.error().file + ")"});
  }
}

std::vector<Observation> read_plan_observations_file(const std::string& plan,
                                                     const PlanExperiment& experiment) {
  try {
    return read_observations_file(path_beside_plan(plan, experiment.data));
  } catch (const RunFailure& failure) {
    // An error with a line inside the data file is rethrown as it is; only errors about the file
    // as a whole move to the plan's line.
    if (failure.error().line > 0) throw;
    throw RunFailure(RunError{plan, experiment.data_line,
                              failure.error().problem + " (" + failure.error().file + ")"});
  }
}

}  // namespace tavo
