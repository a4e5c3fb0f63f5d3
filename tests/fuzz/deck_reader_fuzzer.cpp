// libFuzzer harness for the deck readers: any bytes as a deck, classic or keyword as its contents
// say. Checks that reading never fails other than with a read error, that a read error gives one
// short printable diagnostic line, that lists hold exactly their counts' values, never more than
// a list may hold, and that a keyword deck's record comes back from the keyword deck written
// from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/input_deck.h"
#include "deck/keyword_deck.h"
#include "deck/run_error.h"
#include "deck/value_reader.h"
#include "output/report.h"
#include "solve/result_sweeps.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::size_t list_length(std::int32_t count) {
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const bool keyword = tavo::deck_kind(text) == tavo::DeckKind::keyword;
  auto parsed = keyword ? tavo::read_keyword_deck(text) : tavo::read_input_deck(text);
  if (const auto* error = std::get_if<tavo::ReadError>(&parsed)) {
    const std::string line =
        tavo::format_diagnostic(tavo::RunError{"deck.inp", error->line, tavo::describe(*error)});
    require(line.size() < 400);
    require(line == tavo::printable_text(line));
    require(error->line >= 1);
    return 0;
  }
  const tavo::TransportInput& input = std::get<tavo::TransportInput>(parsed);
  require(input.NHIST <= tavo::kMaxListValues && input.NPROF <= tavo::kMaxListValues &&
          input.NBTC <= tavo::kMaxListValues);
  require(input.THIST.size() == list_length(input.NHIST));
  require(input.CHIST.size() == list_length(input.NHIST));
  require(input.TPROF.size() == (input.NPROF > 0 ? list_length(input.NPROF) : 0));
  require(input.XBTC.size() == (input.NBTC > 0 ? list_length(input.NBTC) : 0));
  (void)tavo::expected_output_sizes(input, tavo::count_output_points(input));
  if (keyword) {
    if (const auto written = tavo::write_keyword_deck(input)) {
      const auto back = tavo::read_keyword_deck(*written);
      require(std::holds_alternative<tavo::TransportInput>(back));
      // NaN compares unequal to itself: compare the texts the two records write.
      require(tavo::write_keyword_deck(std::get<tavo::TransportInput>(back)) == written);
    }
  }
  return 0;
}
