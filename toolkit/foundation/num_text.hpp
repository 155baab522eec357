// Number to text: the shortest decimal form that reads back to the same double,
// written positionally (never with an exponent).
#pragma once

#include <string>

namespace revazuv {

// Shortest round-trip text, positional: 150 -> "150", 152.25 -> "152.25",
// 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN", infinities -> "inf"/"-inf".
std::string fmt_num(double v);
// Appends fmt_num(v) to out without a temporary string.
void append_num(std::string& out, double v);
// Fixed number of decimals ("{:.N}"), correctly rounded; NaN/inf as fmt_num.
std::string fmt_fixed(double v, int precision);

}  // namespace revazuv
