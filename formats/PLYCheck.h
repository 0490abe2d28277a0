#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane
{
/// Walks a whole PLY file (header and body, ASCII or binary) and checks that
/// it is well-formed before VTK's PLY reader sees it, since that reader
/// trusts the file: a property before any element, a short ASCII line, a
/// list count beyond the end of the data or a face corner outside the
/// vertex list would make it read or write outside its buffers.
///
/// Checks: a complete header with known types; every element instance
/// present (binary: enough bytes, lists included; ASCII: one line per
/// instance with enough words, no NUL bytes, lines shorter than the reader's
/// line buffer); list counts not negative; the corners of "face" lists
/// ("vertex_indices" or "vertex_index") inside the "vertex" element.
bool CheckPLYStructure(const std::string& path, std::string& why);

/// Whether the last element line of an ASCII PLY file (one that passes
/// CheckPLYStructure) ends at the end of the file without a line break.
/// VTK's PLY reader cannot read such a line: it repeats the vertex before
/// it, or frees the corner list of the face before it a second time.
bool PLYLastLineIsUnended(const std::string& path);

/// The value types of PLY properties.
enum class PLYValueType
{
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Float32,
  Float64
};

/// A property of the "vertex" or "face" element that VTK's PLY reader
/// leaves out (anything but coordinates, normals, colours and texture
/// coordinates, and lists), with one value per vertex or face; also the
/// coordinates x, y and z when they are doubles (VTK's reader keeps them in
/// single precision).
struct PLYExtraProperty
{
  std::string Element; ///< "vertex", "face" or "edge"
  std::string Name;
  PLYValueType Type = PLYValueType::Float32;
  std::vector<double> Values; ///< exact for every PLY type
};

/// A property of a PLY element as the header declares it.
struct PLYProperty
{
  std::string Name;
  bool IsList = false;
  PLYValueType CountType = PLYValueType::UInt8; ///< lists only
  PLYValueType ValueType = PLYValueType::Float32;
};

/// An element of a PLY header: its name, instance count and properties in
/// file order.
struct PLYElement
{
  std::string Name;
  unsigned long long Count = 0;
  std::vector<PLYProperty> Properties;
};

/// A PLY header after the checks of CheckPLYStructure that concern the
/// header alone (the body is not looked at).
struct PLYHeader
{
  bool Binary = false;
  bool BigEndian = false;
  std::size_t DataOffset = 0; ///< bytes from the start of the file to the body
  std::vector<PLYElement> Elements;
};

/// Parses and checks the header of the PLY file held in `data` (`size`
/// bytes); false with the reason in `why` when it is not well-formed.
bool ReadPLYHeader(const char* data, std::size_t size, PLYHeader& header, std::string& why);

/// The size in bytes of one binary value of `type`.
std::size_t PLYValueSize(PLYValueType type);

/// Whether ReadPLYExtraProperties reads property `p` of element
/// `element` (see PLYExtraProperty).
bool IsPLYExtraProperty(const std::string& element, const PLYProperty& p);

/// Reads those properties of a PLY file (after the checks of
/// CheckPLYStructure, which must pass).
bool ReadPLYExtraProperties(
  const std::string& path, std::vector<PLYExtraProperty>& properties, std::string& why);
} // namespace orvane
