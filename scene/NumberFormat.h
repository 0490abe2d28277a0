#pragma once

#include <string>

namespace orvane
{
/// A real number as the standard streams print it by default: at most six
/// significant digits, the shorter of fixed and scientific notation, no
/// trailing zeros (0.9 -> "0.9", 30.0 -> "30", 1234567 -> "1.23457e+06").
/// Independent of the global locale.
std::string FormatNumber(double value);
} // namespace orvane
