#pragma once

#include <string>

class vtkDataArray;
class vtkPoints;
class vtkPolyData;

namespace orvane
{
/// Checks done before a surface file is handed to a reader, so that no
/// reader is ever given a directory, a file it cannot open, or a header
/// whose element counts promise more data than the file can hold (which
/// would make the reader allocate memory for that count up front).
///
/// `extension` is the lower-cased file extension. Returns true when the file
/// may be read; otherwise `why` says what is wrong. Formats without counts
/// in a header only get the file checks.
bool CheckInputFile(const std::string& path, const std::string& extension, std::string& why);

/// Checks a reader's output before it becomes scene geometry: every cell
/// refers to existing points, every point coordinate is a finite number
/// and every point or cell array has one tuple per point or cell. Returns
/// false with `why` set otherwise.
bool CheckPolyDataConsistency(vtkPolyData* polyData, std::string& why);

/// CheckPolyDataConsistency's reason for a coordinate that is NaN or
/// infinite (given only when everything else holds).
extern const char* const NonFiniteCoordinate;

/// True when every value of a float or double array is a finite number
/// (arrays of other types always are); a null array is.
bool AllFinite(vtkDataArray* array);
bool AllFinite(vtkPoints* points);
} // namespace orvane
