// Speed of the pieces of a run and of whole runs, straightforward engine against fast engine.
// Whole-run figures are output points per second; the table at the end gives the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <variant>

#include "deck/input_deck.h"
#include "laplace/transformed_concentration.h"
#include "model/transport_problem.h"
#include "output/report.h"
#include "output/result_table.h"
#include "solve/point_concentrations.h"
#include "solve/result_sweeps.h"

namespace {

using namespace tavo;

// The deck's input and the problem built from it. Whoever changes one must change the other, as
// run_with_outflow does, or the timed problem no longer matches the input.
struct DeckRun {
  TransportInput input;
  TransportProblem problem;
};

// Reads TAVO_BENCH_DATA/<name>.inp as raw bytes and builds its problem once, outside any timing
// loop. A text that does not read as a deck throws runtime_error naming the path, which stops the
// benchmark run.
DeckRun load_run(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(TAVO_BENCH_DATA) / (name + ".inp");
  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto parsed = read_input_deck(text);
  if (!std::holds_alternative<TransportInput>(parsed)) {
    throw std::runtime_error("cannot read " + path.string());
  }
  DeckRun run;
  run.input = std::get<TransportInput>(parsed);
  run.problem = *make_transport_problem(run.input);
  return run;
}

// The problem is built from the deck's own outlet before the change, so the boundary of the built
// problem is overwritten too. Setting only OUTFLOW_TYPE would leave every variant timing the same
// outlet.
DeckRun run_with_outflow(std::int32_t outflow_type) {
  DeckRun run = load_run("mixed");
  run.input.OUTFLOW_TYPE = outflow_type;
  run.problem.boundary.outflow = static_cast<OutflowType>(outflow_type);
  return run;
}

// Times one transformed concentration at the fixed complex p = 0.5 + 1i, once for each of outflow
// types 1, 2 and 3. The two real arguments are the same fixed pair that BM_Inversion uses.
void BM_LaplaceConcentration(benchmark::State& state) {
  const DeckRun run = run_with_outflow(static_cast<std::int32_t>(state.range(0)));
  const Complex p{0.5, 1.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(laplace_concentration(run.problem, p, 50.0, 12.0, Region::mobile));
  }
}
BENCHMARK(BM_LaplaceConcentration)->ArgName("outflow_type")->Arg(1)->Arg(2)->Arg(3);

// Times one whole inverted point, with the same two fixed arguments as BM_LaplaceConcentration, so
// the two figures can be compared.
void BM_Inversion(benchmark::State& state) {
  const DeckRun run = load_run("mixed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(concentration_at(run.problem, 50.0, 12.0, Region::mobile).value);
  }
}
BENCHMARK(BM_Inversion);

// Both buffers reserve 4096 bytes and are cleared each iteration, so the loop times the formatting
// of one line and not the growth of a string.
void BM_ResultLine(benchmark::State& state) {
  std::string report;
  std::string data;
  report.reserve(1 << 12);
  data.reserve(1 << 12);
  for (auto _ : state) {
    report.clear();
    data.clear();
    write_result_line(report, data, 123.5, 0.15, 1.2345678e-3, -4.56e-7);
    benchmark::DoNotOptimize(report.data());
  }
}
BENCHMARK(BM_ResultLine);

// The ratio table in Finalize reads back exactly these names, so every deck added here is also
// timed and tabled.
const char* const kDecks[] = {"profile_heavy", "breakthrough_heavy", "breakthrough_single",
                              "mixed"};

// The whole results table of a deck with `options`, written to buffers that are emptied as they
// fill, timed; the counter is output points per second.
void time_result_table(benchmark::State& state, const std::string& deck,
                       const EvaluationOptions& options) {
  // The deck and its sweep request are prepared outside the loop. The drain callback empties the
  // buffers whenever they fill, so memory stays bounded for large decks and the loop times
  // evaluation and formatting.
  const DeckRun run = load_run(deck);
  const SweepRequest request = sweep_request(run.input);
  for (auto _ : state) {
    ResultStream out;
    out.drain = [](ResultStream& stream) {
      benchmark::DoNotOptimize(stream.data.data());
      stream.report.clear();
      stream.data.clear();
    };
    write_result_table(out, run.problem, request, options);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.counters["points/s"] = benchmark::Counter(
      static_cast<double>(count_output_points(run.input)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// reference == true selects the engine that the names and the ratio table call "straightforward".
void BM_WholeRun(benchmark::State& state, const std::string& deck, bool reference,
                 unsigned threads) {
  EvaluationOptions options;
  options.reference_engine = reference;
  options.threads = threads;
  time_result_table(state, deck, options);
}

// The accurate method against the classic one, on one thread: Cm and Cim (what the report
// shows), and everything the CSV table holds (Cflux and the error columns as well).
void BM_Method(benchmark::State& state, const std::string& deck, InversionMethod method, bool csv) {
  EvaluationOptions options;
  options.threads = 1;
  options.inversion.method = method;
  options.flux = csv;
  options.errors = csv;
  time_result_table(state, deck, options);
}

// Three variants per deck: classic, accurate, and accurate with the flux and error columns.
// UseRealTime makes the reported names end in "/real_time", which is the form Finalize looks up.
void register_methods() {
  for (const char* deck : {"profile_heavy", "breakthrough_heavy"}) {
    const std::string name = std::string("Method/") + deck;
    benchmark::RegisterBenchmark((name + "/classic").c_str(), BM_Method, deck,
                                 InversionMethod::classic, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/accurate").c_str(), BM_Method, deck,
                                 InversionMethod::accurate, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/accurate_csv").c_str(), BM_Method, deck,
                                 InversionMethod::accurate, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// Registration has to happen before benchmark::Initialize in main, so that --benchmark_filter can
// see these benchmarks.
void register_whole_runs() {
  register_methods();
  for (const char* deck : kDecks) {
    const std::string name = std::string("WholeRun/") + deck;
    benchmark::RegisterBenchmark((name + "/straightforward").c_str(), BM_WholeRun, deck, true, 1u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (unsigned threads : {1u, 2u}) {
      benchmark::RegisterBenchmark((name + "/fast/threads:" + std::to_string(threads)).c_str(),
                                   BM_WholeRun, deck, false, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// Prints the usual table, then the speed-ups of the whole runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  // Keeps each run's points/s under its full name, aggregates such as "_median" included. Runs
  // without that counter are passed over.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto counter = run.counters.find("points/s");
      if (counter != run.counters.end()) rates_[run.benchmark_name()] = counter->second.value;
    }
  }
  // After the usual output, prints two tables built only from the rates that were stored. A row is
  // skipped when its divisor rate is 0, meaning it was not run, for example after filtering.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::cout << "\nWhole runs, output points per second (" << std::thread::hardware_concurrency()
              << " hardware threads)\n";
    std::cout << "deck                 straightforward   fast 1 thread   fast 2 threads   "
                 "1 thread / straightforward   2 threads / 1 thread\n";
    for (const char* deck : kDecks) {
      const std::string base = std::string("WholeRun/") + deck;
      const double reference = rate(base + "/straightforward/real_time");
      const double one = rate(base + "/fast/threads:1/real_time");
      const double two = rate(base + "/fast/threads:2/real_time");
      // For example, straightforward at 2000 points/s and fast one thread at 5000 gives 2.50. A
      // missing two-thread run prints 0 and a ratio of 0.00.
      if (reference == 0 || one == 0) continue;
      std::printf("%-20s %15.0f %15.0f %16.0f %28.2f %22.2f\n", deck, reference, one, two,
                  one / reference, two / one);
    }
    std::cout << "\nAccurate against classic, one thread, output points per second\n";
    std::cout << "deck                 classic        accurate   accurate + CSV columns   "
                 "classic / accurate (cost ratio)\n";
    for (const char* deck : {"profile_heavy", "breakthrough_heavy"}) {
      const std::string base = std::string("Method/") + deck;
      const double classic = rate(base + "/classic/real_time");
      const double accurate = rate(base + "/accurate/real_time");
      const double csv = rate(base + "/accurate_csv/real_time");
      // A ratio of 3.00, for example classic at 3000 and accurate at 1000, means an accurate point
      // costs three classic ones.
      if (classic == 0 || accurate == 0) continue;
      std::printf("%-20s %7.0f %15.0f %24.0f %33.2f\n", deck, classic, accurate, csv,
                  classic / accurate);
    }
  }

 private:
  // The median of repeated runs when there are repetitions, else the single run.
  double rate(const std::string& name) const {
    // A name missing in both forms gives 0, which the tables take as "not run".
    auto it = rates_.find(name + "_median");
    if (it == rates_.end()) it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> rates_;
};

}  // namespace

// Returns 1 when an argument is left that the library did not recognize, before any benchmark
// runs.
int main(int argc, char** argv) {
  register_whole_runs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colours only on a terminal, so that piped output stays plain text.
  RatioReporter reporter(::isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
  // Every report goes through RatioReporter, so the ratio tables follow the usual output in one
  // run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
