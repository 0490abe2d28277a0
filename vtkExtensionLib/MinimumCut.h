#pragma once
// orvane::MinimumCut - the minimum cut between a source and a sink of a
// small graph with real, non-negative capacities (Dinic's maximum flow).
//
// Nodes are 0 .. nodes-1; AddEdge adds capacity in both directions (an
// undirected edge takes the same capacity both ways). Run finds the maximum
// flow; InSourceSide then tells, per node, whether it stays with the source
// (reachable from it in the residual graph). The result depends only on the
// edges and their order, never on threads.

#include <cstddef>
#include <vector>

namespace orvane
{
class MinimumCut
{
public:
  explicit MinimumCut(int nodes);

  void AddEdge(int from, int to, double capacity, double reverseCapacity);

  /// The value of the maximum flow (and of the minimum cut).
  double Run(int source, int sink);

  /// After Run: whether `node` lies on the source's side of the cut.
  bool InSourceSide(int node) const;

private:
  struct Edge
  {
    int To;
    double Capacity;
  };
  bool Levels(int source, int sink);
  double Push(int node, int sink, double limit);

  std::vector<Edge> Edges;
  std::vector<std::vector<int>> Out;
  std::vector<int> Level;
  std::vector<std::size_t> Next;
  std::vector<bool> SourceSide;
};
} // namespace orvane
