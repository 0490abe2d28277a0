#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane
{
/// Hands out object colours in a cycle. The colours come from a plain text
/// file of whitespace-separated numbers read three at a time as red, green
/// and blue on a 0 to 255 scale; reading stops at the first triple that
/// cannot be read completely. Values are not clamped.
class CColorManager
{
public:
  using Color = std::array<double, 3>;

  /// Appends the colours of `path` to the list. Returns true when the list
  /// is non-empty afterwards. A missing or unreadable file adds nothing.
  bool ReadColorFile(const std::string& path);

  /// The colour at the cursor, then the cursor advances; the cursor wraps to
  /// the start when it is at or past the end. With an empty list the colour
  /// is white. With `normalise` each component is divided by 255.
  Color NextColor(bool normalise);

  const std::vector<Color>& GetColors() const { return this->Colors; }

private:
  std::vector<Color> Colors;
  std::uint32_t Cursor = 0;
};
} // namespace orvane
