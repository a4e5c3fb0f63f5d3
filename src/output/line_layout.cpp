#include "output/line_layout.h"

#include <cmath>
#include <limits>

#include "output/number_format.h"

namespace tavo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The program's conversion of a real to a 32-bit integer: truncation toward zero, and the most
// negative integer for a value that is not finite or out of range.
std::int32_t to_int32(double x) {
  if (!std::isfinite(x) || x <= -2147483649.0 || x >= 2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(x);
}

void append_asterisks(std::string& out, int width) {
  if (width > 0) out.append(static_cast<std::size_t>(width), '*');
}

void append_value(std::string& out, const FieldDescriptor& field, const LayoutValue& value) {
  switch (field.kind) {
    case FieldKind::Scientific:
      if (const auto* real = std::get_if<double>(&value)) {
        append_scientific(out, *real, field.width, field.digits);
      } else if (const auto* whole = std::get_if<std::int32_t>(&value)) {
        append_scientific(out, static_cast<double>(*whole), field.width, field.digits);
      } else {
        append_asterisks(out, field.width);
      }
      return;
    case FieldKind::Integer:
      if (const auto* whole = std::get_if<std::int32_t>(&value)) {
        append_integer(out, *whole, field.width);
      } else if (const auto* real = std::get_if<double>(&value)) {
        append_integer(out, to_int32(*real), field.width);
      } else {
        append_asterisks(out, field.width);
      }
      return;
    case FieldKind::Text:
      if (const auto* characters = std::get_if<std::string_view>(&value)) {
        append_text(out, *characters, field.width);
      } else {
        append_asterisks(out, field.width);
      }
      return;
    case FieldKind::Literal:
    case FieldKind::Blanks:
    case FieldKind::LineBreak:
      return;
  }
}

bool takes_value(FieldKind kind) {
  return kind == FieldKind::Scientific || kind == FieldKind::Integer || kind == FieldKind::Text;
}

}  // namespace

void write_layout(std::string& out, LineLayout layout, std::span<const LayoutValue> values) {
  std::size_t next_value = 0;
  // Blanks are held back until something follows them on the same line, so that a line never
  // ends in blanks that only a Blanks field produced.
  std::size_t pending_blanks = 0;
  for (const FieldDescriptor& field : layout) {
    if (field.kind == FieldKind::Blanks) {
      if (field.width > 0) pending_blanks += static_cast<std::size_t>(field.width);
      continue;
    }
    if (field.kind == FieldKind::LineBreak) {
      pending_blanks = 0;
      out.append(kLineEnd);
      continue;
    }
    if (takes_value(field.kind) && next_value == values.size()) break;
    out.append(pending_blanks, ' ');
    pending_blanks = 0;
    if (field.kind == FieldKind::Literal) {
      out.append(field.text);
    } else {
      append_value(out, field, values[next_value++]);
    }
  }
  out.append(kLineEnd);
}

}  // namespace tavo
