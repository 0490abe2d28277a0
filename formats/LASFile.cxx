#include "LASFile.h"

#include "MappedFile.h"
#include "PointCloudWriting.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSignedCharArray.h>
#include <vtkSMPTools.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedShortArray.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace orvane
{
namespace
{
// Points of one parallel piece.
constexpr vtkIdType PointsPerPiece = 16384;
// Points decoded between two releases of the mapped pages already read.
constexpr std::size_t ReleaseBytes = std::size_t(32) << 20;
// Points encoded and written at a time.
constexpr vtkIdType PointsPerWrite = 65536;
// The public header block's size up to 1.2, in 1.3 (the waveform start)
// and in 1.4 (extended variable-length records and 64-bit counts).
constexpr std::size_t HeaderSize12 = 227;
constexpr std::size_t HeaderSize13 = 235;
constexpr std::size_t HeaderSize14 = 375;
// A variable-length record's header.
constexpr std::size_t VLRHeaderSize = 54;
// Formats 6 to 10 store the scan angle in steps of this many degrees.
constexpr double ExtendedAngleStep = 0.006;
// The coordinate steps the writer chooses: an axis' extent in at most this
// many steps, each at least MinimumScale.
constexpr double MaximumSteps = 2e9;
constexpr double MinimumScale = 1e-9;

// Where the fields of a point record format lie; -1 where it has none.
struct RecordLayout
{
  int Size;
  int GpsTime;
  int Colour;
  int NIR;
  bool Extended; ///< formats 6 to 10: 4-bit returns, 16-bit scan angle
};

constexpr RecordLayout Layouts[11] = {
  { 20, -1, -1, -1, false }, // 0
  { 28, 20, -1, -1, false }, // 1: GPS time
  { 26, -1, 20, -1, false }, // 2: colour
  { 34, 20, 28, -1, false }, // 3: both
  { 57, 20, -1, -1, false }, // 4: 1 and a waveform packet
  { 63, 20, 28, -1, false }, // 5: 3 and a waveform packet
  { 30, 22, -1, -1, true },  // 6
  { 36, 22, 30, -1, true },  // 7: colour
  { 38, 22, 30, 36, true },  // 8: colour and near infrared
  { 59, 22, -1, -1, true },  // 9: 6 and a waveform packet
  { 67, 22, 30, 36, true },  // 10: 8 and a waveform packet
};

template<typename T>
T Load(const char* p)
{
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template<typename T>
void Store(char* p, T value)
{
  std::memcpy(p, &value, sizeof(T));
}

struct Header
{
  int Minor = 0;
  std::size_t HeaderSize = 0;
  std::size_t PointOffset = 0;
  int Format = 0;
  std::size_t RecordLength = 0;
  std::uint64_t Points = 0;
  double Scale[3] = { 1, 1, 1 };
  double Offset[3] = { 0, 0, 0 };
};

bool ParseHeader(const char* data, std::size_t size, Header& header, std::string& why)
{
  if (size >= 8 && std::memcmp(data, "ASTM-E57", 8) == 0)
  {
    why = E57Refusal();
    return false;
  }
  if (size < 4 || std::memcmp(data, "LASF", 4) != 0)
  {
    why = "not a LAS file: it does not begin with LASF";
    return false;
  }
  if (size < HeaderSize12)
  {
    why = "the LAS header is cut short (" + std::to_string(size) + " of at least " +
      std::to_string(HeaderSize12) + " bytes)";
    return false;
  }
  const int major = static_cast<unsigned char>(data[24]);
  header.Minor = static_cast<unsigned char>(data[25]);
  if (major != 1 || header.Minor > 4)
  {
    why = "LAS " + std::to_string(major) + "." + std::to_string(header.Minor) +
      " is not a version read here (1.0 to 1.4 are)";
    return false;
  }
  header.HeaderSize = Load<std::uint16_t>(data + 94);
  const std::size_t least = header.Minor >= 4 ? HeaderSize14
    : header.Minor == 3                       ? HeaderSize13
                                              : HeaderSize12;
  if (header.HeaderSize < least)
  {
    why = "the LAS 1." + std::to_string(header.Minor) + " header claims " +
      std::to_string(header.HeaderSize) + " bytes where it has at least " + std::to_string(least);
    return false;
  }
  if (header.HeaderSize > size)
  {
    why = "the LAS header is cut short (" + std::to_string(size) + " of its " +
      std::to_string(header.HeaderSize) + " bytes)";
    return false;
  }
  header.PointOffset = Load<std::uint32_t>(data + 96);
  const std::uint32_t records = Load<std::uint32_t>(data + 100);
  const int format = static_cast<unsigned char>(data[104]);
  header.RecordLength = Load<std::uint16_t>(data + 105);
  // LASzip marks its files by the two high bits of the point format.
  if (format & 0xC0)
  {
    why = LAZRefusal();
    return false;
  }
  if (format > 10)
  {
    why = "the LAS point format " + std::to_string(format) + " is not one read here (0 to 10 are)";
    return false;
  }
  header.Format = format;
  if (header.PointOffset < header.HeaderSize || header.PointOffset > size)
  {
    why = "the LAS header's offset to the points (" + std::to_string(header.PointOffset) +
      ") lies outside the file's " + std::to_string(size) + " bytes after its header";
    return false;
  }
  // A LASzip record among the variable-length ones marks compressed points
  // too.
  std::size_t pos = header.HeaderSize;
  for (std::uint32_t r = 0; r < records && pos + VLRHeaderSize <= header.PointOffset; ++r)
  {
    if (std::memcmp(data + pos + 2, "laszip encoded", 14) == 0)
    {
      why = LAZRefusal();
      return false;
    }
    pos += VLRHeaderSize + Load<std::uint16_t>(data + pos + 20);
  }
  const std::size_t formatSize = static_cast<std::size_t>(Layouts[format].Size);
  if (header.RecordLength < formatSize)
  {
    why = "the LAS point records of format " + std::to_string(format) + " are " +
      std::to_string(header.RecordLength) + " bytes long, shorter than the format's " +
      std::to_string(formatSize);
    return false;
  }
  header.Points = Load<std::uint32_t>(data + 107);
  if (header.Minor >= 4)
  {
    const std::uint64_t wide = Load<std::uint64_t>(data + 247);
    if (wide != 0)
    {
      header.Points = wide;
    }
  }
  for (int c = 0; c < 3; ++c)
  {
    header.Scale[c] = Load<double>(data + 131 + 8 * c);
    header.Offset[c] = Load<double>(data + 155 + 8 * c);
    const char axis = static_cast<char>('x' + c);
    // The largest coordinate a 32-bit integer can give must be a number.
    const double largest = std::fabs(header.Scale[c]) * 2147483648.0 + std::fabs(header.Offset[c]);
    if (header.Scale[c] == 0 || !std::isfinite(largest))
    {
      why = std::string("the LAS header's ") + axis + " scale or offset is " +
        (header.Scale[c] == 0 ? "zero" : "not a finite number");
      return false;
    }
  }
  if (header.Points == 0)
  {
    why = "the LAS file holds no points";
    return false;
  }
  const std::size_t available = size - header.PointOffset;
  if (header.Points > available / header.RecordLength)
  {
    why = "the LAS file ends after " + std::to_string(available / header.RecordLength) +
      " of its " + std::to_string(header.Points) + " points of " +
      std::to_string(header.RecordLength) + " bytes";
    return false;
  }
  return true;
}

// The fields of one point record, as the file has them.
struct Fields
{
  std::uint16_t Intensity;
  std::uint8_t ReturnNumber;
  std::uint8_t NumberOfReturns;
  std::uint8_t Classification;
  std::uint8_t ClassificationFlags;
  std::uint8_t ScanFlags;
  std::uint8_t UserData;
  std::int16_t ScanAngle; ///< whole degrees, or steps of 0.006 degrees
  std::uint16_t PointSourceId;
};

inline Fields Decode(const char* r, bool extended)
{
  Fields f;
  f.Intensity = Load<std::uint16_t>(r + 12);
  const auto flags = static_cast<std::uint8_t>(r[14]);
  const auto more = static_cast<std::uint8_t>(r[15]);
  f.UserData = static_cast<std::uint8_t>(r[17]);
  if (extended)
  {
    f.ReturnNumber = flags & 15;
    f.NumberOfReturns = static_cast<std::uint8_t>(flags >> 4);
    f.ClassificationFlags = more & 15;
    f.ScanFlags = static_cast<std::uint8_t>(((more >> 6) & 3) | (((more >> 4) & 3) << 2));
    f.Classification = static_cast<std::uint8_t>(r[16]);
    f.ScanAngle = Load<std::int16_t>(r + 18);
    f.PointSourceId = Load<std::uint16_t>(r + 20);
  }
  else
  {
    f.ReturnNumber = flags & 7;
    f.NumberOfReturns = (flags >> 3) & 7;
    f.ScanFlags = static_cast<std::uint8_t>(flags >> 6);
    f.Classification = more & 31;
    f.ClassificationFlags = static_cast<std::uint8_t>(more >> 5);
    f.ScanAngle = static_cast<signed char>(r[16]);
    f.PointSourceId = Load<std::uint16_t>(r + 18);
  }
  return f;
}

// The arrays a file can give, in the order they are added.
enum Slot
{
  Intensity,
  ReturnNumber,
  NumberOfReturns,
  Classification,
  ClassificationFlags,
  ScanFlags,
  ScanAngle,
  UserData,
  PointSourceId,
  GpsTime,
  Colour,
  NIR,
  Extra,
  SlotCount
};

const char* const SlotNames[SlotCount] = { "Intensity", "ReturnNumber", "NumberOfReturns",
  "Classification", "ClassificationFlags", "ScanFlags", "ScanAngle", "UserData", "PointSourceId",
  "GpsTime", "RGB", "NIR", "ExtraBytes" };

// What a run of points holds: which fields are other than 0 somewhere,
// and the largest colour value.
struct Summary
{
  std::uint32_t NonZero = 0;
  std::uint16_t ColourMax = 0;
};

Summary Summarise(const char* base, const Header& header, vtkIdType begin, vtkIdType end)
{
  const RecordLayout& layout = Layouts[header.Format];
  const std::size_t extra = header.RecordLength - static_cast<std::size_t>(layout.Size);
  Summary s;
  for (vtkIdType i = begin; i < end; ++i)
  {
    const char* r = base + static_cast<std::size_t>(i) * header.RecordLength;
    const Fields f = Decode(r, layout.Extended);
    s.NonZero |= (f.Intensity ? 1u << Intensity : 0u) | (f.ReturnNumber ? 1u << ReturnNumber : 0u) |
      (f.NumberOfReturns ? 1u << NumberOfReturns : 0u) |
      (f.Classification ? 1u << Classification : 0u) |
      (f.ClassificationFlags ? 1u << ClassificationFlags : 0u) |
      (f.ScanFlags ? 1u << ScanFlags : 0u) | (f.ScanAngle ? 1u << ScanAngle : 0u) |
      (f.UserData ? 1u << UserData : 0u) | (f.PointSourceId ? 1u << PointSourceId : 0u);
    if (layout.GpsTime >= 0 && Load<double>(r + layout.GpsTime) != 0)
    {
      s.NonZero |= 1u << GpsTime;
    }
    if (layout.Colour >= 0)
    {
      for (int c = 0; c < 3; ++c)
      {
        s.ColourMax = std::max(s.ColourMax, Load<std::uint16_t>(r + layout.Colour + 2 * c));
      }
    }
    if (layout.NIR >= 0 && Load<std::uint16_t>(r + layout.NIR) != 0)
    {
      s.NonZero |= 1u << NIR;
    }
    for (std::size_t b = 0; b < extra; ++b)
    {
      if (r[layout.Size + static_cast<int>(b)] != 0)
      {
        s.NonZero |= 1u << Extra;
        break;
      }
    }
  }
  if (s.ColourMax != 0)
  {
    s.NonZero |= 1u << Colour;
  }
  return s;
}

// The output arrays' values, null where the file makes no array.
struct Targets
{
  double* Points = nullptr;
  void* Values[SlotCount] = {};
  int ColourShift = 0;
  std::size_t ExtraBytes = 0;
};

void DecodePoints(
  const char* base, const Header& header, const Targets& t, vtkIdType begin, vtkIdType end)
{
  const RecordLayout& layout = Layouts[header.Format];
  auto* intensity = static_cast<std::uint16_t*>(t.Values[Intensity]);
  auto* returnNumber = static_cast<std::uint8_t*>(t.Values[ReturnNumber]);
  auto* returns = static_cast<std::uint8_t*>(t.Values[NumberOfReturns]);
  auto* classification = static_cast<std::uint8_t*>(t.Values[Classification]);
  auto* classFlags = static_cast<std::uint8_t*>(t.Values[ClassificationFlags]);
  auto* scanFlags = static_cast<std::uint8_t*>(t.Values[ScanFlags]);
  // Whole degrees in a signed char (formats 0 to 5), or degrees in float.
  auto* angle = layout.Extended ? static_cast<float*>(t.Values[ScanAngle]) : nullptr;
  auto* degrees = layout.Extended ? nullptr : static_cast<signed char*>(t.Values[ScanAngle]);
  auto* user = static_cast<std::uint8_t*>(t.Values[UserData]);
  auto* source = static_cast<std::uint16_t*>(t.Values[PointSourceId]);
  auto* gps = static_cast<double*>(t.Values[GpsTime]);
  auto* colour = static_cast<std::uint8_t*>(t.Values[Colour]);
  auto* nir = static_cast<std::uint16_t*>(t.Values[NIR]);
  auto* extra = static_cast<std::uint8_t*>(t.Values[Extra]);
  const double angleStep = ExtendedAngleStep;
  for (vtkIdType i = begin; i < end; ++i)
  {
    const char* r = base + static_cast<std::size_t>(i) * header.RecordLength;
    double* p = t.Points + 3 * i;
    for (int c = 0; c < 3; ++c)
    {
      p[c] = Load<std::int32_t>(r + 4 * c) * header.Scale[c] + header.Offset[c];
    }
    const Fields f = Decode(r, layout.Extended);
    if (intensity)
      intensity[i] = f.Intensity;
    if (returnNumber)
      returnNumber[i] = f.ReturnNumber;
    if (returns)
      returns[i] = f.NumberOfReturns;
    if (classification)
      classification[i] = f.Classification;
    if (classFlags)
      classFlags[i] = f.ClassificationFlags;
    if (scanFlags)
      scanFlags[i] = f.ScanFlags;
    if (angle)
      angle[i] = static_cast<float>(f.ScanAngle * angleStep);
    if (degrees)
      degrees[i] = static_cast<signed char>(f.ScanAngle);
    if (user)
      user[i] = f.UserData;
    if (source)
      source[i] = f.PointSourceId;
    if (gps)
      gps[i] = Load<double>(r + layout.GpsTime);
    if (colour)
    {
      for (int c = 0; c < 3; ++c)
      {
        colour[3 * i + c] = static_cast<std::uint8_t>(
          Load<std::uint16_t>(r + layout.Colour + 2 * c) >> t.ColourShift);
      }
    }
    if (nir)
      nir[i] = Load<std::uint16_t>(r + layout.NIR);
    if (extra)
    {
      std::memcpy(
        extra + static_cast<std::size_t>(i) * t.ExtraBytes, r + layout.Size, t.ExtraBytes);
    }
  }
}

// Runs `work` over the points in rounds of about ReleaseBytes, giving the
// mapped pages of each finished round back, so that the file and the
// arrays are not both held.
template<typename Work>
void InRounds(const Header& header, vtkIdType n, const MappedFile* mapped, Work work)
{
  const vtkIdType perRound = mapped ? std::max<vtkIdType>(PointsPerPiece,
                                        static_cast<vtkIdType>(ReleaseBytes / header.RecordLength))
                                    : n;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (vtkIdType first = 0; first < n; first += perRound)
  {
    const vtkIdType last = std::min(n, first + perRound);
    work(first, last);
    if (mapped && page > 0)
    {
      const std::size_t done =
        header.PointOffset + static_cast<std::size_t>(last) * header.RecordLength;
      const std::size_t pages =
        done / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
      ::madvise(const_cast<char*>(mapped->Data), pages, MADV_DONTNEED);
    }
  }
}

vtkSmartPointer<vtkPolyData> ReadLAS(
  const char* data, std::size_t size, const MappedFile* mapped, std::string& why)
{
  Header header;
  if (!ParseHeader(data, size, header, why))
  {
    return nullptr;
  }
  const vtkIdType n = static_cast<vtkIdType>(header.Points);
  const char* base = data + header.PointOffset;
  const RecordLayout& layout = Layouts[header.Format];

  // First which fields are used anywhere, by pieces whose results are
  // combined in order.
  std::vector<Summary> pieces(static_cast<std::size_t>((n + PointsPerPiece - 1) / PointsPerPiece));
  InRounds(header, n, mapped, [&](vtkIdType first, vtkIdType last) {
    vtkSMPTools::For(first / PointsPerPiece, (last + PointsPerPiece - 1) / PointsPerPiece,
      [&](vtkIdType pieceBegin, vtkIdType pieceEnd) {
        for (vtkIdType k = pieceBegin; k < pieceEnd; ++k)
        {
          pieces[static_cast<std::size_t>(k)] = Summarise(base, header,
            std::max(first, k * PointsPerPiece), std::min(last, (k + 1) * PointsPerPiece));
        }
      });
  });
  Summary all;
  for (const Summary& s : pieces)
  {
    all.NonZero |= s.NonZero;
    all.ColourMax = std::max(all.ColourMax, s.ColourMax);
  }
  pieces = std::vector<Summary>();

  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataType(VTK_DOUBLE);
  points->SetNumberOfPoints(n);
  cloud->SetPoints(points);
  Targets targets;
  targets.Points = static_cast<double*>(points->GetData()->GetVoidPointer(0));
  targets.ColourShift = all.ColourMax > 255 ? 8 : 0;
  targets.ExtraBytes = header.RecordLength - static_cast<std::size_t>(layout.Size);
  for (int slot = 0; slot < SlotCount; ++slot)
  {
    if (!(all.NonZero & (1u << slot)))
    {
      continue;
    }
    vtkSmartPointer<vtkDataArray> array;
    int components = 1;
    switch (slot)
    {
      case Intensity:
      case PointSourceId:
      case NIR:
        array = vtkSmartPointer<vtkUnsignedShortArray>::New();
        break;
      case ScanAngle:
        if (layout.Extended)
          array = vtkSmartPointer<vtkFloatArray>::New();
        else
          array = vtkSmartPointer<vtkSignedCharArray>::New();
        break;
      case GpsTime:
        array = vtkSmartPointer<vtkDoubleArray>::New();
        break;
      default:
        array = vtkSmartPointer<vtkUnsignedCharArray>::New();
        components = slot == Colour ? 3 : slot == Extra ? static_cast<int>(targets.ExtraBytes) : 1;
        break;
    }
    array->SetName(SlotNames[slot]);
    array->SetNumberOfComponents(components);
    array->SetNumberOfTuples(n);
    cloud->GetPointData()->AddArray(array);
    targets.Values[slot] = array->GetVoidPointer(0);
  }
  if (targets.Values[Colour])
  {
    cloud->GetPointData()->SetActiveScalars(SlotNames[Colour]);
  }

  InRounds(header, n, mapped, [&](vtkIdType first, vtkIdType last) {
    vtkSMPTools::For(first, last, PointsPerPiece,
      [&](vtkIdType begin, vtkIdType end) { DecodePoints(base, header, targets, begin, end); });
  });
  points->Modified();

  for (const char* name : { "LASScale", "LASOffset" })
  {
    vtkNew<vtkDoubleArray> values;
    values->SetName(name);
    values->SetNumberOfValues(3);
    for (int c = 0; c < 3; ++c)
    {
      values->SetValue(c, name[3] == 'S' ? header.Scale[c] : header.Offset[c]);
    }
    cloud->GetFieldData()->AddArray(values);
  }
  return cloud;
}

// ---- writing

// Where a point array goes in the records; the type it is held in while
// the records are made.
struct OutField
{
  Slot Target;
  int Type;
  double Lowest;
  double Highest; ///< the range its values must lie in
  double LegacyLowest;
  double LegacyHighest; ///< the range formats 0 to 3 hold
};

bool FieldOf(const std::string& name, OutField& field)
{
  // GPS times are kept as they are, whatever they hold.
  constexpr double Huge = std::numeric_limits<double>::infinity();
  static const OutField fields[] = {
    { Intensity, VTK_UNSIGNED_SHORT, 0, 65535, 0, 65535 },
    { ReturnNumber, VTK_UNSIGNED_CHAR, 0, 15, 0, 7 },
    { NumberOfReturns, VTK_UNSIGNED_CHAR, 0, 15, 0, 7 },
    { Classification, VTK_UNSIGNED_CHAR, 0, 255, 0, 31 },
    { ClassificationFlags, VTK_UNSIGNED_CHAR, 0, 15, 0, 7 },
    { ScanFlags, VTK_UNSIGNED_CHAR, 0, 15, 0, 3 },
    // Within half a step of the 16-bit range, for angles held in float.
    { ScanAngle, VTK_DOUBLE, -32768.49 * ExtendedAngleStep, 32767.49 * ExtendedAngleStep, -128,
      127 },
    { UserData, VTK_UNSIGNED_CHAR, 0, 255, 0, 255 },
    { PointSourceId, VTK_UNSIGNED_SHORT, 0, 65535, 0, 65535 },
    { GpsTime, VTK_DOUBLE, -Huge, Huge, -Huge, Huge },
    { Colour, VTK_UNSIGNED_CHAR, 0, 255, 0, 255 },
    { NIR, VTK_UNSIGNED_SHORT, 0, 65535, 0, 65535 },
    { Extra, VTK_UNSIGNED_CHAR, 0, 255, 0, 255 },
  };
  for (const OutField& f : fields)
  {
    if (name == SlotNames[f.Target])
    {
      field = f;
      return true;
    }
  }
  return false;
}

// Whether every value of `array` is a finite number.
bool AllFinite(vtkDataArray* array)
{
  if (array->GetDataType() != VTK_FLOAT && array->GetDataType() != VTK_DOUBLE)
  {
    return true;
  }
  const vtkIdType values = array->GetNumberOfValues();
  const int components = array->GetNumberOfComponents();
  for (vtkIdType v = 0; v < values; ++v)
  {
    if (!std::isfinite(array->GetComponent(v / components, static_cast<int>(v % components))))
    {
      return false;
    }
  }
  return true;
}

// Whether every value of `array` is a whole number (integer arrays always
// are); non-finite values are not.
bool AllWhole(vtkDataArray* array)
{
  if (array->GetDataType() != VTK_FLOAT && array->GetDataType() != VTK_DOUBLE)
  {
    return true;
  }
  const vtkIdType values = array->GetNumberOfValues();
  const int components = array->GetNumberOfComponents();
  for (vtkIdType v = 0; v < values; ++v)
  {
    const double value = array->GetComponent(v / components, static_cast<int>(v % components));
    if (!std::isfinite(value) || value != std::floor(value))
    {
      return false;
    }
  }
  return true;
}

// The scale and offset of one axis for coordinates in [low, high].
void ChooseScale(double low, double high, double& scale, double& offset)
{
  offset = low;
  const double extent = high - low;
  scale = MinimumScale;
  if (extent / MaximumSteps > MinimumScale)
  {
    scale = std::pow(10.0, std::ceil(std::log10(extent / MaximumSteps)));
    while (extent / scale > MaximumSteps)
    {
      scale *= 10;
    }
  }
}

// The 32-bit integer of coordinate `x`, the nearest one within range.
std::int32_t Quantise(double x, double scale, double offset)
{
  const double steps = std::nearbyint((x - offset) / scale);
  return static_cast<std::int32_t>(std::max(-2147483648.0, std::min(2147483647.0, steps)));
}

// Whether coordinates in [low, high] become 32-bit integers with `scale`
// and `offset`, allowing for the rounding of coordinates that were made
// from such integers: a coordinate is only as exact as its double, so the
// steps it is off by rounding are no loss.
bool Fits(double low, double high, double scale, double offset)
{
  if (scale == 0 || !std::isfinite(scale) || !std::isfinite(offset))
  {
    return false;
  }
  for (double x : { low, high })
  {
    const double steps = (x - offset) / scale;
    const double slack = (std::fabs(x) + std::fabs(offset)) *
        std::numeric_limits<double>::epsilon() / std::fabs(scale) +
      1;
    if (!std::isfinite(steps) || steps < -2147483648.0 - slack || steps > 2147483647.0 + slack)
    {
      return false;
    }
  }
  return true;
}

// Whether the reader takes `scale` and `offset`: the largest coordinate
// they give is a number.
bool Readable(double scale, double offset)
{
  return scale != 0 && std::isfinite(std::fabs(scale) * 2147483648.0 + std::fabs(offset));
}
} // namespace

std::string LAZRefusal()
{
  return "LAZ (compressed LAS) cannot be read here; decompress it to .las first (for example "
         "`laszip -i in.laz -o out.las` or `pdal translate in.laz out.las`)";
}

std::string E57Refusal()
{
  return "E57 scans cannot be read here; convert them to .las first (for example `pdal translate "
         "in.e57 out.las`, with PDAL's E57 plugin, or in CloudCompare: `CloudCompare -SILENT -O "
         "in.e57 -C_EXPORT_FMT LAS -SAVE_CLOUDS`)";
}

vtkSmartPointer<vtkPolyData> ReadLASBytes(const char* data, std::size_t size, std::string& why)
{
  return ReadLAS(data, size, nullptr, why);
}

vtkSmartPointer<vtkPolyData> ReadLASFile(const std::string& path, std::string& why)
{
  MappedFile file(path);
  if (!file.Data)
  {
    why = "the file is empty or cannot be read";
    return nullptr;
  }
  return ReadLAS(file.Data, file.Size, &file, why);
}

bool WriteLASFile(const std::string& path, vtkPolyData* data, std::string& why)
{
  why = PointCloudCannotHold(data, "LAS");
  if (!why.empty())
  {
    return false;
  }
  const vtkIdType n = data->GetNumberOfPoints();
  vtkSmartPointer<vtkDataArray> points = ContiguousArray(data->GetPoints()->GetData(), VTK_DOUBLE);
  const double* xyz = static_cast<const double*>(points->GetVoidPointer(0));
  double low[3], high[3];
  if (!AllFinite(points))
  {
    why = "a point coordinate is not a finite number";
    return false;
  }
  // The bounds by hand: VTK's ranges start from +-1e299 and miss
  // coordinates beyond.
  for (int c = 0; c < 3; ++c)
  {
    low[c] = high[c] = xyz[c];
  }
  for (vtkIdType i = 1; i < n; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      low[c] = std::min(low[c], xyz[3 * i + c]);
      high[c] = std::max(high[c], xyz[3 * i + c]);
    }
  }

  // The point arrays, each to its field; a value that formats 0 to 3
  // cannot hold asks for LAS 1.4's formats.
  vtkPointData* pointData = data->GetPointData();
  vtkSmartPointer<vtkDataArray> values[SlotCount];
  bool extended = static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max();
  vtkDataArray* scalars = pointData->GetScalars();
  for (int a = 0; a < pointData->GetNumberOfArrays(); ++a)
  {
    vtkAbstractArray* abstract = pointData->GetAbstractArray(a);
    vtkDataArray* array = pointData->GetArray(a);
    const std::string name = abstract->GetName() ? abstract->GetName() : "";
    OutField field;
    bool known = FieldOf(name, field);
    // Colour scalars of another name are the colours, unless "RGB" is.
    if (!known && array && array == scalars && !pointData->GetArray(SlotNames[Colour]))
    {
      known = FieldOf(SlotNames[Colour], field);
    }
    if (!known || !array || array == pointData->GetNormals())
    {
      why = "a LAS file cannot hold the point array '" + name +
        "'; write .ply, .pcd or .vtp to keep it";
      return false;
    }
    const int components = array->GetNumberOfComponents();
    const bool colours = field.Target == Colour;
    const bool bytes = field.Target == Extra;
    if ((colours && (components != 3 || array->GetDataType() != VTK_UNSIGNED_CHAR)) ||
      (bytes && array->GetDataType() != VTK_UNSIGNED_CHAR) ||
      (!colours && !bytes && components != 1))
    {
      why = "the point array '" + name + "' is not what a LAS file holds as " +
        SlotNames[field.Target] +
        (colours    ? " (three unsigned chars)"
            : bytes ? " (unsigned chars)"
                    : " (one value a point)") +
        "; write .ply, .pcd or .vtp to keep it";
      return false;
    }
    double range[2] = { 0, 0 };
    for (int c = 0; c < components; ++c)
    {
      double part[2];
      array->GetRange(part, c);
      range[0] = c == 0 ? part[0] : std::min(range[0], part[0]);
      range[1] = c == 0 ? part[1] : std::max(range[1], part[1]);
    }
    const bool whole =
      field.Target == GpsTime || (field.Target == ScanAngle ? AllFinite(array) : AllWhole(array));
    if (!whole || !(range[0] >= field.Lowest) || !(range[1] <= field.Highest))
    {
      why = "the point array '" + name + "' holds values that its LAS field cannot (" +
        (field.Target == ScanAngle
            ? std::string("finite angles up to 196.6 degrees either way")
            : "whole numbers from 0 to " + std::to_string(static_cast<int>(field.Highest))) +
        " only); write .ply, .pcd or .vtp to keep them";
      return false;
    }
    if (range[0] < field.LegacyLowest || range[1] > field.LegacyHighest || field.Target == NIR ||
      (field.Target == ScanAngle && !AllWhole(array)))
    {
      extended = true;
    }
    values[field.Target] = ContiguousArray(array, field.Type);
  }

  const bool colour = values[Colour] != nullptr;
  const bool gps = values[GpsTime] != nullptr;
  const int format = extended ? (values[NIR] ? 8
                                    : colour ? 7
                                             : 6)
                              : (gps ? 1 : 0) + (colour ? 2 : 0);
  const RecordLayout& layout = Layouts[format];
  const std::size_t extra =
    values[Extra] ? static_cast<std::size_t>(values[Extra]->GetNumberOfComponents()) : 0;
  const std::size_t record = static_cast<std::size_t>(layout.Size) + extra;
  if (record > std::numeric_limits<std::uint16_t>::max())
  {
    why = "the point array 'ExtraBytes' has more bytes than a LAS point record of format " +
      std::to_string(format) + " holds";
    return false;
  }
  const std::size_t headerSize = extended ? HeaderSize14 : HeaderSize12;

  // The scale and offset of a file read before, when they still fit.
  double scale[3], offset[3];
  vtkDataArray* keptScale = data->GetFieldData()->GetArray("LASScale");
  vtkDataArray* keptOffset = data->GetFieldData()->GetArray("LASOffset");
  const bool kept = keptScale && keptOffset && keptScale->GetNumberOfValues() == 3 &&
    keptOffset->GetNumberOfValues() == 3 && keptScale->GetNumberOfComponents() == 1 &&
    keptOffset->GetNumberOfComponents() == 1;
  for (int c = 0; c < 3; ++c)
  {
    if (kept && Fits(low[c], high[c], keptScale->GetTuple1(c), keptOffset->GetTuple1(c)))
    {
      scale[c] = keptScale->GetTuple1(c);
      offset[c] = keptOffset->GetTuple1(c);
    }
    else
    {
      ChooseScale(low[c], high[c], scale[c], offset[c]);
    }
    if (!Readable(scale[c], offset[c]))
    {
      why = "the points lie too far out for a LAS file's scaled 32-bit coordinates; write .ply or "
            ".vtp to keep them";
      return false;
    }
  }

  // The header.
  std::vector<char> head(headerSize, 0);
  std::memcpy(head.data(), "LASF", 4);
  Store<std::uint16_t>(head.data() + 6, extended ? 16 : 0); // 1.4: a WKT coordinate system
  head[24] = 1;
  head[25] = extended ? 4 : 2;
  std::memcpy(head.data() + 26, "Orvane", 6);
  std::memcpy(head.data() + 58, "Orvane", 6);
  Store<std::uint16_t>(head.data() + 94, static_cast<std::uint16_t>(headerSize));
  Store<std::uint32_t>(head.data() + 96, static_cast<std::uint32_t>(headerSize));
  head[104] = static_cast<char>(format);
  Store<std::uint16_t>(head.data() + 105, static_cast<std::uint16_t>(record));
  std::uint64_t byReturn[15] = {};
  if (values[ReturnNumber])
  {
    const auto* r = static_cast<const std::uint8_t*>(values[ReturnNumber]->GetVoidPointer(0));
    for (vtkIdType i = 0; i < n; ++i)
    {
      if (r[i] >= 1 && r[i] <= 15)
      {
        ++byReturn[r[i] - 1];
      }
    }
  }
  if (!extended)
  {
    Store<std::uint32_t>(head.data() + 107, static_cast<std::uint32_t>(n));
    for (int k = 0; k < 5; ++k)
    {
      Store<std::uint32_t>(head.data() + 111 + 4 * k, static_cast<std::uint32_t>(byReturn[k]));
    }
  }
  for (int c = 0; c < 3; ++c)
  {
    Store<double>(head.data() + 131 + 8 * c, scale[c]);
    Store<double>(head.data() + 155 + 8 * c, offset[c]);
    const double a = Quantise(low[c], scale[c], offset[c]) * scale[c] + offset[c];
    const double b = Quantise(high[c], scale[c], offset[c]) * scale[c] + offset[c];
    Store<double>(head.data() + 179 + 16 * c, std::max(a, b));
    Store<double>(head.data() + 187 + 16 * c, std::min(a, b));
  }
  if (extended)
  {
    Store<std::uint64_t>(head.data() + 247, static_cast<std::uint64_t>(n));
    for (int k = 0; k < 15; ++k)
    {
      Store<std::uint64_t>(head.data() + 255 + 8 * k, byReturn[k]);
    }
  }

  const auto raw = [&](Slot slot) -> const void* {
    return values[slot] ? values[slot]->GetVoidPointer(0) : nullptr;
  };
  const auto* intensity = static_cast<const std::uint16_t*>(raw(Intensity));
  const auto* returnNumber = static_cast<const std::uint8_t*>(raw(ReturnNumber));
  const auto* returns = static_cast<const std::uint8_t*>(raw(NumberOfReturns));
  const auto* classification = static_cast<const std::uint8_t*>(raw(Classification));
  const auto* classFlags = static_cast<const std::uint8_t*>(raw(ClassificationFlags));
  const auto* scanFlags = static_cast<const std::uint8_t*>(raw(ScanFlags));
  const auto* angle = static_cast<const double*>(raw(ScanAngle));
  const auto* user = static_cast<const std::uint8_t*>(raw(UserData));
  const auto* source = static_cast<const std::uint16_t*>(raw(PointSourceId));
  const auto* time = static_cast<const double*>(raw(GpsTime));
  const auto* rgb = static_cast<const std::uint8_t*>(raw(Colour));
  const auto* nir = static_cast<const std::uint16_t*>(raw(NIR));
  const auto* extraBytes = static_cast<const std::uint8_t*>(raw(Extra));
  const auto encode = [&](vtkIdType i, char* r) {
    std::memset(r, 0, record);
    for (int c = 0; c < 3; ++c)
    {
      Store<std::int32_t>(r + 4 * c, Quantise(xyz[3 * i + c], scale[c], offset[c]));
    }
    const std::uint8_t rn = returnNumber ? returnNumber[i] : 0;
    const std::uint8_t nr = returns ? returns[i] : 0;
    const std::uint8_t cf = classFlags ? classFlags[i] : 0;
    const std::uint8_t sf = scanFlags ? scanFlags[i] : 0;
    const std::uint8_t cl = classification ? classification[i] : 0;
    Store<std::uint16_t>(r + 12, intensity ? intensity[i] : 0);
    r[17] = static_cast<char>(user ? user[i] : 0);
    if (extended)
    {
      r[14] = static_cast<char>(rn | (nr << 4));
      r[15] = static_cast<char>(cf | ((sf >> 2) << 4) | ((sf & 3) << 6));
      r[16] = static_cast<char>(cl);
      Store<std::int16_t>(r + 18,
        static_cast<std::int16_t>(angle ? std::nearbyint(angle[i] / ExtendedAngleStep) : 0));
      Store<std::uint16_t>(r + 20, source ? source[i] : 0);
    }
    else
    {
      r[14] = static_cast<char>(rn | (nr << 3) | (sf << 6));
      r[15] = static_cast<char>(cl | (cf << 5));
      r[16] = static_cast<char>(static_cast<std::int8_t>(angle ? angle[i] : 0));
      Store<std::uint16_t>(r + 18, source ? source[i] : 0);
    }
    if (layout.GpsTime >= 0)
    {
      Store<double>(r + layout.GpsTime, time ? time[i] : 0.0);
    }
    if (layout.Colour >= 0)
    {
      for (int c = 0; c < 3; ++c)
      {
        Store<std::uint16_t>(
          r + layout.Colour + 2 * c, static_cast<std::uint16_t>(rgb ? rgb[3 * i + c] * 257 : 0));
      }
    }
    if (layout.NIR >= 0)
    {
      Store<std::uint16_t>(r + layout.NIR, nir ? nir[i] : 0);
    }
    if (extra)
    {
      std::memcpy(r + layout.Size, extraBytes + static_cast<std::size_t>(i) * extra, extra);
    }
  };

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file)
  {
    why = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
  std::vector<char> block(static_cast<std::size_t>(std::min(n, PointsPerWrite)) * record);
  for (vtkIdType first = 0; ok && first < n; first += PointsPerWrite)
  {
    const vtkIdType last = std::min(n, first + PointsPerWrite);
    vtkSMPTools::For(first, last, [&](vtkIdType begin, vtkIdType end) {
      for (vtkIdType i = begin; i < end; ++i)
      {
        encode(i, block.data() + static_cast<std::size_t>(i - first) * record);
      }
    });
    const std::size_t bytes = static_cast<std::size_t>(last - first) * record;
    ok = std::fwrite(block.data(), 1, bytes, file.get()) == bytes;
  }
  return CloseWrittenFile(file.release(), ok, why);
}
} // namespace orvane
