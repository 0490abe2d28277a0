#include "XMLCheck.h"

#include "MappedFile.h"

#include <algorithm>
#include <cstddef>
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
    // Jumps straight to the next place the first character occurs. The length test is repeated
    // after the jump so that the comparison cannot read past the end.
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

// Markup that holds no elements, and how it ends.
constexpr char CommentOpen[] = "<!--";
constexpr char CommentClose[] = "-->";
constexpr char CDataOpen[] = "<![CDATA[";
constexpr char CDataClose[] = "]]>";
// The length of a literal without its terminating null.
template<std::size_t N>
constexpr std::ptrdiff_t Length(const char (&)[N])
{
  return static_cast<std::ptrdiff_t>(N - 1);
}

// What a look for markup without elements at a '<' found.
enum class Special
{
  None,
  Skipped,
  Fault
};

// Steps over a comment, CDATA section, processing instruction or
// declaration at p: `next` is just after it.
Special SkipSpecial(const char* p, const char* end, const char*& next, std::string& why)
{
  if (end - p >= Length(CommentOpen) && std::memcmp(p, CommentOpen, Length(CommentOpen)) == 0)
  {
    const char* close = Find(p + Length(CommentOpen), end, CommentClose);
    if (close == end)
    {
      why = "an XML comment is not closed";
      return Special::Fault;
    }
    next = close + Length(CommentClose);
    return Special::Skipped;
  }
  if (end - p >= Length(CDataOpen) && std::memcmp(p, CDataOpen, Length(CDataOpen)) == 0)
  {
    const char* close = Find(p + Length(CDataOpen), end, CDataClose);
    if (close == end)
    {
      why = "an XML CDATA section is not closed";
      return Special::Fault;
    }
    next = close + Length(CDataClose);
    return Special::Skipped;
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
      return Special::Fault;
    }
    next = q + 1;
    return Special::Skipped;
  }
  return Special::None;
}

// Reads the tag at p: its name, its end `q` (at its '>') and whether it
// is empty ("/>"), counting its attributes (every '=' outside a quoted
// value). False when they are too many or the tag is not closed.
bool ScanTag(const char* p, const char* end, bool closing, std::string& name, const char*& q,
  bool& empty, std::string& why)
{
  const char* nameStart = p + (closing ? 2 : 1);
  q = nameStart;
  while (q < end && !IsSpace(*q) && *q != '>' && *q != '/')
  {
    ++q;
  }
  name.assign(nameStart, q);
  int attributes = 0;
  empty = false;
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
  return true;
}

// Checks the type and offset of the data array whose tag is [tag, tagEnd).
// VTK's reader skips an array of a type it does not know and reads the
// rest, and takes any offset into its appended data.
bool CheckDataArray(const char* tag, const char* tagEnd, long long& largestOffset, std::string& why)
{
  std::string value;
  if (Attribute(tag, tagEnd, "type", value) && !KnownArrayType(value))
  {
    why = "a data array has the unknown type \"" + value + "\"";
    return false;
  }
  if (Attribute(tag, tagEnd, "offset", value))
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
  return true;
}

// Checks that the appended data after the tag ending at q are complete and
// hold the largest offset. The data start after the '_' and end at the
// closing tag (found from the end: raw data are binary and may hold
// anything).
bool CheckAppendedData(const char* q, const char* end, long long largestOffset, std::string& why)
{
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
    why =
      "a data array's offset " + std::to_string(largestOffset) + " lies beyond the appended data";
    return false;
  }
  return true;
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
  std::string name;
  while (true)
  {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    if (!p)
    {
      return true;
    }
    const char* next = nullptr;
    const Special special = SkipSpecial(p, end, next, why);
    if (special == Special::Fault)
    {
      return false;
    }
    if (special == Special::Skipped)
    {
      p = next;
      continue;
    }
    const bool closing = end - p >= 2 && p[1] == '/';
    const char* q = nullptr;
    bool empty = false;
    if (!ScanTag(p, end, closing, name, q, empty, why))
    {
      return false;
    }
    if (!closing && (name == "DataArray" || name == "Array") &&
      !CheckDataArray(p, q, largestOffset, why))
    {
      return false;
    }
    bool rawAppended = false;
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
      if (!CheckAppendedData(q, end, largestOffset, why))
      {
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
