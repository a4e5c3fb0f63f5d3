/*
 * Builds the one-line messages a run ends with. format_diagnostic joins file, line and problem,
 * then passes the whole text through printable_text, so no byte outside printable ASCII reaches
 * the output unescaped. shortened_text and quoted_text cut a value to kQuotedChars before escaping
 * it.
 */
#include "deck/run_error.h"

namespace tavo {

std::string format_diagnostic(const RunError& error) {
  std::string text = "tavo: " + error.file;
  if (error.line > 0) text += ", line " + std::to_string(error.line);
  text += ": " + error.problem;
  return printable_text(text);
}

std::string shortened_text(std::string_view text) {
  // The cut comes before escaping, so the limit counts source bytes; 64 control bytes still show
  // as 256 characters.
  std::string shown = printable_text(text.substr(0, kQuotedChars));
  if (text.size() > kQuotedChars) shown += "...";
  return shown;
}

std::string quoted_text(std::string_view text) {
  // Appended, not "literal" + string, which GCC 12 warns about falsely (-Wrestrict).
  std::string quoted(1, '"');
  quoted.append(shortened_text(text)).push_back('"');
  return quoted;
}

std::string printable_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown.push_back(c);
    } else if (byte == 0) {
      shown.push_back('\\');
      shown.push_back('0');
    } else {
      shown.push_back('\\');
      shown.push_back('x');
      // High nibble first, then low: byte 0x1b gives "\x1b".
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    }
  }
  return shown;
}

}  // namespace tavo
