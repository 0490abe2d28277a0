"""Open3D's rigid registration as one process, for registration_quality.py.

    open3d_registration.py icp SOURCE TARGET MATRIX_OUT [--distance-fraction F]
    open3d_registration.py ransac SOURCE TARGET MATRIX_OUT [--voxel-fraction F] [--seed S]
    open3d_registration.py multiway VIEW... --matrices-out DIR [--voxel-fraction F] [--seed S]

icp: point-to-plane ICP from the identity (the target's normals, or when
it has none normals from its 30 nearest points; correspondences up to F of
the diagonal, default 0.1; at most 100 iterations). ransac: both clouds
reduced to voxels of F of the diagonal (default 0.02), normals within 2
voxels, FPFH within 5 voxels, RANSAC over feature matches (3 points,
edge-length and distance checks, inliers within 1.5 voxels, 100,000
iterations, confidence 0.999, Open3D's random generator seeded with S),
then point-to-plane ICP of the full clouds within 1 voxel (the target's
normals, or normals within 2 voxels). multiway: ransac for every pair of views, start
poses along the tree of the best-fitting pairs grown from the first view
(its edges trusted), the other pairs as loop closures when their fitness is
at least 0.3, Open3D's global pose-graph optimisation (as in its multiway
tutorial), then the poses of the views in the frame of the first,
written as DIR/<view file stem>.txt. The diagonal is the largest of the
diagonals of the clouds' boxes along their principal axes, each cloud on
its own (it does not change when a cloud is moved).

The matrix maps the source into the target's frame (numpy.savetxt of the
4x4). A line "fitness: F rmse: R" on standard output gives Open3D's fitness
(share of source points with a correspondence) and inlier RMSE of the last
ICP, and the seconds of the registration alone (without start-up and
reading).
"""
import argparse
import os
import sys
import time

import numpy as np
import open3d as o3d

reg = o3d.pipelines.registration


def diagonal(*clouds):
    """The largest diagonal of the clouds' boxes along their principal axes,
    each cloud on its own: a size that does not change when a cloud is
    moved or turned."""
    sizes = []
    for cloud in clouds:
        points = np.asarray(cloud.points)
        centred = points - points.mean(axis=0)
        _, axes = np.linalg.eigh(centred.T @ centred)
        sizes.append(float(np.linalg.norm(np.ptp(centred @ axes, axis=0))))
    return max(sizes)


def with_normals(cloud, radius=None):
    search = (o3d.geometry.KDTreeSearchParamKNN(30) if radius is None
              else o3d.geometry.KDTreeSearchParamHybrid(radius=radius, max_nn=30))
    cloud.estimate_normals(search)
    return cloud


def features(cloud, voxel):
    down = with_normals(cloud.voxel_down_sample(voxel), 2.0 * voxel)
    fpfh = reg.compute_fpfh_feature(down, o3d.geometry.KDTreeSearchParamHybrid(radius=5.0 * voxel, max_nn=100))
    return down, fpfh


def icp(source, target, distance, start=np.eye(4)):
    if not target.has_normals():
        with_normals(target)
    return reg.registration_icp(source, target, distance, start, reg.TransformationEstimationPointToPlane(),
                                reg.ICPConvergenceCriteria(max_iteration=100))


def ransac_icp(source, target, voxel, seed, prepared=None):
    """RANSAC on FPFH matches, then point-to-plane ICP of the full clouds."""
    o3d.utility.random.seed(seed)
    (s_down, s_fpfh), (t_down, t_fpfh) = prepared or (features(source, voxel), features(target, voxel))
    distance = 1.5 * voxel
    coarse = reg.registration_ransac_based_on_feature_matching(
        s_down, t_down, s_fpfh, t_fpfh, True, distance, reg.TransformationEstimationPointToPoint(False), 3,
        [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(distance)],
        reg.RANSACConvergenceCriteria(100000, 0.999))
    if not target.has_normals():
        with_normals(target, 2.0 * voxel)
    return icp(source, target, voxel, coarse.transformation)


def multiway(views, voxel, seed):
    prepared = [features(v, voxel) for v in views]
    for v in views:
        with_normals(v, 2.0 * voxel)
    n = len(views)
    # Edge (i, j): view i moved into the frame of view j (Open3D's
    # convention); a node's pose takes its view into the first's frame.
    pairs = {}
    for i in range(n):
        for j in range(i + 1, n):
            result = ransac_icp(views[i], views[j], voxel, seed, (prepared[i], prepared[j]))
            information = reg.get_information_matrix_from_point_clouds(views[i], views[j], voxel,
                                                                      result.transformation)
            pairs[i, j] = (result.fitness, result.transformation, information)
    # Start poses along the tree of the best-fitting pairs grown from the
    # first view (a wrong pair between neighbours would otherwise carry
    # every later view with it); the tree's edges are trusted, the other
    # pairs are loop closures the optimisation may prune.
    poses = {0: np.eye(4)}
    tree = set()
    while len(poses) < n:
        (i, j) = max((key for key in pairs if (key[0] in poses) != (key[1] in poses)), key=lambda k: pairs[k][0])
        if i in poses:
            poses[j] = poses[i] @ np.linalg.inv(pairs[i, j][1])
        else:
            poses[i] = poses[j] @ pairs[i, j][1]
        tree.add((i, j))
    graph = reg.PoseGraph()
    for k in range(n):
        graph.nodes.append(reg.PoseGraphNode(poses[k]))
    for (i, j), (fitness, transformation, information) in pairs.items():
        if (i, j) in tree or fitness >= 0.3:
            graph.edges.append(reg.PoseGraphEdge(i, j, transformation, information, uncertain=(i, j) not in tree))
    reg.global_optimization(graph, reg.GlobalOptimizationLevenbergMarquardt(),
                            reg.GlobalOptimizationConvergenceCriteria(),
                            reg.GlobalOptimizationOption(max_correspondence_distance=voxel,
                                                         edge_prune_threshold=0.25, reference_node=0))
    first = np.linalg.inv(graph.nodes[0].pose)
    return [first @ node.pose for node in graph.nodes]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=["icp", "ransac", "multiway"])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--distance-fraction", type=float, default=0.1)
    parser.add_argument("--voxel-fraction", type=float, default=0.02)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--matrices-out")
    args = parser.parse_args()
    if args.mode == "multiway":
        views = [o3d.io.read_point_cloud(f) for f in args.files]
        if args.matrices_out is None or len(views) < 2 or any(len(v.points) == 0 for v in views):
            sys.exit("multiway needs two or more non-empty views and --matrices-out")
        start = time.perf_counter()
        poses = multiway(views, args.voxel_fraction * diagonal(*views), args.seed)
        print(f"seconds: {time.perf_counter() - start:.3f}")
        os.makedirs(args.matrices_out, exist_ok=True)
        for path, pose in zip(args.files, poses):
            np.savetxt(os.path.join(args.matrices_out, os.path.splitext(os.path.basename(path))[0] + ".txt"), pose)
        return 0
    if len(args.files) != 3:
        sys.exit(f"{args.mode} takes SOURCE TARGET MATRIX_OUT")
    source, target = (o3d.io.read_point_cloud(f) for f in args.files[:2])
    if len(source.points) == 0 or len(target.points) == 0:
        sys.exit("empty input")
    size = diagonal(source, target)
    start = time.perf_counter()
    if args.mode == "icp":
        result = icp(source, target, args.distance_fraction * size)
    else:
        result = ransac_icp(source, target, args.voxel_fraction * size, args.seed)
    np.savetxt(args.files[2], result.transformation)
    print(f"fitness: {result.fitness:.6f} rmse: {result.inlier_rmse:.6g} seconds: {time.perf_counter() - start:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
