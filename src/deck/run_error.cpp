#include "deck/run_error.h"

namespace tavo {

std::string format_diagnostic(const RunError& error) {
  std::string text = "tavo: " + error.file;
  if (error.line > 0) text += ", line " + std::to_string(error.line);
  text += ": " + error.problem;
  return text;
}

}  // namespace tavo
