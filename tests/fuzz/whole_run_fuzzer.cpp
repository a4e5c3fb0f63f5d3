// libFuzzer harness for whole runs: any bytes as a deck, run by the fast engine on two threads
// and by the straightforward engine, each into its own report and data file. Decks asking for
// more than a few hundred points (refused by the run's limits) or observations (passed over) are
// not run, so that each input runs in milliseconds. Checks that both engines fail alike or write
// the same bytes, that the files have the sizes foreseen before the run, and that no temporary file
// is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/run_driver.h"
#include "deck/input_deck.h"
#include "output/report.h"
#include "solve/result_sweeps.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A scratch directory for the whole fuzzing session, in memory when /dev/shm exists.
const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tavo-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  // Removed when the fuzzer ends its run normally.
  static const bool cleanup = std::atexit([] {
                                std::error_code ignored;
                                std::filesystem::remove_all(scratch(), ignored);
                              }) == 0;
  (void)cleanup;
  return path;
}

constexpr tavo::RunLimits kLimits{.max_points = 300};
// Every point sums one term per observation: longer histories would make inputs slow.
constexpr std::int32_t kMaxObservations = 60;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = tavo::read_input_deck(text);
      std::holds_alternative<tavo::TransportInput>(parsed) &&
      std::get<tavo::TransportInput>(parsed).NHIST > kMaxObservations) {
    return 0;
  }
  const std::filesystem::path& dir = scratch();
  const std::string deck = (dir / "run.inp").string();
  {
    std::ofstream file(deck, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const tavo::RunFiles fast{deck, (dir / "fast.out").string(), (dir / "fast.dat").string()};
  const tavo::RunFiles reference{deck, (dir / "reference.out").string(),
                                 (dir / "reference.dat").string()};
  for (const auto* files : {&fast, &reference}) {
    std::filesystem::remove(files->report);
    std::filesystem::remove(files->data);
  }
  // No notices: the deck checks' warnings would only flood the fuzzer's output.
  const auto fast_error = tavo::run_deck(fast, {.threads = 2}, {}, kLimits);
  const auto reference_error = tavo::run_deck(reference, {.reference_engine = true}, {}, kLimits);

  require(fast_error.has_value() == reference_error.has_value());
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    require(!entry.path().filename().string().ends_with(".tavo-tmp"));
  }
  if (fast_error) {
    require(fast_error->problem == reference_error->problem);
    require(!std::filesystem::exists(fast.report) && !std::filesystem::exists(fast.data));
    return 0;
  }
  const std::string report = read_file(fast.report);
  const std::string data_file = read_file(fast.data);
  require(report == read_file(reference.report));
  require(data_file == read_file(reference.data));

  auto parsed = tavo::read_input_deck(read_file(deck));
  const tavo::TransportInput& input = std::get<tavo::TransportInput>(parsed);
  const tavo::OutputSizes sizes =
      tavo::expected_output_sizes(input, tavo::count_output_points(input));
  require(sizes.report == report.size());
  require(sizes.data == data_file.size());
  return 0;
}
