/*
 * Parses and prints numbers with a decimal point whatever the program's locale: parsing hands the
 * "C" locale to the call, printing switches the calling thread's locale for a moment.
 */
#include "ClassicNumbers.h"

#include <cstdio>
#include <cstdlib>

#include <locale.h>

namespace orvane
{
namespace
{
// The "C" locale object, made once and kept for the life of the process.
locale_t Classic()
{
  static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}
} // namespace

ScopedClassicNumbers::ScopedClassicNumbers()
  : Previous(Classic() ? ::uselocale(Classic()) : nullptr)
{
}

ScopedClassicNumbers::~ScopedClassicNumbers()
{
  // Null when the "C" locale could not be made: nothing was switched, so nothing is put back.
  if (this->Previous)
  {
    ::uselocale(static_cast<locale_t>(this->Previous));
  }
}

double ClassicStrtod(const char* text, char** end)
{
  return ::strtod_l(text, end, Classic());
}

long ClassicStrtol(const char* text, char** end)
{
  return ::strtol_l(text, end, 10, Classic());
}

std::string ClassicNumberText(double value, int digits)
{
  // snprintf takes no locale argument, so the thread's own is switched until return: 1.5 never
  // becomes "1,5".
  ScopedClassicNumbers classic;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.*g", digits, value);
  return buffer;
}
} // namespace orvane
