#pragma once

#include <string>

namespace orvane
{
/// The deepest nesting of elements and the most attributes on one element
/// that CheckXMLMarkup lets through. VTK's XML files nest about six deep
/// and carry a dozen attributes per element, landmark files less.
constexpr int MaximumXMLDepth = 256;
constexpr int MaximumXMLAttributes = 1024;

/// Walks the markup of an XML file (.vtp, .pp) before an XML parser sees
/// it. VTK's XML parser destroys nested elements recursively, so a file
/// nested a million deep overflows the stack, and it adds attributes one by
/// one with a search through those it has, so an element with hundreds of
/// thousands of attributes takes minutes.
///
/// Checks: elements nested at most MaximumXMLDepth deep, at most
/// MaximumXMLAttributes attributes on an element, every tag, comment,
/// processing instruction and declaration closed; for VTK's data arrays
/// (which VTK's reader would skip or read from anywhere), a type VTK knows
/// and an offset inside the appended data. The walk ends at raw appended
/// data (`<AppendedData encoding="raw">` ... `_`), which is binary.
bool CheckXMLMarkup(const std::string& path, std::string& why);
} // namespace orvane
