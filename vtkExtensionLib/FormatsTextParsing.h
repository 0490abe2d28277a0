#pragma once
// Small helpers shared by the text readers and writers of the file-format
// classes. Internal to vtkExtensionLib (not installed).
//
// Numbers are parsed and printed independently of the process locale: the
// desktop program runs with the user's locale, in which printf and strtod may
// use a decimal comma, while the files always use a decimal point.

#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

namespace orvane::formats
{
/// True for the bytes that isspace() accepts in the "C" locale.
inline bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Parses one decimal number at `p` (no leading white space; an optional
/// leading "+" or "-"). On success advances `p` past it. Never reads at or
/// beyond `end`.
inline bool ParseDouble(const char*& p, const char* end, double& value)
{
  const char* start = p;
  if (start < end && *start == '+')
  {
    ++start;
    if (start < end && *start == '-')
    {
      return false;
    }
  }
  if (start >= end)
  {
    return false;
  }
  auto result = std::from_chars(start, end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument || result.ptr == start)
  {
    return false;
  }
  if (result.ec == std::errc::result_out_of_range)
  {
    // Overflow gives infinity and underflow zero, as strtod would.
    const bool negative = *start == '-';
    // Without an exponent, only a number below 1 can underflow.
    bool underflow = true;
    for (const char* s = start; s < result.ptr && *s != '.'; ++s)
    {
      underflow = underflow && (*s == '0' || *s == '-');
    }
    for (const char* s = start; s + 1 < result.ptr; ++s)
    {
      if (*s == 'e' || *s == 'E')
      {
        underflow = s[1] == '-';
        break;
      }
    }
    value = underflow ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  p = result.ptr;
  return true;
}

/// The number that a whole field holds as its leading part, or 0 when it
/// does not start with a number (as atof does). Leading white space is
/// skipped.
inline double LeadingNumber(const char* p, const char* end)
{
  while (p < end && IsBlank(*p))
  {
    ++p;
  }
  double value = 0.0;
  if (!ParseDouble(p, end, value))
  {
    return 0.0;
  }
  return value;
}

/// Prepares a stream for numbers as "%.8g" in the "C" locale.
inline void UseEightDigits(std::ios_base& stream)
{
  stream.imbue(std::locale::classic());
  stream.precision(8);
  stream.unsetf(std::ios_base::floatfield);
}
} // namespace orvane::formats
