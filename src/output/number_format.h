// Fixed-width rendering of reals, integers and texts, as the report and data file show them.
// A value that does not fit its field, and any non-finite value, shows as a field of asterisks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavo {

// Scientific form d.ddddddE+xx (three-digit exponents as d.dddddd+xxx), right-justified in
// `width` characters. Rounds half away from zero. Zero of either sign shows without a sign;
// a digit count outside 0..15 shows as asterisks, like a value too wide for its field.
std::string render_scientific(double x, int width, int digits);
void append_scientific(std::string& out, double x, int width, int digits);

std::string render_integer(std::int32_t v, int width);
void append_integer(std::string& out, std::int32_t v, int width);

// First `width` characters of a text, or the text right-justified when shorter.
std::string render_text(std::string_view s, int width);
void append_text(std::string& out, std::string_view s, int width);

}  // namespace tavo
