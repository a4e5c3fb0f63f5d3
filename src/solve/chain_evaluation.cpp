#include "solve/chain_evaluation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "inversion/accurate_inversion.h"
#include "inversion/inversion_lanes.h"
#include "inversion/pade_lanes.h"
#include "laplace/chain_lanes.h"
#include "laplace/chain_transform.h"
#include "laplace/exponential_lanes.h"
#include "solve/accurate_evaluation.h"
#include "solve/parallel_for.h"

namespace tavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dispersion widths between the delay taken out of a travelling response and its earliest
// advection time (as for a single solute): the response there is below 1e-30 of its scale.
constexpr double kDelayWidths = 12.0;
constexpr double kResponseBeforeDelay = 1e-30;

// Windows whose modes a thread keeps: every daughter's modes at 51 variables for each cause.
constexpr std::size_t kCachedWindows = 128;

// Points of one task: a profile's positions each have series of their own, a curve's times share
// them window by window.
constexpr std::int64_t kProfileTaskPoints = 16;
constexpr std::int64_t kCurveTaskPoints = 256;

// The delay that can be taken out of the modes travelling from the inlet to x, for members
// first .. last: a member is formed from its parent anywhere on the way, so the earliest arrival
// is the fastest member's advection time, less twelve of the widest dispersion width. 0 with a
// growth rate (a growing response may be large before it arrives).
struct Delay {
  double delay = 0, width = 0;
};

Delay travel_delay(const ChainProblem& chain, std::size_t first, std::size_t last, double x) {
  double advection = INFINITY, width = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const ModelParameters& m = chain.members[i].model;
    if (!(m.Q > 0) || !(x > 0) || first_growth_rate(m).name != nullptr) return {};
    advection = std::min(advection, advection_time(m, x));
    width = std::max(width, dispersion_width(m, x));
  }
  const double delay = advection - kDelayWidths * width;
  if (!std::isfinite(delay) || !(delay > 0)) return {};
  return {delay, width};
}

// The largest product of yields from any member up to `member`: a unit step of an ancestor's
// inflow forms at most that much of the member.
double largest_yield(const ChainProblem& chain, std::size_t member) {
  double yield = 1, largest = 1;
  for (std::size_t k = member; k > 0; --k) {
    yield *= chain.yields[k];
    largest = std::max(largest, yield);
  }
  return largest;
}

// A bound on member `member`'s concentrations: the scales of its ancestors and its own, times the
// largest product of yields on the way.
double chain_scale(const ChainProblem& chain, std::size_t member) {
  double scale = 0;
  for (std::size_t k = 0; k <= member; ++k) scale += concentration_scale(chain.members[k]);
  return scale * largest_yield(chain, member);
}

// The accurate values the fixed boundaries set: the outlet concentration at a fixed outlet, the
// inflow concentration at a concentration inlet (not the rounding of the series that sum to
// them). The classic method keeps its own digits there, as for the first member.
void fix_boundaries(const TransportProblem& own, PointResult& point) {
  const BoundaryConditions& boundary = own.boundary;
  if (!(point.time > 0)) return;
  if (boundary.outflow == OutflowType::fixed_concentration && point.position == boundary.L) {
    point.Cm = boundary.CL;
    point.Cm_error = 0;
  } else if (boundary.inflow != InflowType::flux && point.position == 0) {
    point.Cm = 0;
    for (const InflowStep& step : own.histogram.steps) {
      if (point.time > step.TSTEP) point.Cm = step.CHIST;
    }
    point.Cm_error = 0;
  }
}

// Every daughter's accurate values at a batch of points. The series of a batch are grouped into
// jobs, one per cause, group of modes, delay, window and position; a job has a table for each
// daughter it can reach and each quantity, and serves every time of its window.
class ChainEvaluator {
 public:
  ChainEvaluator(const ChainProblem& chain, const AccurateInversionOptions& options, bool flux,
                 LaneArithmetic arithmetic)
      : chain_(chain),
        options_(options),
        members_(chain.members.size()),
        exponentials_(arithmetic),
        bank_(arithmetic),
        fractions_(arithmetic) {
    const ModelParameters& m = chain.members[0].model;
    flux_factor_ = flux_factor(m);
    flux_ = flux && !std::isnan(flux_factor_);
    flux_asked_ = flux;
    quantities_ = flux_ ? 3 : 2;
    for (std::size_t j = 0; j < members_; ++j) {
      scale_.push_back(chain_scale(chain, j));
      yield_.push_back(largest_yield(chain, j));
    }
    // The causes: the uniform sources and outlet concentrations of every member together, then
    // each member's inflow steps (steps at or before time zero act from zero; steps of one
    // member at one time are one).
    parts_.push_back({ChainCause{}, 0.0, 1.0});
    for (std::size_t k = 0; k < members_; ++k) {
      std::vector<std::pair<double, double>> steps;
      for (const InflowStep& step : chain.members[k].histogram.steps) {
        steps.emplace_back(step.TSTEP, step.DCSTEP);
      }
      for (const auto& [start, weight] : merged_steps(std::move(steps))) {
        parts_.push_back({ChainCause{k}, start, weight});
      }
    }
  }

  // The values of every daughter at each point: out[(j - 1) * points.size() + i] for member j.
  void evaluate(std::span<const PointRequest> points, std::span<AccurateValues> out) {
    const std::size_t n = points.size();
    jobs_.clear();
    job_index_.clear();
    terms_.clear();
    if (cache_.size() > kCachedWindows) cache_.clear();
    for (std::size_t j = 1; j < members_; ++j) {
      const TransportProblem& own = chain_.members[j];
      for (std::size_t i = 0; i < n; ++i) {
        AccurateValues& o = out[(j - 1) * n + i];
        o = AccurateValues{};
        if (flux_asked_) o.Cflux = o.Cflux_error = flux_ ? 0.0 : kNaN;
        if (!(points[i].time > 0)) {
          o.Cm = own.initial.CM0;
          o.Cim = own.initial.CIM0;
          if (flux_) o.Cflux = own.initial.CM0;
        }
      }
    }
    if (members_ < 2) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(points[i].time > 0)) continue;
      for (std::size_t part = 0; part < parts_.size(); ++part) add_part(points[i], i, part);
    }
    run_jobs();
    // Each point's parts added in the order of the parts: a point gives the same bits alone and
    // in any batch.
    std::sort(terms_.begin(), terms_.end(), [](const Term& a, const Term& b) {
      return std::tie(a.member, a.index, a.part) < std::tie(b.member, b.index, b.part);
    });
    for (const Term& term : terms_) {
      AccurateValues& o = out[(term.member - 1) * n + term.index];
      o.Cm += term.values[0];
      o.Cim += term.values[1];
      o.Cm_error += term.values[3];
      o.Cim_error += term.values[4];
      if (flux_) {
        o.Cflux += term.values[2];
        o.Cflux_error += term.values[5];
      }
    }
  }

 private:
  struct Part {
    ChainCause cause;
    double start;
    double weight;
  };
  struct Served {
    std::size_t index = 0;
    std::size_t part = 0;
    SeriesTime at;
    double weight = 1;
  };
  // The nodes of one window and cause, computed as the series ask for them (most series are
  // done long before the last variable).
  struct WindowNodes {
    InversionWindow window;
    ChainCause cause;
    std::size_t computed = 0;
    std::vector<ChainNode> nodes;
  };

  struct Job {
    std::size_t part = 0;
    ChainGroup group = ChainGroup::kBoth;
    double x = 0, shift = 0;
    InversionWindow window;
    WindowNodes* nodes = nullptr;
    std::size_t first_member = 1;  // the first daughter the cause reaches
    std::vector<Served> times;
    std::size_t lane = 0, entry = 0;
    std::vector<InvertedValue> results;  // per time, member and quantity
    std::vector<unsigned char> converged;
    bool active = true;
  };
  struct Term {
    std::size_t member = 0, index = 0, part = 0;
    std::array<double, 6> values{};
  };

  bool sources(const Part& part) const { return part.cause.inflow_member == ChainCause::kSources; }
  // The bound a unit response of `part` has on member j, which sizes its estimate's floors.
  double bound(const Part& part, std::size_t j) const {
    return sources(part) ? scale_[j] : yield_[j];
  }

  WindowNodes& nodes_for(const InversionWindow& window, ChainCause cause) {
    const std::tuple<double, double, std::size_t> key{window.T, window.gamma, cause.inflow_member};
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    WindowNodes nodes{window, cause, 0, {}};
    nodes.nodes.resize(static_cast<std::size_t>(2 * options_.max_terms + 1));
    return cache_.emplace(key, std::move(nodes)).first->second;
  }

  const ChainNode& node_at(WindowNodes& nodes, std::size_t k) {
    for (; nodes.computed <= k; ++nodes.computed) {
      chain_node(chain_, window_variable(nodes.window, static_cast<std::int32_t>(nodes.computed)),
                 nodes.cause, nodes.nodes[nodes.computed]);
    }
    return nodes.nodes[k];
  }

  void add_part(const PointRequest& point, std::size_t index, std::size_t p) {
    const Part& part = parts_[p];
    const double since = point.time - part.start;
    if (!(since > 0)) return;
    const bool from_sources = sources(part);
    const std::size_t first = from_sources ? 1 : std::max<std::size_t>(1, part.cause.inflow_member);
    if (first >= members_) return;
    const Delay d = travel_delay(chain_, from_sources ? 0 : part.cause.inflow_member, members_ - 1,
                                 point.position);
    if (d.delay > 0 && since <= d.delay) {
      // Nothing from the inlet has arrived: only its bound.
      for (std::size_t j = first; j < members_; ++j) {
        const double b = kResponseBeforeDelay * std::fabs(part.weight) * bound(part, j);
        terms_.push_back({j, index, p, {0.0, 0.0, 0.0, b, b, flux_ ? b : 0.0}});
      }
    } else {
      const double shift = d.delay > 0 ? std::max(0.0, std::min(d.delay, since - d.width)) : 0.0;
      // Without a delay the sources' two groups are one series.
      const ChainGroup group = !from_sources ? ChainGroup::kBoth
                               : shift > 0   ? ChainGroup::kFromInlet
                                             : ChainGroup::kBoth;
      add_series(p, group, point.position, shift, since, index, first);
    }
    if (from_sources && d.delay > 0) {
      add_series(p, ChainGroup::kStanding, point.position, 0.0, since, index, first);
    }
  }

  void add_series(std::size_t p, ChainGroup group, double x, double shift, double since,
                  std::size_t index, std::size_t first) {
    const double s = since - shift;
    const InversionWindow window = ladder_window(s, options_);
    // The standing modes do not depend on x only through their exponents: positions do not
    // share them, but the times of a position do.
    const JobKey key{p, static_cast<int>(group), x, shift, window.T, window.gamma};
    std::size_t i = jobs_.size();
    if (const auto found = job_index_.find(key); found != job_index_.end()) {
      i = found->second;
    } else {
      job_index_.emplace(key, i);
      Job job;
      job.part = p;
      job.group = group;
      job.x = x;
      job.shift = shift;
      job.window = window;
      job.nodes = &nodes_for(window, parts_[p].cause);
      job.first_member = first;
      jobs_.push_back(std::move(job));
    }
    jobs_[i].times.push_back({index, p, series_time(window, s), parts_[p].weight});
  }

  void run_jobs() {
    const std::size_t q = quantities_;
    std::size_t lanes = 0;
    fractions_.clear();
    for (Job& job : jobs_) {
      const std::size_t members = members_ - job.first_member;
      job.lane = lanes;
      lanes += members * q;
      job.entry = fractions_.size();
      job.results.assign(job.times.size() * members * q, {});
      job.converged.assign(job.times.size(), 0);
      job.active = true;
      for (const Served& time : job.times) {
        for (std::size_t m = 0; m < members; ++m) {
          const double b = bound(parts_[job.part], job.first_member + m);
          for (std::size_t i = 0; i < q; ++i) {
            fractions_.add(job.lane + m * q + i, time.at, job.window.tolerance, b);
          }
        }
      }
    }
    bank_.reset(lanes);
    const std::int32_t first = 2 * options_.min_terms;
    const std::int32_t last = 2 * options_.max_terms;
    std::vector<std::size_t> offsets(jobs_.size());
    for (std::int32_t k = 0; k <= last; ++k) {
      const auto K = static_cast<std::size_t>(k);
      // The exponentials of every active job's exponents at its x and delay, taken together.
      std::size_t count = 0;
      for (std::size_t j = 0; j < jobs_.size(); ++j) {
        offsets[j] = count;
        if (jobs_[j].active) count += node_at(*jobs_[j].nodes, K).exponents.size();
      }
      if (count == 0 && k > 0) break;
      exponentials_.resize(count);
      for (std::size_t j = 0; j < jobs_.size(); ++j) {
        const Job& job = jobs_[j];
        if (!job.active) continue;
        const ChainNode& node = node_at(*job.nodes, K);
        for (std::size_t e = 0; e < node.exponents.size(); ++e) {
          const ChainExponent& exponent = node.exponents[e];
          // The delay is taken out of every mode the job sums (an inflow step's outlet modes
          // arrive after it too).
          exponentials_.set(offsets[j] + e,
                            in_group(exponent, job.group)
                                ? (job.x - exponent.origin) * exponent.mu + job.shift * node.p
                                : Complex{});
        }
      }
      exponentials_.compute();
      bool any = false;
      for (std::size_t j = 0; j < jobs_.size(); ++j) {
        const Job& job = jobs_[j];
        if (!job.active) continue;
        any = true;
        const ChainNode& node = node_at(*job.nodes, K);
        exponential_values_.resize(node.exponents.size());
        // The values carry the rounding of the exponents' terms (far downstream x mu and
        // p shift are large and nearly cancel) and of the particular solutions.
        double structure = 0;
        const auto size = [](Complex z) { return std::fabs(z.re) + std::fabs(z.im); };
        for (std::size_t e = 0; e < node.exponents.size(); ++e) {
          exponential_values_[e] = exponentials_.get(offsets[j] + e);
          const ChainExponent& exponent = node.exponents[e];
          if (!in_group(exponent, job.group)) continue;
          structure = std::max(structure, std::fabs(job.x - exponent.origin) * size(exponent.mu) +
                                              std::fabs(job.shift) * size(node.p));
        }
        const double condition = std::max(node.condition, structure);
        for (std::size_t m = job.first_member; m < members_; ++m) {
          const ChainValues v = chain_member_values(node, m, job.x, job.group, exponential_values_);
          const std::size_t lane = job.lane + (m - job.first_member) * q;
          bank_.set_value(lane, v.mobile, condition);
          bank_.set_value(lane + 1, v.immobile, condition);
          if (flux_) bank_.set_value(lane + 2, v.mobile - flux_factor_ * v.mobile_dx, condition);
        }
      }
      if (!any) break;
      bank_.push([](std::size_t) { return true; });
      if (k < first || k % 2 != 0) continue;
      fractions_.advance(bank_, k, [](std::size_t) { return true; });
      fractions_.estimate(bank_, k);
      for (Job& job : jobs_) {
        if (!job.active) continue;
        const std::size_t members = members_ - job.first_member;
        bool all = true;
        for (std::size_t t = 0; t < job.times.size(); ++t) {
          if (job.converged[t]) continue;
          bool done = true;
          for (std::size_t m = 0; m < members; ++m) {
            const std::size_t j = job.first_member + m;
            const double target = options_.target * scale_[j] / std::fabs(job.times[t].weight);
            const double b = bound(parts_[job.part], j);
            for (std::size_t i = 0; i < q; ++i) {
              const std::size_t at = (t * members + m) * q + i;
              job.results[at] =
                  settle_fraction(bank_.coefficients(job.lane + m * q + i, job.window.tolerance),
                                  job.times[t].at, fractions_.estimated(job.entry + at), b);
              if (!(job.results[at].truncation <= target)) done = false;
            }
          }
          job.converged[t] = done ? 1 : 0;
          all = all && done;
        }
        if (all) job.active = false;
      }
    }
    for (const Job& job : jobs_) {
      const std::size_t members = members_ - job.first_member;
      for (std::size_t t = 0; t < job.times.size(); ++t) {
        const double w = job.times[t].weight;
        for (std::size_t m = 0; m < members; ++m) {
          const InvertedValue* r = &job.results[(t * members + m) * q];
          terms_.push_back({job.first_member + m,
                            job.times[t].index,
                            job.times[t].part,
                            {w * r[0].value, w * r[1].value, flux_ ? w * r[2].value : 0.0,
                             std::fabs(w) * r[0].error, std::fabs(w) * r[1].error,
                             flux_ ? std::fabs(w) * r[2].error : 0.0}});
        }
      }
    }
  }

  const ChainProblem& chain_;
  AccurateInversionOptions options_;
  std::size_t members_;
  bool flux_ = false, flux_asked_ = false;
  std::size_t quantities_ = 2;
  double flux_factor_ = kNaN;
  std::vector<double> scale_, yield_;
  std::vector<Part> parts_;
  std::map<std::tuple<double, double, std::size_t>, WindowNodes> cache_;
  using JobKey = std::tuple<std::size_t, int, double, double, double, double>;
  std::map<JobKey, std::size_t> job_index_;
  std::vector<Job> jobs_;
  std::vector<Term> terms_;
  ExponentialLanes exponentials_;
  std::vector<Complex> exponential_values_;
  PadeLanes bank_;
  FractionLanes fractions_;
};

// The classic method at one time: every daughter's values at the positions `points` (all at time
// t > 0), the chain's modes at the time's Laplace variables computed once for all of them, the
// positions' transformed values side by side in vector lanes and their series inverted so.
void classic_at_time(const ChainProblem& chain, double t, std::span<const PointRequest> points,
                     std::span<const std::size_t> indices, const EvaluationOptions& options,
                     LaneArithmetic arithmetic, std::vector<std::vector<PointResult>>& out,
                     std::span<const std::size_t> where) {
  const InversionSetting s = inversion_setting(t, options.inversion);
  if (s.M < 1 || s.M > kMaxInversionTerms) throw EvaluationError(kInversionErrorLine);
  const InversionTime time = inversion_time(s, t);
  const auto variables = static_cast<std::size_t>(2 * s.M + 1);
  thread_local std::vector<ChainNode> nodes;
  nodes.resize(variables);
  for (std::size_t k = 0; k < variables; ++k) {
    chain_history_node(chain, laplace_variable(s.gamma, time.W, static_cast<std::int32_t>(k)), t,
                       nodes[k]);
  }
  const ModelParameters& m = chain.members[0].model;
  const double factor = flux_factor(m);
  const std::size_t daughters = chain.members.size() - 1, n = indices.size();
  thread_local std::vector<double> x;
  x.clear();
  for (const std::size_t i : indices) x.push_back(points[i].position);
  // values[(k * daughters + j - 1) * n + i]: member j at x[i] and variable k.
  thread_local std::vector<ChainPointValues> values;
  values.resize(variables * daughters * n);
  for (std::size_t k = 0; k < variables; ++k) {
    chain_values_lanes(nodes[k], 1, x, factor,
                       std::span(values).subspan(k * daughters * n, daughters * n), arithmetic);
  }
  // Each series into a lane of the inversions; the values go where `targets` say.
  thread_local InversionLanes lanes;
  std::array<double*, kInversionLanes> targets{};
  std::array<double, kInversionLanes> inverted{};
  lanes.M = s.M;
  lanes.count = 0;
  const auto flush = [&] {
    invert_lanes(lanes, inverted, arithmetic);
    for (std::size_t l = 0; l < lanes.count; ++l) *targets[l] = inverted[l];
    lanes.count = 0;
  };
  const auto add = [&](double* target, std::size_t j, std::size_t i,
                       Complex ChainPointValues::*quantity) {
    const std::size_t lane = lanes.add_lane(time);
    targets[lane] = target;
    for (std::size_t k = 0; k < variables; ++k) {
      lanes.set_value(lane, static_cast<std::int32_t>(k),
                      values[(k * daughters + j - 1) * n + i].*quantity);
    }
    if (lanes.count == kInversionLanes) flush();
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 1; j <= daughters; ++j) {
      PointResult& point = out[j - 1][where[indices[i]]];
      add(&point.Cm, j, i, &ChainPointValues::mobile);
      add(&point.Cim, j, i, &ChainPointValues::immobile);
      if (options.flux) {
        if (m.Q != 0) {
          add(&point.Cflux, j, i, &ChainPointValues::flux);
        } else {
          point.Cflux = kNaN;
        }
      }
    }
  }
  if (lanes.count > 0) flush();
}

// One task: consecutive points of one row, or with the classic method the same times of
// consecutive breakthrough rows that share their times (each time's modes then serve all of them).
struct Task {
  const SweepRow* row = nullptr;  // the first row
  std::size_t rows = 1;
  std::int64_t begin = 0, end = 0;
  std::size_t first_row = 0;  // its index in the request
};

bool same_times(const SweepRow& a, const SweepRow& b) {
  return !a.is_profile && !b.is_profile && a.first == b.first && a.step == b.step &&
         a.last == b.last;
}

}  // namespace

std::vector<std::vector<PointResult>> evaluate_chain_sweeps(const ChainProblem& chain,
                                                            const SweepRequest& request,
                                                            const EvaluationOptions& options) {
  if (const auto reason = options.invalid_reason()) throw EvaluationError(*reason);
  const std::size_t daughters = chain.members.size() - 1;
  const bool accurate = options.inversion.method == InversionMethod::accurate;
  std::vector<std::size_t> row_offset;
  std::size_t total = 0;
  for (const SweepRow& row : request.rows) {
    row_offset.push_back(total);
    total += row.points();
  }
  std::vector<Task> tasks;
  for (std::size_t r = 0; r < request.rows.size();) {
    const SweepRow& row = request.rows[r];
    std::size_t rows = 1;
    while (!accurate && r + rows < request.rows.size() && same_times(row, request.rows[r + rows])) {
      ++rows;
    }
    const std::int64_t points = row.is_profile ? kProfileTaskPoints : kCurveTaskPoints;
    const std::int64_t size = std::max<std::int64_t>(1, points / static_cast<std::int64_t>(rows));
    for (std::int64_t begin = 0; begin <= row.last; begin += size) {
      const std::int64_t end = std::min<std::int64_t>(begin + size, std::int64_t{row.last} + 1);
      tasks.push_back({&row, rows, begin, end, r});
    }
    r += rows;
  }
  std::vector<std::vector<PointResult>> out(daughters, std::vector<PointResult>(total));
  if (daughters == 0) return out;
  const LaneArithmetic arithmetic =
      options.vector_lanes ? LaneArithmetic::best : LaneArithmetic::baseline;
  const unsigned threads = thread_count(options.threads);
  std::vector<std::optional<ChainEvaluator>> evaluators(threads);
  parallel_for(tasks.size(), {threads, options.cancel}, [&](unsigned worker, std::size_t t) {
    throw_if_cancelled(options);
    const Task& task = tasks[t];
    // Time by time, row after row within a time.
    std::vector<PointRequest> points;
    std::vector<std::size_t> where;
    for (std::int64_t j = task.begin; j < task.end; ++j) {
      for (std::size_t r = 0; r < task.rows; ++r) {
        const SweepRow& row = task.row[r];
        points.push_back({row.time(j), row.position(j)});
        where.push_back(row_offset[task.first_row + r] + static_cast<std::size_t>(j));
      }
    }
    const std::size_t n = points.size();
    for (std::size_t j = 0; j < daughters; ++j) {
      const TransportProblem& own = chain.members[j + 1];
      for (std::size_t i = 0; i < n; ++i) {
        PointResult& point = out[j][where[i]];
        point.time = points[i].time;
        point.position = points[i].position;
        point.Cm = own.initial.CM0;
        point.Cim = own.initial.CIM0;
        if (options.flux) point.Cflux = own.model.Q != 0 ? own.initial.CM0 : kNaN;
      }
    }
    if (accurate || options.errors) {
      std::optional<ChainEvaluator>& evaluator = evaluators[worker];
      if (!evaluator) {
        // A chain's series use every term the tables hold.
        AccurateInversionOptions inversion = options.accurate;
        inversion.max_terms = kMaxAccurateTerms;
        evaluator.emplace(chain, inversion, options.flux, arithmetic);
      }
      std::vector<AccurateValues> values(daughters * n);
      evaluator->evaluate(points, values);
      for (std::size_t j = 0; j < daughters; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
          AccurateValues v = values[j * n + i];
          PointResult& point = out[j][where[i]];
          {
            PointResult fixed = point;
            fixed.Cm = v.Cm;
            fixed.Cm_error = v.Cm_error;
            fix_boundaries(chain.members[j + 1], fixed);
            v.Cm = fixed.Cm;
            v.Cm_error = fixed.Cm_error;
          }
          if (accurate) {
            put_accurate_values(v, options, point);
          } else {
            // Filled in by the classic method below: the error columns wait for its values.
            point.Cm_error = v.Cm;
            point.Cim_error = v.Cim;
            if (options.flux) point.Cflux_error = v.Cflux;
          }
        }
      }
    }
    if (!accurate) {
      // A profile's points share one time; a curve's each have their own.
      std::vector<std::size_t> indices;
      for (std::size_t i = 0; i < n;) {
        indices.clear();
        std::size_t e = i;
        for (; e < n && points[e].time == points[i].time; ++e) indices.push_back(e);
        if (points[i].time > 0) {
          classic_at_time(chain, points[i].time, points, indices, options, arithmetic, out, where);
        }
        i = e;
      }
      if (options.errors) {
        for (std::size_t j = 0; j < daughters; ++j) {
          for (std::size_t i = 0; i < n; ++i) {
            PointResult& point = out[j][where[i]];
            point.Cm_error = std::fabs(point.Cm - point.Cm_error);
            point.Cim_error = std::fabs(point.Cim - point.Cim_error);
            if (options.flux) point.Cflux_error = std::fabs(point.Cflux - point.Cflux_error);
          }
        }
      }
    }
    if (options.progress != nullptr) options.progress->points_done += daughters * n;
  });
  throw_if_cancelled(options);
  return out;
}

std::vector<PointResult> evaluate_chain_points(const ChainProblem& chain, std::size_t member,
                                               std::span<const PointRequest> points,
                                               const EvaluationOptions& options) {
  if (member == 0) return evaluate_points(chain.members[0], points, options);
  SweepRequest request;
  request.rows.reserve(points.size());
  for (const PointRequest& p : points) {
    request.rows.push_back(SweepRow{false, p.position, p.time, 0.0, 0});
  }
  return std::move(evaluate_chain_sweeps(chain, request, options)[member - 1]);
}

std::vector<std::vector<PointResult>> evaluate_chain_members(const ChainProblem& chain,
                                                             std::span<const PointRequest> points,
                                                             const EvaluationOptions& options) {
  std::vector<std::vector<PointResult>> out;
  out.push_back(evaluate_points(chain.members[0], points, options));
  if (chain.members.size() == 1) return out;
  SweepRequest request;
  request.rows.reserve(points.size());
  for (const PointRequest& p : points) {
    request.rows.push_back(SweepRow{false, p.position, p.time, 0.0, 0});
  }
  for (std::vector<PointResult>& daughter : evaluate_chain_sweeps(chain, request, options)) {
    out.push_back(std::move(daughter));
  }
  return out;
}

}  // namespace tavo
