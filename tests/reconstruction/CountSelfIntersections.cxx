// Counts the self-intersecting triangle pairs of surface files, for
// measuring reconstructions by hand:
//   count_self_intersections [--list] FILE...
// prints per file the triangles, the intersecting pairs, how many of them
// share an edge or a corner, and the seconds the search took; with --list
// also every pair, a line each.

#include "SelfIntersections.h"

#include <SurfaceFileIO.h>

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>

int main(int argc, char* argv[])
{
  const bool list = argc > 1 && std::string(argv[1]) == "--list";
  if (argc < (list ? 3 : 2))
  {
    std::cerr << "usage: count_self_intersections [--list] FILE...\n";
    return 2;
  }
  int status = 0;
  for (int a = list ? 2 : 1; a < argc; ++a)
  {
    std::string problem;
    const vtkSmartPointer<vtkPolyData> surface = orvane::ReadPolyDataByExtension(argv[a], &problem);
    if (!surface)
    {
      std::cerr << argv[a] << ": " << problem << "\n";
      status = 1;
      continue;
    }
    const auto begin = std::chrono::steady_clock::now();
    const std::vector<orvane::TrianglePair> pairs = orvane::FindSelfIntersections(surface);
    const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The corners of every polygon, to tell the kinds of pairs apart.
    std::vector<std::set<vtkIdType>> corners;
    auto it = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell())
    {
      vtkIdType n;
      const vtkIdType* ids;
      it->GetCurrentCell(n, ids);
      corners.emplace_back(ids, ids + n);
    }
    int byEdge = 0, byCorner = 0;
    for (const orvane::TrianglePair& p : pairs)
    {
      int common = 0;
      for (const vtkIdType v : corners[p.First])
      {
        common += static_cast<int>(corners[p.Second].count(v));
      }
      byEdge += common == 2 ? 1 : 0;
      byCorner += common == 1 ? 1 : 0;
    }
    std::cout << argv[a] << ": " << surface->GetNumberOfPolys() << " triangles, " << pairs.size()
              << " intersecting pairs (" << byEdge << " folded at an edge, " << byCorner
              << " with a common corner), " << seconds << " s\n";
    for (const orvane::TrianglePair& p : list ? pairs : std::vector<orvane::TrianglePair>())
    {
      std::cout << p.First << " " << p.Second << "\n";
    }
  }
  return status;
}
