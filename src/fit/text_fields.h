// Small text helpers of the fit's own inputs (the --free list, the observations file).
#pragma once

#include <string>
#include <string_view>

#include "deck/run_error.h"

namespace tavo {

// "text" with its quotes, cut and made printable as every message quotes a value.
inline std::string quoted(std::string_view text) {
  return quoted_text(text);
}

// `text` without the blanks (spaces, tabs, carriage returns) around it.
inline std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavo
