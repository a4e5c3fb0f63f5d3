// Batches of fit plans: 200 single-column fits (the sand column's v and D, each from its own noisy
// copy of the curve) fitted one after the other on one thread, and as one batch on two cores.
// The counter `ratio` is the batch's time over half the sum of the single fits: 1 when the two
// cores share the work perfectly. The processor time of each (`cpu_single_s`, `cpu_batch_s`) tells
// work added by running side by side (more processor time) from waiting (less than the time
// taken: the disk, or other work on the machine).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/plan_command.h"

namespace {

using namespace tavo;

const std::filesystem::path kSand = std::filesystem::path(TAVO_EXAMPLES) / "sand_column";

// `count` plans in a scratch directory, each the sand column fitted to the measured curve with
// its own noise of 0.005 added.
std::vector<std::string> write_plans(const std::filesystem::path& dir, int count) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(kSand / "sand_column.inp", dir / "sand.inp",
                             std::filesystem::copy_options::overwrite_existing);
  std::ifstream measured(kSand / "sand-column-step-11cm.csv");
  std::string header, line;
  std::getline(measured, header);
  std::vector<std::string> rows;
  while (std::getline(measured, line)) rows.push_back(line);
  std::mt19937_64 random(5);
  std::normal_distribution<double> noise(0.0, 0.005);
  std::vector<std::string> plans;
  for (int k = 0; k < count; ++k) {
    const std::string name = "column" + std::to_string(k);
    std::ofstream data(dir / (name + ".csv"));
    data << header << "\n";
    for (const std::string& row : rows) {
      const std::size_t last = row.rfind(',');
      data << row.substr(0, last + 1) << std::stod(row.substr(last + 1)) + noise(random) << "\n";
    }
    std::ofstream plan(dir / (name + ".toml"));
    plan << "[[experiment]]\nname = \"" << name << "\"\ndeck = \"sand.inp\"\ndata = \"" << name
         << ".csv\"\nfree = [\"v\", \"D\"]\n";
    plans.push_back((dir / (name + ".toml")).string());
  }
  return plans;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the whole process so far, user and system.
double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PlanBatchOnTwoCores(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "tavo_plan_benchmark";
  const std::vector<std::string> plans = write_plans(dir, static_cast<int>(state.range(0)));
  FitOptions single;
  single.threads = 1;
  single.profiles = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = processor_seconds();
    for (const std::string& plan : plans) {
      benchmark::DoNotOptimize(fit_plans({plan}, PlanSettings{}, single));
    }
    const double sum = seconds_since(start);
    const double cpu_single = processor_seconds() - cpu;
    FitOptions batch = single;
    batch.threads = 2;
    start = std::chrono::steady_clock::now();
    cpu = processor_seconds();
    const std::vector<PlanOutcome> outcomes = fit_plans(plans, PlanSettings{}, batch);
    const double together = seconds_since(start);
    state.counters["cpu_single_s"] = cpu_single;
    state.counters["cpu_batch_s"] = processor_seconds() - cpu;
    int failed = 0;
    for (const PlanOutcome& o : outcomes) failed += o.status == 0 ? 0 : 1;
    state.counters["sum_of_single_s"] = sum;
    state.counters["batch_s"] = together;
    state.counters["ratio"] = together / (sum / 2);
    state.counters["failed"] = failed;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlanBatchOnTwoCores)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
