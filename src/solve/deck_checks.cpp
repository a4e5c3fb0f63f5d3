#include "solve/deck_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "deck/chain_member.h"
#include "deck/deck_parameters.h"
#include "deck/deck_schema.h"
#include "solve/result_sweeps.h"

namespace tavo {
namespace {

constexpr std::int32_t kSemiInfinite = 1;
constexpr std::int32_t kFixedConcentration = 3;
constexpr std::int32_t kConcentrationInflow = 1;
constexpr std::int32_t kFluxInflow = 3;

// A last position within this relative distance of the outlet is taken as the outlet itself:
// the positions are formed in floating point and may pass L by a rounding.
constexpr double kOutletTolerance = 1e-12;

bool at_least_zero(double value) {
  return value >= 0;
}
bool above_zero(double value) {
  return value > 0;
}

int line_at(const std::vector<int>& lines, std::size_t index) {
  return index < lines.size() ? lines[index] : 0;
}

// Collects the findings; every check names the value, what is wrong with it and what the entry
// expects.
class Findings {
 public:
  // Records a finding for a value that breaks its rule. A value that is not finite breaks
  // every rule and is said to be so.
  void add(int line, const std::string& name, double value, const std::string& problem,
           const std::string& expected, bool refused = false) {
    const std::string what = std::isfinite(value) ? problem : "is not a finite number";
    list_.push_back(DeckFinding{
        line, name, value, expected,
        name + " = " + short_number(value) + " " + what + " (expected " + expected + ")", refused});
  }

  // Checks one real against `rule`; returns whether it holds.
  bool check(int line, const std::string& name, double value, bool (*rule)(double),
             const std::string& problem, const std::string& expected) {
    if (std::isfinite(value) && rule(value)) return true;
    add(line, name, value, problem, expected);
    return false;
  }

  // Checks that a real is finite; returns whether it is.
  bool finite(int line, const std::string& name, double value, const std::string& expected) {
    if (std::isfinite(value)) return true;
    add(line, name, value, "", expected);
    return false;
  }

  std::vector<DeckFinding> take() {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const DeckFinding& a, const DeckFinding& b) { return a.line < b.line; });
    return std::move(list_);
  }

 private:
  std::vector<DeckFinding> list_;
};

void check_inflow(const TransportInput& in, const DeckLines& at, Findings& out) {
  if (in.INFLOW_TYPE != kConcentrationInflow && in.INFLOW_TYPE != kFluxInflow) {
    out.add(at.INFLOW_TYPE, "INFLOW_TYPE", in.INFLOW_TYPE, "is not an inflow type",
            "1 for a concentration inlet or 3 for a flux inlet; any other value acts as 1");
  }
  if (in.NHIST < 0) {
    out.add(at.NHIST, "NHIST", in.NHIST, "is negative", "NHIST >= 0, 0 for no inflow");
  }
  const std::size_t count = std::min(in.THIST.size(), in.CHIST.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Names are built only for a pair that breaks a rule: lists may be long.
    const bool time_sound =
        std::isfinite(in.THIST[i]) && (i == 0 ? in.THIST[0] >= 0 : in.THIST[i] > in.THIST[i - 1]);
    if (time_sound && std::isfinite(in.CHIST[i]) && in.CHIST[i] >= 0) continue;
    const std::string time = list_entry_name("THIST", i);
    if (out.finite(line_at(at.THIST, i), time, in.THIST[i], "increasing times >= 0")) {
      if (i == 0 && in.THIST[0] < 0) {
        out.add(line_at(at.THIST, 0), time, in.THIST[0],
                "is before time 0, when the run starts from the initial concentrations",
                "THIST(1) >= 0");
      }
      if (i > 0 && std::isfinite(in.THIST[i - 1]) && !(in.THIST[i] > in.THIST[i - 1])) {
        out.add(line_at(at.THIST, i), time, in.THIST[i],
                "is not after " + list_entry_name("THIST", i - 1) + " = " +
                    short_number(in.THIST[i - 1]),
                "observation times in increasing order");
      }
    }
    const std::string concentration = list_entry_name("CHIST", i);
    out.check(line_at(at.CHIST, i), concentration, in.CHIST[i], at_least_zero,
              "is a negative concentration", concentration + " >= 0");
  }
}

// The outflow type, and the length of the column it asks for.
void check_outflow(const TransportInput& in, const DeckLines& at, Findings& out) {
  if (in.OUTFLOW_TYPE < kSemiInfinite || in.OUTFLOW_TYPE > kFixedConcentration) {
    out.add(at.OUTFLOW_TYPE, "OUTFLOW_TYPE", in.OUTFLOW_TYPE, "is not an outflow type",
            "1 semi-infinite, 2 zero gradient or 3 fixed concentration at x = L",
            /*refused=*/true);
  } else if (in.OUTFLOW_TYPE != kSemiInfinite) {
    out.check(at.L, "L", in.L, above_zero, "is not a column length",
              "L > 0 for a finite column, OUTFLOW_TYPE 2 or 3");
  } else {
    out.check(at.L, "L", in.L, at_least_zero, "is not a length",
              "L >= 0; it scales the dimensionless groups");
  }
}

bool finite_column(const TransportInput& in) {
  return in.OUTFLOW_TYPE > kSemiInfinite && in.OUTFLOW_TYPE <= kFixedConcentration &&
         std::isfinite(in.L) && in.L > 0;
}

// The names and lines of one of the two requests: the profiles (a row of positions at each time)
// or the breakthrough curves (a row of times at each position).
struct Request {
  const char* count_name;
  const char* first_name;
  const char* last_name;
  const char* step_name;
  const char* what;  // "the profiles", "the breakthrough curves"
  std::int32_t count;
  double first, last, step;
  int count_line, first_line, last_line, step_line;
};

// Checks the count, first, last and step of a request. Returns whether its rows are sound, so
// that its coordinates can be checked further.
bool check_request_row(const Request& r, Findings& out) {
  if (r.count < 0) {
    out.add(r.count_line, r.count_name, r.count, "is negative",
            std::string(r.count_name) + " >= 0, 0 for none");
  }
  if (r.count <= 0) return false;
  // Each of the three is checked, so that every value that is not finite is named.
  const bool first_finite = out.finite(r.first_line, r.first_name, r.first, "a finite number");
  const bool last_finite = out.finite(r.last_line, r.last_name, r.last, "a finite number");
  const bool step_finite = out.finite(r.step_line, r.step_name, r.step, "a positive step");
  if (!first_finite || !last_finite || !step_finite) return false;
  const bool no_rows = last_index(r.first, r.last, r.step) < 0;
  const std::string consequence = no_rows ? ", so " + std::string(r.what) + " get no rows" : "";
  if (!(r.step > 0)) {
    out.add(r.step_line, r.step_name, r.step, "is not a positive step" + consequence,
            std::string(r.step_name) + " > 0");
    return false;
  }
  if (r.last < r.first) {
    out.add(r.last_line, r.last_name, r.last,
            "is before " + std::string(r.first_name) + " = " + short_number(r.first) + consequence,
            std::string(r.last_name) + " >= " + r.first_name);
    return false;
  }
  if (no_rows) {
    out.add(r.step_line, r.step_name, r.step,
            "asks for more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
                " steps from " + r.first_name + " = " + short_number(r.first) + " to " +
                r.last_name + " = " + short_number(r.last) + consequence,
            "fewer steps per row");
    return false;
  }
  return true;
}

// Checks that a position lies in the column: at or after the inlet, and not past the outlet of
// a finite column.
void check_position(const TransportInput& in, int line, const std::string& name, double x,
                    Findings& out) {
  const bool finite_outlet = finite_column(in);
  const std::string expected =
      finite_outlet ? "0 <= " + name + " <= L = " + short_number(in.L) : name + " >= 0";
  if (x < 0) {
    out.add(line, name, x, "is before the inlet at x = 0", expected);
  } else if (finite_outlet && x > in.L) {
    out.add(line, name, x, "is past the outlet at L = " + short_number(in.L), expected);
  }
}

void check_requests(const TransportInput& in, const DeckLines& at, Findings& out) {
  const Request profiles{"NPROF", "X0",  "XMAX",   "DX",  "the profiles", in.NPROF, in.X0,
                         in.XMAX, in.DX, at.NPROF, at.X0, at.XMAX,        at.DX};
  if (check_request_row(profiles, out)) {
    check_position(in, at.X0, "X0", in.X0, out);
    const double last = sweep_coordinate(in.X0, last_index(in.X0, in.XMAX, in.DX), in.DX);
    if (finite_column(in) && in.X0 <= in.L) {
      if (in.XMAX > in.L) {
        check_position(in, at.XMAX, "XMAX", in.XMAX, out);
      } else if (last > in.L + kOutletTolerance * std::max(std::abs(in.L), std::abs(last))) {
        out.add(at.DX, "DX", in.DX,
                "makes the profiles end at x = " + short_number(last) + ", past the outlet",
                "a step that ends the rows at L = " + short_number(in.L) + " or before");
      }
    }
  }
  for (std::size_t i = 0; i < in.TPROF.size(); ++i) {
    if (std::isfinite(in.TPROF[i])) continue;
    out.finite(line_at(at.TPROF, i), list_entry_name("TPROF", i), in.TPROF[i], "a finite time");
  }

  const Request curves{"NBTC",  "T0",    "TMAX",  "DT",  "the breakthrough curves",
                       in.NBTC, in.T0,   in.TMAX, in.DT, at.NBTC,
                       at.T0,   at.TMAX, at.DT};
  check_request_row(curves, out);
  const bool finite_outlet = finite_column(in);
  for (std::size_t i = 0; i < in.XBTC.size(); ++i) {
    const double x = in.XBTC[i];
    if (std::isfinite(x) && x >= 0 && (!finite_outlet || x <= in.L)) continue;
    const std::string name = list_entry_name("XBTC", i);
    if (out.finite(line_at(at.XBTC, i), name, in.XBTC[i], "a position in the column")) {
      check_position(in, line_at(at.XBTC, i), name, in.XBTC[i], out);
    }
  }
}

// The largest position the deck's own requests ask for: the breakthrough positions and the end
// of the profile rows; 0 when none.
double furthest_requested_position(const TransportInput& in) {
  double furthest = 0;
  for (std::size_t i = 0; i < in.XBTC.size(); ++i) {
    if (in.NBTC > 0 && std::isfinite(in.XBTC[i])) furthest = std::max(furthest, in.XBTC[i]);
  }
  if (in.NPROF > 0 && std::isfinite(in.X0) && std::isfinite(in.XMAX) && in.DX > 0 &&
      in.XMAX >= in.X0 && last_index(in.X0, in.XMAX, in.DX) >= 0) {
    furthest = std::max(
        {furthest, in.X0, sweep_coordinate(in.X0, last_index(in.X0, in.XMAX, in.DX), in.DX)});
  }
  return furthest;
}

// The index of a list entry "NAME(i)" of `list`, counted from 0, or nothing.
std::optional<std::size_t> list_index(std::string_view name, std::string_view list,
                                      std::size_t size) {
  std::string_view named;
  std::size_t index = 0;
  if (!split_list_entry(name, named, index) || named != list || index >= size) return std::nullopt;
  return index;
}

}  // namespace

std::optional<ValueRange> physical_range(const TransportInput& input, std::string_view name) {
  const DeckField* field = find_deck_field(name);
  if (field != nullptr && field->rule != nullptr) return field->rule->range;
  if (name == "L") {
    if (input.OUTFLOW_TYPE == kSemiInfinite) return kAtLeastZero;
    // A finite column holds every position the deck asks for.
    const double furthest = furthest_requested_position(input);
    return ValueRange{furthest, furthest == 0, kUnbounded, false};
  }
  if (list_index(name, "CHIST", input.CHIST.size())) return kAtLeastZero;
  // A chain member's values: yields, rates, capacities and concentrations, none negative (the
  // deck refuses them), and the fractions FM and FIM.
  if (name.starts_with(kMemberPrefix) && find_deck_value(input, name) != nullptr) {
    const bool fraction = name.ends_with(".FM") || name.ends_with(".FIM");
    return fraction ? ValueRange{0, false, 1, false} : kAtLeastZero;
  }
  const InflowConditions& conditions = input.inflow_conditions;
  for (const char* list : {"dirac.mass", "dirac.time"}) {
    if (list_index(name, list, conditions.dirac.size())) return kAtLeastZero;
  }
  if (list_index(name, "exponential.lambda", conditions.exponential.size())) return kAtLeastZero;
  // The parts of an initial profile: Cb and lambda, neither negative.
  for (const ProfileField& phase : profile_fields()) {
    const std::string prefix = std::string(phase.name) + ".";
    if (name == prefix + "Cb" || name == prefix + "lambda") return kAtLeastZero;
  }
  if (const auto i = list_index(name, "THIST", input.THIST.size())) {
    ValueRange range{0, false, kUnbounded, false};
    if (*i > 0) range = ValueRange{input.THIST[*i - 1], true, kUnbounded, false};
    if (*i + 1 < input.THIST.size()) {
      range.upper = input.THIST[*i + 1];
      range.upper_open = true;
    }
    return range;
  }
  return std::nullopt;
}

PositionFindings check_positions(const TransportInput& input, std::span<const double> positions) {
  PositionFindings out;
  for (const double x : positions) {
    Findings findings;
    if (findings.finite(0, "X", x, "a position in the column")) {
      check_position(input, 0, "X", x, findings);
    }
    std::vector<DeckFinding> list = findings.take();
    if (list.empty()) continue;
    if (out.outside++ == 0) out.first = list.front().message;
  }
  return out;
}

std::string short_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fifteen significant digits give back every value typed with up to fifteen digits as typed,
  // without the noise digits of its binary form.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

namespace {

// Production rates: a negative one (consumption, which would take solute that is not there)
// has no solution in this model, and is refused.
void check_production(const TransportInput& input, const DeckLines& lines, Findings& out) {
  for (const SourceField& field : source_fields()) {
    const double value = input.sources.*field.rate;
    if (!(value >= 0) || !std::isfinite(value)) {
      out.add(lines.sources.*field.line, std::string(field.name), value,
              "is a consumption rate, not a production rate", std::string(field.name) + " >= 0",
              /*refused=*/true);
    }
  }
}

}  // namespace

std::vector<DeckFinding> check_deck(const TransportInput& input, const DeckLines& lines) {
  Findings out;
  // Deck order: a value with a fixed range alone, the others together with the values they
  // depend on, at the first of them.
  using Check = void (*)(const TransportInput&, const DeckLines&, Findings&);
  constexpr struct {
    std::string_view first;
    Check check;
  } kJointChecks[] = {
      {"INFLOW_TYPE", &check_inflow},
      {"OUTFLOW_TYPE", &check_outflow},
      {"SIM20", &check_production},
      {"NPROF", &check_requests},
  };
  for (const DeckField& field : deck_fields()) {
    if (const RangeRule* rule = field.rule) {
      const double value = input.*field.real;
      if (!rule->range.holds(value)) {
        out.add(lines.*field.line, std::string(field.name), value, rule->problem, rule->expected);
      }
    }
    for (const auto& joint : kJointChecks) {
      if (field.name == joint.first) joint.check(input, lines, out);
    }
  }
  return out.take();
}

std::optional<DeckFinding> find_refusal(const TransportInput& input, const DeckLines& lines) {
  for (DeckFinding& finding : check_deck(input, lines)) {
    if (finding.refused) return std::move(finding);
  }
  return std::nullopt;
}

}  // namespace tavo
