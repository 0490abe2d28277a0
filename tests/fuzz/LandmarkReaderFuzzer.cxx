// libFuzzer target for CLandmarkCollection: the input is the ".pp" file.
#include "FormatFuzzing.h"

#include <CLandmarkCollection.h>

#include <vtkObject.h>

#include <iostream>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = [] {
    std::cerr.setstate(std::ios::badbit); // the "problem parsing" lines
    vtkObject::GlobalWarningDisplayOff();
    return true;
  }();
  (void)quiet;
  const std::string path = orvane_fuzz::WriteInput("input.pp", data, size);
  CLandmarkCollection landmarks;
  landmarks.ReadLandmarkFile(path);
  vtkSmartPointer<vtkPolyData> cloud = landmarks.GetLandmarksAsPolyData();
  if (cloud &&
    cloud->GetNumberOfPoints() != static_cast<vtkIdType>(landmarks.GetLandmarks().size()))
  {
    std::abort();
  }
  orvane_fuzz::RequireConsistent(cloud);
  return 0;
}
