/*
 * Turns the findings of the deck checks into printed warnings and at most one returned error, and
 * joins a completed run's summary line.
 */
#include "pipeline/deck_notices.h"

#include <vector>

#include "solve/deck_checks.h"

namespace tavo {

std::optional<RunError> apply_deck_checks(const std::string& deck_file, const TransportInput& input,
                                          const DeckLines& lines, const RunNotices& notices) {
  const std::vector<DeckFinding> findings = check_deck(input, lines);
  auto is_error = [&](const DeckFinding& finding) { return notices.strict || finding.refused; };

  // The last finding that counts as an error becomes the return value; it is skipped when
  // printing, so the caller reports it once.
  const DeckFinding* last_error = nullptr;
  for (const DeckFinding& finding : findings) {
    if (is_error(finding)) last_error = &finding;
  }
  // Under `strict` every finding is an error, so all but the last are still printed here and only
  // the last is returned.
  for (const DeckFinding& finding : findings) {
    if (&finding != last_error && notices.print) {
      notices.print(format_diagnostic(RunError{deck_file, finding.line, finding.message}));
    }
  }
  if (last_error == nullptr) return std::nullopt;
  return RunError{deck_file, last_error->line, last_error->message};
}

std::string run_summary(const std::string& deck, std::uint64_t points,
                        std::span<const std::string> written) {
  std::string line =
      deck + ": " + std::to_string(points) + (points == 1 ? " point" : " points") + " ->";
  // The first file follows a space and later ones a comma: two files give " col1.out, col1.dat".
  for (std::size_t i = 0; i < written.size(); ++i) line += (i == 0 ? " " : ", ") + written[i];
  return line;
}

}  // namespace tavo
