/*
 * Parses number triples into a list and deals them out in turn through a cursor that further reads
 * leave in place.
 */
#include "CColorManager.h"

#include <fstream>
#include <locale>

namespace orvane
{
bool CColorManager::ReadColorFile(const std::string& path)
{
  std::ifstream in(path);
  if (in)
  {
    in.imbue(std::locale::classic());
    Color c;
    while (in >> c[0] >> c[1] >> c[2])
    {
      this->Colors.push_back(c);
    }
  }
  return !this->Colors.empty();
}

CColorManager::Color CColorManager::NextColor(bool normalise)
{
  Color c{ 255.0, 255.0, 255.0 };
  if (!this->Colors.empty())
  {
    // Wrapping here, not after the increment, lets colours appended in the meantime be reached
    // before the cycle restarts.
    if (this->Cursor >= this->Colors.size())
    {
      this->Cursor = 0;
    }
    c = this->Colors[this->Cursor++];
  }
  if (normalise)
  {
    for (double& v : c)
    {
      v /= 255.0;
    }
  }
  return c;
}
} // namespace orvane
