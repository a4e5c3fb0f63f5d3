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

// Constructors for layout tables, so that a table reads like the line it describes.
namespace field {
constexpr FieldDescriptor literal(std::string_view characters) {
  return {FieldKind::Literal, characters};
}
constexpr FieldDescriptor blanks(int count) {
  return {FieldKind::Blanks, {}, count};
}
constexpr FieldDescriptor scientific(int width, int digits) {
  return {FieldKind::Scientific, {}, width, digits};
}
constexpr FieldDescriptor integer(int width) {
  return {FieldKind::Integer, {}, width};
}
constexpr FieldDescriptor text(int width) {
  return {FieldKind::Text, {}, width};
}
inline constexpr FieldDescriptor line_break{FieldKind::LineBreak};
}  // namespace field

using LineLayout = std::span<const FieldDescriptor>;
using LayoutValue = std::variant<double, std::int32_t, std::string_view>;

// Appends the lines the layout produces for `values` to `out`, each ended by CR LF. Every call
// starts a new line, and the line in progress is ended at the end of the layout even when it is
// empty, so a layout that begins with a line break first writes an empty line. Values are taken
// in order by the Scientific, Integer and Text fields; when they run out the walk stops at the
// next such field. Blanks that would end a line are not written. A value of the wrong kind for
// its field shows as asterisks, except that integers and reals convert into each other's fields.
void write_layout(std::string& out, LineLayout layout, std::span<const LayoutValue> values);

}  // namespace tavo
