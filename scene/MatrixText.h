#pragma once
// The text form of a 4x4 matrix that ICP writes (--matrix-out) and that
// the start pose of ICP and the transform operation read: four lines of
// four numbers, row by row, the last row 0 0 0 1.

#include <array>
#include <string>

namespace orvane
{
/// A 4x4 matrix, row by row.
using Matrix4 = std::array<double, 16>;

/// The identity matrix.
Matrix4 IdentityMatrix();

/// The matrix as four lines of four numbers, with every digit a double
/// holds (reading the text back gives the same numbers).
std::string FormatMatrixText(const Matrix4& matrix);

/// Parses text in the form FormatMatrixText writes (any spaces or tabs
/// between the numbers, blank lines ignored). False, with `why`, unless it
/// holds exactly four lines of four finite numbers whose last line is
/// 0 0 0 1 and whose upper-left 3x3 part is invertible.
bool ParseMatrixText(const std::string& text, Matrix4& matrix, std::string& why);

/// Reads and parses the file `path`; `why` names the file when it fails.
bool ReadMatrixFile(const std::string& path, Matrix4& matrix, std::string& why);

/// The product a * b (b applied first).
Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b);
} // namespace orvane
