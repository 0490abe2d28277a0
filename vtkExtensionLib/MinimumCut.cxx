/*
 * Computes a maximum flow in phases and reads the minimum cut off the capacities left over.
 * AddEdge stores each edge beside its reverse, and Run alternates Levels, which ranks nodes by
 * their distance from the source, with repeated Push calls along those ranks until the sink is out
 * of reach. Level and Next are shared working state that is valid for one phase. Run spends the
 * capacities in place, and InSourceSide reads what its last search reached.
 */
#include "MinimumCut.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace orvane
{
namespace
{
// Residual capacities below this share of the largest capacity count as
// spent, so that rounding cannot keep a path open for ever.
constexpr double Spent = 1e-12;
}

MinimumCut::MinimumCut(int nodes)
  : Out(static_cast<size_t>(std::max(nodes, 0)))
{
}

void MinimumCut::AddEdge(int from, int to, double capacity, double reverseCapacity)
{
  // The negated comparisons also reject NaN, and a self-loop can never cross a cut.
  if (from == to || !(capacity >= 0) || !(reverseCapacity >= 0))
  {
    return;
  }
  this->Out[static_cast<size_t>(from)].push_back(static_cast<int>(this->Edges.size()));
  this->Edges.push_back(Edge{ to, capacity });
  this->Out[static_cast<size_t>(to)].push_back(static_cast<int>(this->Edges.size()));
  this->Edges.push_back(Edge{ from, reverseCapacity });
}

// The search does not stop at the sink, so Level ends up marking every node reachable through
// remaining capacity.
bool MinimumCut::Levels(int source, int sink)
{
  this->Level.assign(this->Out.size(), -1);
  this->Level[static_cast<size_t>(source)] = 0;
  std::deque<int> queue{ source };
  while (!queue.empty())
  {
    const int node = queue.front();
    queue.pop_front();
    for (const int e : this->Out[static_cast<size_t>(node)])
    {
      const Edge& edge = this->Edges[static_cast<size_t>(e)];
      if (edge.Capacity > 0 && this->Level[static_cast<size_t>(edge.To)] < 0)
      {
        this->Level[static_cast<size_t>(edge.To)] = this->Level[static_cast<size_t>(node)] + 1;
        queue.push_back(edge.To);
      }
    }
  }
  return this->Level[static_cast<size_t>(sink)] >= 0;
}

double MinimumCut::Push(int node, int sink, double limit)
{
  if (node == sink)
  {
    return limit;
  }
  const std::vector<int>& out = this->Out[static_cast<size_t>(node)];
  // The reference keeps the position between pushes of a phase, so dead ends are not tried again;
  // after a success it stays put, as the edge may have capacity left.
  for (size_t& k = this->Next[static_cast<size_t>(node)]; k < out.size(); ++k)
  {
    Edge& edge = this->Edges[static_cast<size_t>(out[k])];
    if (edge.Capacity <= 0 ||
      this->Level[static_cast<size_t>(edge.To)] != this->Level[static_cast<size_t>(node)] + 1)
    {
      continue;
    }
    const double pushed = this->Push(edge.To, sink, std::min(limit, edge.Capacity));
    if (pushed > 0)
    {
      edge.Capacity -= pushed;
      // Pairs start at even indices, so flipping the lowest bit finds the partner: 6 and 7 belong
      // together.
      this->Edges[static_cast<size_t>(out[k] ^ 1)].Capacity += pushed;
      return pushed;
    }
  }
  return 0;
}

double MinimumCut::Run(int source, int sink)
{
  double largest = 0;
  for (const Edge& edge : this->Edges)
  {
    largest = std::max(largest, edge.Capacity);
  }
  // A largest capacity of 5 makes this 5e-12.
  const double spent = Spent * largest;
  double flow = 0;
  if (source != sink)
  {
    while (this->Levels(source, sink))
    {
      this->Next.assign(this->Out.size(), 0);
      for (;;)
      {
        const double pushed = this->Push(source, sink, std::numeric_limits<double>::infinity());
        if (pushed <= 0)
        {
          break;
        }
        flow += pushed;
      }
      for (Edge& edge : this->Edges)
      {
        if (edge.Capacity < spent)
        {
          edge.Capacity = 0;
        }
      }
    }
  }
  this->SourceSide.assign(this->Out.size(), false);
  // Called only to refill Level from the source; the result is of no interest.
  this->Levels(source, source);
  for (size_t node = 0; node < this->Out.size(); ++node)
  {
    this->SourceSide[node] = this->Level[node] >= 0;
  }
  return flow;
}

bool MinimumCut::InSourceSide(int node) const
{
  return node >= 0 && static_cast<size_t>(node) < this->SourceSide.size() &&
    this->SourceSide[static_cast<size_t>(node)];
}
} // namespace orvane
