#include "XMLCheck.h"

#include "MappedFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvane
{
namespace
{
// Position of `needle` in [at, end), or end.
const char* Find(const char* at, const char* end, const char* needle)
{
  const std::size_t length = std::strlen(needle);
  for (const char* p = at; p + length <= end; ++p)
  {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<std::size_t>(end - p)));
    if (!p || p + length > end)
    {
      return end;
    }
    if (std::memcmp(p, needle, length) == 0)
    {
      return p;
    }
  }
  return end;
}

bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of attribute `name` in the tag [tag, end), or false.
bool Attribute(const char* tag, const char* end, const char* name, std::string& value)
{
  const std::string key = std::string(" ") + name + "=";
  for (const char* at = Find(tag, end, key.c_str()); at != end; at = Find(at + 1, end, key.c_str()))
  {
    const char* v = at + key.size();
    if (v < end && (*v == '"' || *v == '\''))
    {
      const char quote = *v;
      const char* close = static_cast<const char*>(std::memchr(v + 1, quote, end - v - 1));
      if (close)
      {
        value.assign(v + 1, close);
        return true;
      }
    }
  }
  return false;
}

// The array types VTK's XML readers know.
bool KnownArrayType(const std::string& type)
{
  static const char* const types[] = { "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16",
    "UInt32", "UInt64", "Float32", "Float64", "String", "Bit" };
  for (const char* known : types)
  {
    if (type == known)
    {
      return true;
    }
  }
  return false;
}
} // namespace

bool CheckXMLMarkup(const std::string& path, std::string& why)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "the file cannot be read";
    return false;
  }
  const char* p = file.Data;
  const char* const end = file.Data + file.Size;
  int depth = 0;
  // The largest offset into appended data that a data array names.
  long long largestOffset = -1;
  while (true)
  {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    if (!p)
    {
      return true;
    }
    const char* skipTo = nullptr;
    if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0)
    {
      skipTo = Find(p + 4, end, "-->");
      if (skipTo == end)
      {
        why = "an XML comment is not closed";
        return false;
      }
      p = skipTo + 3;
      continue;
    }
    if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0)
    {
      skipTo = Find(p + 9, end, "]]>");
      if (skipTo == end)
      {
        why = "an XML CDATA section is not closed";
        return false;
      }
      p = skipTo + 3;
      continue;
    }
    if (end - p >= 2 && (p[1] == '?' || p[1] == '!'))
    {
      // A processing instruction or a declaration; a document type's
      // internal subset sits in brackets.
      const char* q = p + 2;
      int brackets = 0;
      while (q < end && (*q != '>' || brackets > 0))
      {
        brackets += *q == '[' ? 1 : *q == ']' ? -1 : 0;
        ++q;
      }
      if (q == end)
      {
        why = "an XML declaration is not closed";
        return false;
      }
      p = q + 1;
      continue;
    }
    const bool closing = end - p >= 2 && p[1] == '/';
    const char* nameStart = p + (closing ? 2 : 1);
    const char* q = nameStart;
    while (q < end && !IsSpace(*q) && *q != '>' && *q != '/')
    {
      ++q;
    }
    const std::string name(nameStart, q);
    // Attributes: every '=' outside a quoted value.
    int attributes = 0;
    bool empty = false;
    bool rawAppended = false;
    char quote = 0;
    for (; q < end; ++q)
    {
      if (quote)
      {
        quote = *q == quote ? 0 : quote;
        continue;
      }
      if (*q == '"' || *q == '\'')
      {
        quote = *q;
      }
      else if (*q == '=')
      {
        if (++attributes > MaximumXMLAttributes)
        {
          why = "an XML element (" + name + ") has more than " +
            std::to_string(MaximumXMLAttributes) + " attributes";
          return false;
        }
      }
      else if (*q == '>')
      {
        empty = q > p && q[-1] == '/';
        break;
      }
    }
    if (q == end)
    {
      why = "an XML tag is not closed";
      return false;
    }
    if (!closing && (name == "DataArray" || name == "Array"))
    {
      // VTK's reader skips an array of a type it does not know and reads
      // the rest, and takes any offset into its appended data.
      std::string value;
      if (Attribute(p, q, "type", value) && !KnownArrayType(value))
      {
        why = "a data array has the unknown type \"" + value + "\"";
        return false;
      }
      if (Attribute(p, q, "offset", value))
      {
        char* stop = nullptr;
        const long long offset = std::strtoll(value.c_str(), &stop, 10);
        if (value.empty() || *stop != '\0' || offset < 0)
        {
          why = "a data array has the offset \"" + value + "\"";
          return false;
        }
        largestOffset = std::max(largestOffset, offset);
      }
    }
    if (closing)
    {
      --depth;
    }
    else if (!empty)
    {
      if (++depth > MaximumXMLDepth)
      {
        why = "the XML elements nest deeper than " + std::to_string(MaximumXMLDepth);
        return false;
      }
      rawAppended = name == "AppendedData" &&
        (Find(p, q, "encoding=\"raw\"") != q || Find(p, q, "encoding='raw'") != q);
    }
    if (rawAppended || (!closing && name == "AppendedData"))
    {
      // The data start after the '_' and end at the closing tag (found
      // from the end: raw data are binary and may hold anything).
      const char* start = static_cast<const char*>(std::memchr(q, '_', end - q));
      const char* tail = end;
      for (const char* at = Find(q, end, "</AppendedData>"); at != end;
           at = Find(at + 1, end, "</AppendedData>"))
      {
        tail = at;
      }
      if (!start || tail == end || tail < start)
      {
        why = "the appended data are not complete";
        return false;
      }
      if (largestOffset >= static_cast<long long>(tail - start - 1))
      {
        why = "a data array's offset " + std::to_string(largestOffset) +
          " lies beyond the appended data";
        return false;
      }
      if (rawAppended)
      {
        // Binary from the '_' on.
        return true;
      }
    }
    p = q + 1;
  }
}
} // namespace orvane
