#pragma once
// Numbers in files are always written with a decimal point, whatever the
// locale of the process (the desktop program takes the user's, Python may
// set one): these helpers keep number parsing and printing in the "C"
// locale.

#include <string>

namespace orvane
{
/// Switches the calling thread to the "C" locale for as long as it lives
/// (uselocale, so other threads keep theirs), and back to the thread's
/// previous locale afterwards. C functions called meanwhile (strtod, atof,
/// printf, also inside VTK's readers and writers) read and print numbers
/// with a decimal point. Nests; not copyable.
class ScopedClassicNumbers
{
public:
  ScopedClassicNumbers();
  ~ScopedClassicNumbers();
  ScopedClassicNumbers(const ScopedClassicNumbers&) = delete;
  ScopedClassicNumbers& operator=(const ScopedClassicNumbers&) = delete;

private:
  void* Previous = nullptr;
};

/// strtod in the "C" locale, whatever the locale of the process or thread.
double ClassicStrtod(const char* text, char** end);

/// strtol in the "C" locale (base 10).
long ClassicStrtol(const char* text, char** end);

/// `value` printed as "%.*g" with `digits` significant digits in the "C"
/// locale.
std::string ClassicNumberText(double value, int digits);
} // namespace orvane
