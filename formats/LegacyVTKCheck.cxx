#include "LegacyVTKCheck.h"

#include "MappedFile.h"

#include <ClassicNumbers.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace orvane
{
namespace
{
using Count = unsigned long long;

// Thrown inside the walker only; CheckLegacyVTKStructure turns it into a
// false result with the reason.
struct Malformed : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

struct Scalar
{
  bool Real = false;
  int Bytes = 0;
  long long Min = 0;
  unsigned long long Max = 0;
};

Scalar ScalarType(std::string type)
{
  std::transform(type.begin(), type.end(), type.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (type == "float")
    return { true, 4, 0, 0 };
  if (type == "double")
    return { true, 8, 0, 0 };
  if (type == "char" || type == "signed_char")
    return { false, 1, SCHAR_MIN, SCHAR_MAX };
  if (type == "unsigned_char")
    return { false, 1, 0, UCHAR_MAX };
  if (type == "short")
    return { false, 2, SHRT_MIN, SHRT_MAX };
  if (type == "unsigned_short")
    return { false, 2, 0, USHRT_MAX };
  if (type == "int")
    return { false, 4, INT_MIN, INT_MAX };
  if (type == "unsigned_int")
    return { false, 4, 0, UINT_MAX };
  if (type == "long" || type == "vtktypeint64" || type == "vtkidtype")
    return { false, 8, LLONG_MIN, static_cast<unsigned long long>(LLONG_MAX) };
  if (type == "unsigned_long" || type == "vtktypeuint64")
    return { false, 8, 0, ULLONG_MAX };
  throw Malformed("the file holds data of type '" + type + "', which is not supported here");
}

class Walker
{
public:
  Walker(const char* data, std::size_t size)
    : Begin(data)
    , End(data + size)
    , At(data)
  {
  }

  bool AtEnd()
  {
    this->SkipSpace();
    return this->At >= this->End;
  }

  std::string Line()
  {
    const char* eol = static_cast<const char*>(std::memchr(this->At, '\n', this->End - this->At));
    const char* stop = eol ? eol : this->End;
    std::string line(this->At, stop);
    this->At = eol ? eol + 1 : this->End;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    return line;
  }

  // The next word, without copying it.
  std::pair<const char*, std::size_t> TokenView()
  {
    this->SkipSpace();
    const char* start = this->At;
    while (this->At < this->End && !std::isspace(static_cast<unsigned char>(*this->At)))
    {
      if (*this->At == '\0')
        throw Malformed("the file holds a NUL byte in its text");
      ++this->At;
    }
    const std::size_t length = static_cast<std::size_t>(this->At - start);
    if (length == 0)
      throw Malformed("the file ends early");
    if (length >= 256)
      throw Malformed("the file holds an overlong word");
    return { start, length };
  }

  std::string Token()
  {
    this->SkipSpace();
    const char* start = this->At;
    while (this->At < this->End && !std::isspace(static_cast<unsigned char>(*this->At)))
    {
      if (*this->At == '\0')
        throw Malformed("the file holds a NUL byte in its text");
      ++this->At;
    }
    if (start == this->At)
      throw Malformed("the file ends early");
    // The reader reads words into a 256-character buffer.
    if (this->At - start >= 256)
      throw Malformed("the file holds an overlong word");
    return std::string(start, this->At);
  }

  std::string Keyword()
  {
    std::string t = this->Token();
    std::transform(t.begin(), t.end(), t.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t;
  }

  Count Number()
  {
    const std::string t = this->Token();
    if (t.empty() || t.size() > 19 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw Malformed("expected a count, found '" + t + "'");
    const Count n = std::strtoull(t.c_str(), nullptr, 10);
    // Every value takes at least a byte: a larger count cannot be right.
    if (n > static_cast<Count>(this->End - this->Begin))
      throw Malformed("a count is larger than the file");
    return n;
  }

  // `count` values of `type`; in ASCII each must be a number the reader's
  // stream extraction takes whole.
  void Values(Count count, const Scalar& type, bool binary, std::int64_t* checkBelow = nullptr)
  {
    if (binary)
    {
      this->ToNextLine();
      if (count > static_cast<Count>(this->End - this->At) / static_cast<Count>(type.Bytes))
        throw Malformed("the binary data ends early");
      if (checkBelow)
      {
        for (Count i = 0; i < count; ++i)
        {
          long long v = this->BigEndianInteger(this->At + i * type.Bytes, type.Bytes);
          if (v < 0 || v >= *checkBelow)
            throw Malformed("a cell refers to a point that does not exist");
        }
      }
      this->At += count * type.Bytes;
      return;
    }
    for (Count i = 0; i < count; ++i)
    {
      const auto t = this->TokenView();
      if (type.Real)
      {
        if (!IsReal(t.first, t.second))
          throw Malformed("expected a number, found '" + std::string(t.first, t.second) + "'");
      }
      else
      {
        const long long v = this->Integer(t.first, t.second, type);
        if (checkBelow && (v < 0 || v >= *checkBelow))
          throw Malformed("a cell refers to a point that does not exist");
      }
    }
  }

  // Classic cell list: `cells` cells whose count-prefixed ids fill exactly
  // `size` integers.
  void LegacyCells(Count cells, Count size, bool binary, std::int64_t points)
  {
    const Scalar type{ false, 4, INT_MIN, INT_MAX };
    if (binary)
    {
      this->ToNextLine();
      if (size > static_cast<Count>(this->End - this->At) / 4)
        throw Malformed("the binary cell data ends early");
    }
    Count used = 0;
    for (Count c = 0; c < cells; ++c)
    {
      if (used >= size)
        throw Malformed("the cells do not fit their declared size");
      const long long n = binary ? this->BigEndianInteger(this->At + 4 * used, 4)
                                 : this->Integer(this->TokenView(), type);
      ++used;
      if (n < 0 || static_cast<Count>(n) > size - used)
        throw Malformed("the cells do not fit their declared size");
      for (long long k = 0; k < n; ++k, ++used)
      {
        const long long id = binary ? this->BigEndianInteger(this->At + 4 * used, 4)
                                    : this->Integer(this->TokenView(), type);
        if (id < 0 || id >= points)
          throw Malformed("a cell refers to a point that does not exist");
      }
    }
    if (used != size)
      throw Malformed("the cells do not fit their declared size");
    if (binary)
      this->At += 4 * size;
  }

  void SkipMetaData()
  {
    // A METADATA block ends at the first empty line.
    this->ToNextLine();
    while (this->At < this->End)
    {
      std::string line = this->Line();
      if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }))
        return;
    }
  }

  // Looks at the next keyword without taking it.
  std::string PeekKeyword()
  {
    const char* saved = this->At;
    std::string k;
    try
    {
      k = this->Keyword();
    }
    catch (const Malformed&)
    {
      k.clear();
    }
    this->At = saved;
    return k;
  }

  // Steps over the rest of this line and `count` more lines.
  void Lines(Count count)
  {
    this->ToNextLine();
    for (Count i = 0; i < count; ++i)
    {
      if (this->At >= this->End)
        throw Malformed("the file ends inside a text array");
      this->ToNextLine();
    }
  }

  void ToNextLine()
  {
    const char* eol = static_cast<const char*>(std::memchr(this->At, '\n', this->End - this->At));
    this->At = eol ? eol + 1 : this->End;
  }

private:
  void SkipSpace()
  {
    while (this->At < this->End && std::isspace(static_cast<unsigned char>(*this->At)))
      ++this->At;
  }

  static bool IsReal(const char* t, std::size_t n)
  {
    // What stream extraction of a double takes whole: sign, digits, point,
    // exponent. No nan, inf or hexadecimal, and nothing that overflows.
    std::size_t i = 0;
    if (i < n && (t[i] == '+' || t[i] == '-'))
      ++i;
    std::size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9')
      ++i, ++digits;
    if (i < n && t[i] == '.')
    {
      ++i;
      while (i < n && t[i] >= '0' && t[i] <= '9')
        ++i, ++digits;
    }
    if (digits == 0)
      return false;
    bool exponent = false;
    if (i < n && (t[i] == 'e' || t[i] == 'E'))
    {
      ++i;
      if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
      std::size_t exponentDigits = 0;
      while (i < n && t[i] >= '0' && t[i] <= '9')
        ++i, ++exponentDigits;
      if (exponentDigits == 0)
        return false;
      exponent = true;
    }
    if (i != n)
      return false;
    if (!exponent && digits < 300)
      return true;
    // Only long numbers or exponents can leave the range of a double. Too
    // small a number (4.9e-324) is read as the nearest double; too large a
    // one makes the reader fail.
    const std::string copy(t, n);
    errno = 0;
    const double value = ClassicStrtod(copy.c_str(), nullptr);
    return !(errno == ERANGE && std::isinf(value));
  }

  long long Integer(std::pair<const char*, std::size_t> t, const Scalar& type)
  {
    return this->Integer(t.first, t.second, type);
  }

  long long Integer(const std::string& t, const Scalar& type)
  {
    return this->Integer(t.data(), t.size(), type);
  }

  long long Integer(const char* t, std::size_t n, const Scalar& type)
  {
    const bool negative = t[0] == '-';
    std::size_t i = (t[0] == '+' || negative) ? 1 : 0;
    if (i == n || n - i > 20)
      throw Malformed("expected an integer, found '" + std::string(t, n) + "'");
    unsigned long long v = 0;
    for (; i < n; ++i)
    {
      if (t[i] < '0' || t[i] > '9')
        throw Malformed("expected an integer, found '" + std::string(t, n) + "'");
      const unsigned long long digit = static_cast<unsigned long long>(t[i] - '0');
      if (v > (ULLONG_MAX - digit) / 10)
        throw Malformed("an integer is out of range: '" + std::string(t, n) + "'");
      v = v * 10 + digit;
    }
    if (negative)
    {
      // -v must not be below the type's minimum.
      if (v > static_cast<unsigned long long>(-(type.Min + 1)) + 1)
        throw Malformed("an integer is out of range: '" + std::string(t, n) + "'");
      return v == 0 ? 0 : -static_cast<long long>(v - 1) - 1;
    }
    if (v > type.Max)
      throw Malformed("an integer is out of range: '" + std::string(t, n) + "'");
    return v > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
  }

  long long BigEndianInteger(const char* p, int bytes) const
  {
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i)
      v = (v << 8) | static_cast<unsigned char>(p[i]);
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1)
      v |= ~0ULL << (8 * bytes); // sign-extend
    return static_cast<long long>(v);
  }

  const char* Begin;
  const char* End;
  const char* At;
};

void Attributes(Walker& w, Count n, bool binary);

void FieldArrays(Walker& w, bool binary)
{
  w.Token(); // the field's name
  const Count arrays = w.Number();
  for (Count a = 0; a < arrays; ++a)
  {
    w.Token(); // the array's name
    const Count components = w.Number();
    const Count tuples = w.Number();
    const std::string typeName = w.Token();
    if (components != 0 && tuples > std::numeric_limits<Count>::max() / components)
      throw Malformed("an array is too large");
    if (typeName == "string")
    {
      // Text (material names, say): one string per line.
      if (binary)
        throw Malformed("the file holds a text array in binary form, which is not supported here");
      w.Lines(components * tuples);
    }
    else
    {
      w.Values(components * tuples, ScalarType(typeName), binary);
    }
    if (w.PeekKeyword() == "metadata")
    {
      w.Keyword();
      w.SkipMetaData();
    }
  }
}

void Attributes(Walker& w, Count n, bool binary)
{
  while (!w.AtEnd())
  {
    const std::string key = w.PeekKeyword();
    if (key == "point_data" || key == "cell_data")
      return;
    w.Keyword();
    if (key == "scalars")
    {
      w.Token();
      const Scalar type = ScalarType(w.Token());
      // An optional component count stands on the same line.
      std::string rest = w.Line();
      Count components = 1;
      for (char c : rest)
        if (!std::isspace(static_cast<unsigned char>(c)) &&
          !std::isdigit(static_cast<unsigned char>(c)))
          throw Malformed("a SCALARS line is malformed");
      if (rest.find_first_not_of(" \t\r") != std::string::npos)
        components = std::strtoull(rest.c_str(), nullptr, 10);
      if (components < 1 || components > 4)
        throw Malformed("SCALARS must have 1 to 4 components");
      if (w.Keyword() != "lookup_table")
        throw Malformed("SCALARS must be followed by LOOKUP_TABLE");
      w.Token();
      w.Values(n * components, type, binary);
    }
    else if (key == "color_scalars")
    {
      w.Token();
      const Count m = w.Number();
      if (m < 1 || m > 4)
        throw Malformed("COLOR_SCALARS must have 1 to 4 components");
      w.Values(n * m, binary ? Scalar{ false, 1, 0, UCHAR_MAX } : Scalar{ true, 4, 0, 0 }, binary);
    }
    else if (key == "lookup_table")
    {
      w.Token();
      const Count size = w.Number();
      w.Values(
        4 * size, binary ? Scalar{ false, 1, 0, UCHAR_MAX } : Scalar{ true, 4, 0, 0 }, binary);
    }
    else if (key == "vectors" || key == "normals")
    {
      w.Token();
      w.Values(3 * n, ScalarType(w.Token()), binary);
    }
    else if (key == "texture_coordinates")
    {
      w.Token();
      const Count dim = w.Number();
      if (dim < 1 || dim > 3)
        throw Malformed("TEXTURE_COORDINATES must have 1 to 3 components");
      w.Values(dim * n, ScalarType(w.Token()), binary);
    }
    else if (key == "tensors" || key == "tensors6")
    {
      w.Token();
      w.Values((key == "tensors" ? 9 : 6) * n, ScalarType(w.Token()), binary);
    }
    else if (key == "global_ids" || key == "pedigree_ids")
    {
      w.Token();
      w.Values(n, ScalarType(w.Token()), binary);
    }
    else if (key == "field")
    {
      FieldArrays(w, binary);
    }
    else if (key == "metadata")
    {
      w.SkipMetaData();
    }
    else
    {
      throw Malformed("unknown section '" + key + "'");
    }
  }
}

void Walk(Walker& w)
{
  const std::string first = w.Line();
  if (first.rfind("# vtk DataFile Version", 0) != 0)
    throw Malformed("the file does not start with \"# vtk DataFile Version\"");
  const double version =
    ClassicStrtod(first.c_str() + std::strlen("# vtk DataFile Version"), nullptr);
  const bool offsetsForm = version >= 5.0;
  w.Line(); // title
  const std::string mode = w.Keyword();
  if (mode != "ascii" && mode != "binary")
    throw Malformed("the file is neither ASCII nor BINARY");
  const bool binary = mode == "binary";
  if (w.Keyword() != "dataset" || w.Keyword() != "polydata")
    throw Malformed("the file does not hold poly data");

  std::int64_t points = -1;
  while (!w.AtEnd())
  {
    const std::string key = w.Keyword();
    if (key == "points")
    {
      const Count n = w.Number();
      const Scalar type = ScalarType(w.Token());
      if (!type.Real && type.Bytes < 1)
        throw Malformed("bad point type");
      w.Values(3 * n, type, binary);
      points = static_cast<std::int64_t>(n);
    }
    else if (key == "vertices" || key == "lines" || key == "polygons" || key == "triangle_strips")
    {
      if (points < 0)
        throw Malformed("cells come before the points");
      const Count first = w.Number();
      const Count second = w.Number();
      if (offsetsForm)
      {
        if (w.Keyword() != "offsets")
          throw Malformed("expected OFFSETS");
        w.Values(first, ScalarType(w.Token()), binary);
        if (w.Keyword() != "connectivity")
          throw Malformed("expected CONNECTIVITY");
        w.Values(second, ScalarType(w.Token()), binary, &points);
      }
      else
      {
        w.LegacyCells(first, second, binary, points);
      }
    }
    else if (key == "point_data" || key == "cell_data")
    {
      Attributes(w, w.Number(), binary);
    }
    else if (key == "field")
    {
      FieldArrays(w, binary);
    }
    else if (key == "metadata")
    {
      w.SkipMetaData();
    }
    else
    {
      throw Malformed("unknown section '" + key + "'");
    }
  }
}
} // namespace

bool CheckLegacyVTKStructure(const std::string& path, std::string& why)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "cannot open or map the file, or it is empty";
    return false;
  }
  bool ok = true;
  try
  {
    Walker w(file.Data, file.Size);
    Walk(w);
  }
  catch (const Malformed& e)
  {
    why = e.what();
    ok = false;
  }
  return ok;
}
} // namespace orvane
