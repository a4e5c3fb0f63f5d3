// libFuzzer harness for the deck reader: any bytes as a deck. Checks that reading never fails
// other than with a read error, that a read error gives one short printable diagnostic line,
// that lists take memory for the values written rather than for their counts, and that reading
// a list value by value or run by run gives the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/input_deck.h"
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

// The two ways of reading one list entry must agree on every value and on where they stop.
void compare_list_readers(std::string_view text) {
  constexpr std::size_t kItems = 40;
  std::vector<double> by_item(kItems, 0.0);
  tavo::DeckCursor item_cursor{text};
  const auto item_error = tavo::read_entry(
      item_cursor, kItems, [&](std::size_t index) -> tavo::Item { return &by_item[index]; });

  std::vector<double> by_run(kItems, 0.0);
  tavo::DeckCursor run_cursor{text};
  const auto run_error = tavo::read_real_entry(
      run_cursor, kItems, [&](std::size_t index, std::size_t count, double value) {
        require(count >= 1 && index + count <= kItems);
        for (std::size_t i = index; i < index + count; ++i) by_run[i] = value;
      });

  require(item_error.has_value() == run_error.has_value());
  if (item_error) {
    require(item_error->kind == run_error->kind && item_error->line == run_error->line &&
            item_error->text == run_error->text);
    return;
  }
  require(item_cursor.pos == run_cursor.pos && item_cursor.line == run_cursor.line);
  for (std::size_t i = 0; i < kItems; ++i) {
    const double a = by_item[i];
    const double b = by_run[i];
    require(a == b || (a != a && b != b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare_list_readers(text);

  auto parsed = tavo::read_input_deck(text);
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
  return 0;
}
