// Line layouts: constant tables of field descriptors (fixed text, blanks, fixed-width value
// fields, line breaks) and write_layout, which walks one against its values. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tavo {

enum class FieldKind { Literal, Blanks, Scientific, Integer, Text, LineBreak };

struct FieldDescriptor {
  FieldKind kind;
  std::string_view text = {};  // Literal
  int width = 0;               // Blanks: count; Scientific, Integer, Text: field width
  int digits = 0;              // Scientific: digits after the point
};

using LineLayout = std::span<const FieldDescriptor>;
using LayoutValue = std::variant<double, std::int32_t, std::string_view>;

// Appends the lines the layout produces for `values` to `out`, each ended by CR LF.
void write_layout(std::string& out, LineLayout layout, std::span<const LayoutValue> values);

}  // namespace tavo
