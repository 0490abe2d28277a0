#pragma once

#include <string>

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
} // namespace orvane
