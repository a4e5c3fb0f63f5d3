/*
 * Reads a TOML fit plan into a FitPlan, then turns a plan, its loaded decks and its observations
 * into a FitProblem. The helpers throw PlanProblem carrying a line. read_fit_plan and
 * build_fit_problem each catch it once and return a RunError for the plan file. read_plan reads
 * the experiments before any other key, because shared values and per-experiment lists look
 * experiments up by name. build_fit_problem applies set values first, then shared values, then
 * each experiment's own free values, then ties. It keeps value_lines parallel to problem.values,
 * so a problem that check_fit_problem later finds in a value can name that value's plan line.
 */
#include "fit/fit_plan.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <map>

#include "deck/deck_parameters.h"
#include "deck/units.h"
#include "fit/field_parameters.h"
#include "fit/text_fields.h"

namespace tavo {

namespace {

// The line the TOML parser recorded for the node; every diagnostic here names a line taken this
// way.
int line_of(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// A plan problem, thrown while reading and caught once at the top.
struct PlanProblem {
  // The plan line the RunError will name.
  int line;
  std::string problem;
};

std::string read_string(const toml::node& node, std::string_view key) {
  const auto* text = node.as_string();
  // Any non-string node is refused, naming the key and the offending node's own line.
  if (text == nullptr) throw PlanProblem{line_of(node), std::string(key) + " must be a string"};
  return text->get();
}

// Every element must be a string; an empty list gives no items. Each item keeps its own line, so
// later problems point at the item rather than at the list.
std::vector<PlanItem> read_items(const toml::node& node, std::string_view key) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    throw PlanProblem{line_of(node), std::string(key) + " must be a list of strings"};
  }
  std::vector<PlanItem> items;
  for (const toml::node& item : *array) {
    items.push_back(PlanItem{read_string(item, key), line_of(item)});
  }
  return items;
}

// Plan names are unique because read_plan refuses duplicates, so the first match is the only one.
// The returned index is what validation callers discard; they rely only on the throw.
std::size_t experiment_index(const FitPlan& plan, std::string_view name, int line) {
  for (std::size_t e = 0; e < plan.experiments.size(); ++e) {
    if (plan.experiments[e].name == name) return e;
  }
  throw PlanProblem{line, quoted(name) + " is not the name of an experiment of this plan"};
}

// A list of shared values: each a string (shared by every experiment) or a table naming the
// experiments that share it. `[[shared]]` tables read the same.
std::vector<PlanShared> read_shared(const FitPlan& plan, const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    throw PlanProblem{line_of(node),
                      "shared must be a list of values, each a string or a table "
                      "{value = \"NAME\", experiments = [...]}"};
  }
  std::vector<PlanShared> list;
  for (const toml::node& item : *array) {
    PlanShared shared;
    // A bare string is shared by every experiment: experiments stays empty and name stays empty,
    // so the value keeps its own name.
    const toml::table* table = item.as_table();
    if (table == nullptr) {
      shared.value = PlanItem{read_string(item, "shared"), line_of(item)};
      list.push_back(std::move(shared));
      continue;
    }
    for (const auto& [key, value] : *table) {
      const std::string_view k = key.str();
      if (k == "value") {
        shared.value = PlanItem{read_string(value, k), line_of(value)};
      } else if (k == "name") {
        shared.name = read_string(value, k);
        // The rejected characters are those the error text lists; an empty name is refused as
        // well.
        if (shared.name.empty() || shared.name.find_first_of(" \t,=:") != std::string::npos) {
          throw PlanProblem{line_of(value), quoted(shared.name) +
                                                " cannot name a value (a name has no spaces, "
                                                "commas, colons or equals signs)"};
        }
      } else if (k == "experiments") {
        shared.experiments = read_items(value, k);
        // Each named experiment must exist and appear only once. For ["a", "a"] the duplicate is
        // reported, before the count check below is reached.
        for (std::size_t i = 0; i < shared.experiments.size(); ++i) {
          const PlanItem& name = shared.experiments[i];
          experiment_index(plan, name.text, name.line);
          for (std::size_t j = 0; j < i; ++j) {
            if (shared.experiments[j].text == name.text) {
              throw PlanProblem{name.line, quoted(name.text) + " is named twice"};
            }
          }
        }
        // Checked after the names, so ["a"] alone fails here; a single experiment's value belongs
        // in its free list instead.
        if (shared.experiments.size() < 2) {
          throw PlanProblem{line_of(value),
                            "a shared value names at least two experiments (one experiment's "
                            "own values go in its free list)"};
        }
      } else {
        throw PlanProblem{static_cast<int>(key.source().begin.line),
                          quoted(k) + " is not a key of a shared value (value, experiments, name)"};
      }
    }
    // Catches a table with no value key and also value = "".
    if (shared.value.text.empty()) {
      throw PlanProblem{line_of(item), "a shared value names its value: value = \"NAME\""};
    }
    list.push_back(std::move(shared));
  }
  return list;
}

// free.NAME, tie.NAME, set.NAME of a model: per experiment.
void read_per_experiment(const FitPlan& plan, const toml::node& node, std::string_view key,
                         std::vector<std::vector<PlanItem>>& out) {
  // A table maps experiment names to lists. `out` must already hold one entry per experiment,
  // which read_plan guarantees by resizing.
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    // A list applies to a plan's only experiment.
    if (plan.experiments.size() != 1) {
      throw PlanProblem{line_of(node), std::string(key) + " of a model names its experiment: " +
                                           std::string(key) + ".NAME = [...]"};
    }
    // read_items still refuses a node that is neither a table nor a list.
    out[0] = read_items(node, key);
    return;
  }
  for (const auto& [name, items] : *table) {
    const std::size_t e =
        experiment_index(plan, name.str(), static_cast<int>(name.source().begin.line));
    out[e] = read_items(items, key);
  }
}

FitPlan read_plan(const toml::table& root, const std::string& source) {
  FitPlan plan;
  plan.source = source;
  // Experiments first: the models name them.
  if (const toml::node* experiments = root.get("experiment")) {
    const toml::array* array = experiments->as_array();
    // Checking is_array_of_tables is what makes the dereference of node.as_table() below valid.
    if (array == nullptr || !array->is_array_of_tables()) {
      throw PlanProblem{line_of(*experiments), "experiment must be tables: [[experiment]]"};
    }
    for (const toml::node& node : *array) {
      const toml::table& table = *node.as_table();
      PlanExperiment experiment;
      experiment.line = line_of(node);
      for (const auto& [key, value] : table) {
        const std::string_view k = key.str();
        if (k == "name") {
          experiment.name = read_string(value, k);
        } else if (k == "deck") {
          experiment.deck = read_string(value, k);
          experiment.deck_line = line_of(value);
        } else if (k == "data") {
          experiment.data = read_string(value, k);
          experiment.data_line = line_of(value);
        } else if (k == "free") {
          experiment.free = read_items(value, k);
        } else if (k == "tie") {
          experiment.tie = read_items(value, k);
        } else if (k == "set") {
          experiment.set = read_items(value, k);
        } else {
          throw PlanProblem{static_cast<int>(key.source().begin.line),
                            quoted(k) +
                                " is not a key of an experiment (name, deck, data, free, "
                                "tie, set)"};
        }
      }
      // Both are required. They are checked after all keys, so the error names the experiment's
      // header line.
      for (const auto& [key, text] :
           {std::pair{"deck", &experiment.deck}, std::pair{"data", &experiment.data}}) {
        if (text->empty()) {
          throw PlanProblem{experiment.line, std::string("the experiment has no ") + key};
        }
      }
      // An unnamed experiment takes its 1-based position. The second unnamed [[experiment]]
      // becomes "experiment 2", and a later experiment explicitly named "experiment 2" is then
      // refused as a duplicate.
      if (experiment.name.empty()) {
        experiment.name = "experiment " + std::to_string(plan.experiments.size() + 1);
      }
      for (const PlanExperiment& earlier : plan.experiments) {
        if (earlier.name == experiment.name) {
          throw PlanProblem{experiment.line, quoted(experiment.name) + " names two experiments"};
        }
      }
      plan.experiments.push_back(std::move(experiment));
    }
  }
  // There is no node to point at, so the first line is named.
  if (plan.experiments.empty()) {
    throw PlanProblem{1, "the plan names no experiment ([[experiment]] with deck and data)"};
  }
  for (const auto& [key, value] : root) {
    const std::string_view k = key.str();
    const int line = static_cast<int>(key.source().begin.line);
    // Already read above, before the keys that depend on experiment names.
    if (k == "experiment") continue;
    if (k == "shared") {
      plan.shared = read_shared(plan, value);
    } else if (k == "errors") {
      plan.errors_text = read_string(value, k);
      // parse_relative_errors fills plan.errors and returns text only when parsing fails; balance
      // below writes into the same ErrorModel.
      if (auto problem = parse_relative_errors(plan.errors_text, plan.errors)) {
        throw PlanProblem{line_of(value), "errors: " + *problem};
      }
    } else if (k == "balance") {
      plan.balance_text = read_string(value, k);
      if (auto problem = parse_balance(plan.balance_text, plan.errors)) {
        throw PlanProblem{line_of(value), "balance: " + *problem};
      }
    } else if (k == "model") {
      const toml::array* array = value.as_array();
      if (array == nullptr || !array->is_array_of_tables()) {
        throw PlanProblem{line_of(value), "model must be tables: [[model]]"};
      }
      for (const toml::node& node : *array) {
        PlanModel model;
        model.line = line_of(node);
        // Every per-experiment list is sized to the experiment count. This lets
        // read_per_experiment index by experiment, and lets build_fit_problem index model->set[e]
        // and its siblings for every e.
        const std::size_t count = plan.experiments.size();
        model.free.resize(count), model.tie.resize(count), model.set.resize(count);
        for (const auto& [model_key, model_value] : *node.as_table()) {
          const std::string_view mk = model_key.str();
          if (mk == "name") {
            model.name = read_string(model_value, mk);
          } else if (mk == "shared") {
            model.shared = read_shared(plan, model_value);
          } else if (mk == "free") {
            read_per_experiment(plan, model_value, mk, model.free);
          } else if (mk == "tie") {
            read_per_experiment(plan, model_value, mk, model.tie);
          } else if (mk == "set") {
            read_per_experiment(plan, model_value, mk, model.set);
          } else {
            throw PlanProblem{static_cast<int>(model_key.source().begin.line),
                              quoted(mk) +
                                  " is not a key of a model (name, shared, free, tie, "
                                  "set)"};
          }
        }
        // The default is the model's 1-based position, as for experiments.
        if (model.name.empty()) model.name = "model " + std::to_string(plan.models.size() + 1);
        for (const PlanModel& earlier : plan.models) {
          if (earlier.name == model.name) {
            throw PlanProblem{model.line, quoted(model.name) + " names two models"};
          }
        }
        plan.models.push_back(std::move(model));
      }
    } else {
      throw PlanProblem{line, quoted(k) +
                                  " is not a key of a plan (shared, errors, balance, "
                                  "[[experiment]], [[model]])"};
    }
  }
  return plan;
}

// "NAME = VALUE" or "NAME = OTHER": the two sides, trimmed.
std::pair<std::string, std::string> sides(const PlanItem& item, std::string_view what) {
  // Splits at the first '=': "KIM = KM" gives ("KIM", "KM"), and "A = B = C" gives ("A", "B = C").
  const std::size_t equals = item.text.find('=');
  if (equals == std::string::npos) {
    throw PlanProblem{item.line, quoted(item.text) + ": " + std::string(what) +
                                     " is written NAME = " + (what == "a tie" ? "OTHER" : "VALUE")};
  }
  return {std::string(trimmed(std::string_view(item.text).substr(0, equals))),
          std::string(trimmed(std::string_view(item.text).substr(equals + 1)))};
}

// One item may yield several parameters; the caller decides whether that is allowed.
std::vector<FreeParameter> parse_item(const PlanItem& item) {
  auto parsed = parse_free_parameters(item.text);
  if (const std::string* problem = std::get_if<std::string>(&parsed)) {
    throw PlanProblem{item.line, *problem};
  }
  return std::get<std::vector<FreeParameter>>(std::move(parsed));
}

// What a value is, for a tie's diagnostic: "a dispersion coefficient (L2/T)".
std::string kind_of(std::string_view name) {
  // A name that is no known quantity is described as "a number"; an empty unit string drops the
  // parentheses.
  const std::optional<Quantity> quantity = find_quantity(name);
  if (!quantity) return "a number";
  Units symbols{"L", "T", "M", "C"};
  const std::string unit = unit_text(*quantity, symbols);
  return "a " + std::string(quantity->label) + (unit.empty() ? "" : " (" + unit + ")");
}

// Whether two deck values are of one kind: the same powers in their units.
bool same_kind(std::string_view a, std::string_view b) {
  const std::optional<Quantity> x = find_quantity(a);
  const std::optional<Quantity> y = find_quantity(b);
  // Names that are not quantities never match, so a tie between two such names is refused.
  if (!x || !y) return false;
  return x->length == y->length && x->time == y->time && x->mass == y->mass &&
         x->concentration == y->concentration;
}

}  // namespace

// TOML syntax errors and plan problems both become a RunError for `source`; no other exception is
// caught here.
std::variant<FitPlan, RunError> read_fit_plan(std::string_view text, const std::string& source) {
  try {
    const toml::table root = toml::parse(text, source);
    return read_plan(root, source);
  } catch (const toml::parse_error& error) {
    return RunError{source, static_cast<int>(error.source().begin.line),
                    std::string(error.description())};
  } catch (const PlanProblem& problem) {
    return RunError{source, problem.line, problem.problem};
  }
}

std::vector<std::string> plan_model_names(const FitPlan& plan) {
  std::vector<std::string> names;
  for (const PlanModel& model : plan.models) names.push_back(model.name);
  // A plan without models still yields one entry, so callers loop once and pass model index 0,
  // which build_fit_problem treats as "no model".
  if (names.empty()) names.emplace_back();
  return names;
}

std::variant<FitProblem, RunError> build_fit_problem(const FitPlan& plan, std::size_t model_index,
                                                     std::span<const TransportInput> decks,
                                                     std::span<const std::vector<Observation>> data,
                                                     const FitOptions& options) {
  const std::size_t count = plan.experiments.size();
  // When the plan has models, model_index must be below their count, because at() throws
  // std::out_of_range and nothing here catches it.
  const PlanModel* model = plan.models.empty() ? nullptr : &plan.models.at(model_index);
  // Takes `a` by value and appends `b`, so the plan's items come before the model's.
  auto joined = [](std::vector<PlanItem> a, const std::vector<PlanItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  FitProblem problem;
  problem.errors = plan.errors;
  // value_lines[j] is the plan line of problem.values[j].
  std::vector<int> value_lines;
  try {
    for (std::size_t e = 0; e < count; ++e) {
      // decks and data are indexed in plan order and must have at least `count` entries.
      problem.experiments.push_back(Experiment{plan.experiments[e].name, decks[e], data[e]});
    }
    // Deck values set for the fit come first.
    for (std::size_t e = 0; e < count; ++e) {
      for (const PlanItem& item :
           joined(plan.experiments[e].set, model ? model->set[e] : std::vector<PlanItem>{})) {
        // Sets are applied first, so initial values read from the decks and held leaders copied by
        // ties both see the set numbers.
        const auto [name, text] = sides(item, "a value set");
        double* slot = find_deck_value(problem.experiments[e].deck, name);
        if (slot == nullptr) {
          throw PlanProblem{item.line,
                            name + " is not a value of the deck of " + plan.experiments[e].name};
        }
        if (auto shadowed = shadowed_value(problem.experiments[e].deck, name)) {
          throw PlanProblem{item.line, *shadowed};
        }
        double value = 0;
        // The whole text must parse and be finite: "1e3" is accepted, "1 m" stops at the space and
        // is refused, and "inf" parses but fails isfinite.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
          throw PlanProblem{item.line, quoted(text) + " is not a number"};
        }
        *slot = value;
      }
    }
    // Shared values: one free value setting its name in every experiment, or in those named.
    std::vector<PlanShared> shared = plan.shared;
    // The plan's shared values come before the model's.
    if (model) shared.insert(shared.end(), model->shared.begin(), model->shared.end());
    for (const PlanShared& item : shared) {
      std::vector<std::size_t> sharing;
      for (const PlanItem& name : item.experiments) {
        sharing.push_back(experiment_index(plan, name.text, name.line));
      }
      if (item.experiments.empty()) {
        for (std::size_t e = 0; e < count; ++e) sharing.push_back(e);
      }
      std::vector<FreeParameter> parameters = parse_item(item.value);
      // A report name labels exactly one value, so an item that parses to several parameters
      // cannot take one.
      if (!item.name.empty() && parameters.size() > 1) {
        throw PlanProblem{item.value.line, "a shared value given a name is one value, not " +
                                               std::to_string(parameters.size())};
      }
      for (FreeParameter& parameter : parameters) {
        FitValue value{parameter, {}};
        // Each sharing experiment targets the deck value by its own name; `name` changes only the
        // report name.
        for (std::size_t e : sharing) value.targets.push_back(Target{e, parameter.name});
        if (!item.name.empty()) value.parameter.name = item.name;
        // Two subsets sharing one deck value need names of their own.
        for (const FitValue& earlier : problem.values) {
          // Only shares limited to a subset are checked here. KM shared by {a, b} and again by {c,
          // d} both keep the report name KM and are refused unless one has name = "...".
          // Duplicates among shares of every experiment are left to check_fit_problem.
          if (!item.experiments.empty() && earlier.parameter.name == value.parameter.name) {
            throw PlanProblem{item.value.line,
                              value.parameter.name +
                                  " is named twice (name = \"...\" gives a shared value a "
                                  "name of its own)"};
          }
        }
        problem.values.push_back(std::move(value));
        value_lines.push_back(item.value.line);
      }
    }
    // Each experiment's own values, named after it when there are several.
    for (std::size_t e = 0; e < count; ++e) {
      for (const PlanItem& item :
           joined(plan.experiments[e].free, model ? model->free[e] : std::vector<PlanItem>{})) {
        for (FreeParameter& parameter : parse_item(item)) {
          const std::string target = parameter.name;
          // With several experiments the report name is prefixed ("tracer.PHI"), while the target
          // keeps the deck name "PHI".
          if (count > 1) parameter.name = plan.experiments[e].name + "." + parameter.name;
          problem.values.push_back(FitValue{parameter, {Target{e, target}}});
          value_lines.push_back(item.line);
        }
      }
    }
    // Ties: the follower goes with its leader's free value, or takes its held value.
    for (std::size_t e = 0; e < count; ++e) {
      for (const PlanItem& item :
           joined(plan.experiments[e].tie, model ? model->tie[e] : std::vector<PlanItem>{})) {
        // The left side follows and the right side leads.
        const auto [follower, leader] = sides(item, "a tie");
        TransportInput& deck = problem.experiments[e].deck;
        for (const std::string& name : {follower, leader}) {
          if (find_deck_value(deck, name) == nullptr) {
            throw PlanProblem{item.line,
                              name + " is not a value of the deck of " + plan.experiments[e].name +
                                  (is_field_name(name) ? " (ties join deck values)" : "")};
          }
        }
        if (auto shadowed = shadowed_value(deck, follower)) throw PlanProblem{item.line, *shadowed};
        // Identical names and mismatched unit powers are refused. Unknown quantities fail
        // same_kind too, so they are refused as well.
        if (!same_kind(follower, leader) || follower == leader) {
          throw PlanProblem{item.line, "a tie between values of different kinds: " + follower +
                                           " is " + kind_of(follower) + ", " + leader + " is " +
                                           kind_of(leader)};
        }
        bool joined_value = false;
        // Any value already targeting the follower in this experiment makes the tie an error. The
        // follower is appended to the first value that targets the leader here, so one fitted
        // number sets both.
        for (FitValue& value : problem.values) {
          for (const Target& target : value.targets) {
            if (target.experiment == e && target.name == follower) {
              throw PlanProblem{item.line,
                                follower + " is tied to " + leader + " and cannot be free as well"};
            }
          }
          for (std::size_t t = 0; t < value.targets.size() && !joined_value; ++t) {
            if (value.targets[t].experiment == e && value.targets[t].name == leader) {
              value.targets.push_back(Target{e, follower});
              joined_value = true;
            }
          }
        }
        // A held leader is copied once into the follower. Ties are processed in order, so after
        // "KIM = KM" a later tie "X = KIM" finds KIM among KM's targets and joins that value.
        if (!joined_value) *find_deck_value(deck, follower) = *find_deck_value(deck, leader);
      }
    }
  } catch (const PlanProblem& found) {
    return RunError{plan.source, found.line, found.problem};
  }
  // Checks run only after the whole problem is assembled.
  if (const auto found = check_fit_problem(problem, options)) {
    using Source = FitInputProblem::Source;
    const PlanExperiment& experiment = plan.experiments[found->experiment];
    // A data problem with a row line points into the data file; every other problem names a line
    // of the plan.
    if (found->source == Source::data && found->line > 0) {
      return RunError{experiment.data, found->line, found->problem};
    }
    int line = found->source == Source::deck   ? experiment.deck_line
               : found->source == Source::data ? experiment.data_line
                                               : 0;
    // The index from the check is an index into problem.values, whose entries line up with
    // value_lines.
    if (found->value) line = value_lines[*found->value];
    const std::string prefix =
        plan.models.size() > 1 ? "model " + quoted(model->name) + ": " : std::string();
    return RunError{plan.source, line, prefix + found->problem};
  }
  return problem;
}

}  // namespace tavo
