#include "MatrixText.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

namespace orvane
{
namespace
{
constexpr int Size = 4;
// Determinants of the linear part at or below this count as singular.
constexpr double SmallestDeterminant = 1e-12;
// Files longer than this are no matrix.
constexpr std::streamoff LargestMatrixFile = 1 << 16;

// One number of the text: all of `word`, finite.
bool ParseNumber(const std::string& word, double& value)
{
  std::istringstream in(word);
  in.imbue(std::locale::classic());
  in >> value;
  return in && in.peek() == std::char_traits<char>::eof() && std::isfinite(value);
}
} // namespace

Matrix4 IdentityMatrix()
{
  return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

std::string FormatMatrixText(const Matrix4& matrix)
{
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::setprecision(std::numeric_limits<double>::max_digits10);
  for (int r = 0; r < Size; ++r)
  {
    for (int c = 0; c < Size; ++c)
    {
      out << matrix[Size * r + c] << (c < Size - 1 ? " " : "\n");
    }
  }
  return out.str();
}

bool ParseMatrixText(const std::string& text, Matrix4& matrix, std::string& why)
{
  std::istringstream lines(text);
  std::string line;
  int row = 0;
  int lineNumber = 0;
  while (std::getline(lines, line))
  {
    ++lineNumber;
    std::istringstream words(line);
    std::vector<std::string> found;
    std::string word;
    while (words >> word)
    {
      found.push_back(word);
    }
    if (found.empty())
    {
      continue;
    }
    if (row == Size)
    {
      why = "more than four lines of numbers (line " + std::to_string(lineNumber) + ")";
      return false;
    }
    if (found.size() != Size)
    {
      why = "line " + std::to_string(lineNumber) + " has " + std::to_string(found.size()) +
        " numbers instead of four";
      return false;
    }
    for (int c = 0; c < Size; ++c)
    {
      if (!ParseNumber(found[static_cast<size_t>(c)], matrix[Size * row + c]))
      {
        why = "line " + std::to_string(lineNumber) + ": \"" + found[static_cast<size_t>(c)] +
          "\" is not a finite number";
        return false;
      }
    }
    ++row;
  }
  if (row != Size)
  {
    why = "four lines of four numbers expected, found " + std::to_string(row);
    return false;
  }
  if (matrix[12] != 0 || matrix[13] != 0 || matrix[14] != 0 || matrix[15] != 1)
  {
    why = "the last line must be 0 0 0 1";
    return false;
  }
  const double* m = matrix.data();
  const double determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) -
    m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (!(std::abs(determinant) > SmallestDeterminant))
  {
    why = "the matrix is singular";
    return false;
  }
  return true;
}

bool ReadMatrixFile(const std::string& path, Matrix4& matrix, std::string& why)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    why = "Could not open the matrix file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (static_cast<std::streamoff>(content.size()) > LargestMatrixFile)
  {
    why = "The matrix file " + path + " is too long for a 4x4 matrix";
    return false;
  }
  if (!ParseMatrixText(content, matrix, why))
  {
    why = "The matrix file " + path + " is not a 4x4 matrix: " + why;
    return false;
  }
  return true;
}

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b)
{
  Matrix4 product{};
  for (int r = 0; r < Size; ++r)
  {
    for (int c = 0; c < Size; ++c)
    {
      double sum = 0;
      for (int k = 0; k < Size; ++k)
      {
        sum += a[Size * r + k] * b[Size * k + c];
      }
      product[Size * r + c] = sum;
    }
  }
  return product;
}
} // namespace orvane
