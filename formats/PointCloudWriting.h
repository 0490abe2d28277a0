#pragma once
// What the writers of point cloud formats (PCD, LAS) share: what such a
// file cannot hold, and arrays laid out for writing.

#include <vtkSmartPointer.h>

#include <cstdio>
#include <string>

class vtkDataArray;
class vtkPolyData;

namespace orvane
{
/// Why a file of `format` ("PCD", "LAS"), which holds points only, cannot
/// hold `data`: no points, lines, polygons or strips, or a cell array; empty
/// when it can (the point arrays are each format's own question).
std::string PointCloudCannotHold(vtkPolyData* data, const std::string& format);

/// `array` itself when it holds values of `type` one after another, else a
/// copy that does.
vtkSmartPointer<vtkDataArray> ContiguousArray(vtkDataArray* array, int type);

/// Closes `file` (always) after a write that went as `written` says; false
/// with the reason ("writing failed: ...", "closing the file failed: ...")
/// when it did not or the close fails.
bool CloseWrittenFile(std::FILE* file, bool written, std::string& why);
} // namespace orvane
