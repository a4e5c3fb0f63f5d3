// libFuzzer harness for the observation reader: any bytes as a fit's data file. Checks that a
// table is either read into rows a fit can use (finite numbers, weights of 0 or more, each row
// named by a line of the file) or refused with one short printable diagnostic line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/run_error.h"
#include "fit/observations.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = tavo::read_observations(text, "obs.csv");
  if (const auto* error = std::get_if<tavo::RunError>(&table)) {
    const std::string line = tavo::format_diagnostic(*error);
    require(line.size() < 400);
    require(line == tavo::printable_text(line));
    require(error->line >= 0);
    return 0;
  }
  const auto& rows = std::get<std::vector<tavo::Observation>>(table);
  require(!rows.empty());
  int previous_line = 1;  // the header's line at least
  for (const tavo::Observation& row : rows) {
    require(std::isfinite(row.time) && std::isfinite(row.position) &&
            std::isfinite(row.concentration) && std::isfinite(row.weight));
    require(row.weight >= 0);
    require(row.line > previous_line);
    previous_line = row.line;
  }
  return 0;
}
