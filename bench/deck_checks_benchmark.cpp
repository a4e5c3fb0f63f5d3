// Cost of reading a deck with the line of every value noted, and of checking its values, for a
// deck whose breakthrough request lists many positions. Figures are deck values per second.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "deck/input_deck.h"
#include "solve/deck_checks.h"

namespace {

using namespace tavo;

// A sound deck with `positions` breakthrough positions, ten to a line.
std::string long_deck(int positions) {
  std::string deck = "Many breakthrough positions\r\n";
  for (const char* value :
       {"1.5", "0.4",      "0.8",  "2",    "0.7",  "0.6",  "0.3",  "0.5",  "0.4",  "0.9",
        "1.2", "0.25",     "0.15", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "1",
        "2",   "0 1 10 0", "2",    "1000", "0",    "0",    "0",    "0",    "0",    "0"}) {
    deck += std::string(value) + "\r\n";
  }
  deck += std::to_string(positions) + "\r\n0 10 2\r\n";
  for (int i = 0; i < positions; ++i) {
    deck += std::to_string(i % 1000) + ".25" + (i % 10 == 9 ? "\r\n" : " ");
  }
  return deck + "\r\n";
}

void BM_ReadDeck(benchmark::State& state) {
  const int positions = static_cast<int>(state.range(0));
  const bool with_lines = state.range(1) != 0;
  const std::string text = long_deck(positions);
  DeckLines lines;
  for (auto _ : state) {
    auto parsed = read_input_deck(text, with_lines ? &lines : nullptr);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * positions);
}
BENCHMARK(BM_ReadDeck)->ArgNames({"positions", "lines"})->Args({100000, 0})->Args({100000, 1});

void BM_CheckDeck(benchmark::State& state) {
  const int positions = static_cast<int>(state.range(0));
  DeckLines lines;
  const TransportInput input =
      std::get<TransportInput>(read_input_deck(long_deck(positions), &lines));
  for (auto _ : state) {
    auto findings = check_deck(input, lines);
    benchmark::DoNotOptimize(findings);
  }
  state.SetItemsProcessed(state.iterations() * positions);
}
BENCHMARK(BM_CheckDeck)->ArgNames({"positions"})->Arg(100000);

}  // namespace
