#include "NumberFormat.h"

#include <locale>
#include <sstream>

namespace orvane
{
std::string FormatNumber(double value)
{
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}
} // namespace orvane
