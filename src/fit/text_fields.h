// Small text helpers of the fit's own inputs (the --free list, the observations file).
#pragma once

#include <string>
#include <string_view>

namespace tavo {

// "text" with its quotes; also keeps GCC 12 from a false -Wrestrict on "literal" + string.
inline std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text);
  out.push_back('"');
  return out;
}

// `text` without the blanks (spaces, tabs, carriage returns) around it.
inline std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavo
