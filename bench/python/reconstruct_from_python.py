"""Reads a point file, reconstructs it and writes the surface: the same work
as `orvane-cli reconstruct IN -o OUT`, from Python, to measure the module's
overhead against the command line.

    PYTHONPATH=build/python /usr/bin/time -v \
        python3 bench/python/reconstruct_from_python.py cloud.vtk out-py.vtk
    /usr/bin/time -v build/cli/orvane-cli -q reconstruct cloud.vtk -o out-cli.vtk
"""

import sys

import orvane

cloud = orvane.read(sys.argv[1])[0]
surface = orvane.reconstruct(cloud).by_role["result"][0]
orvane.write(surface, sys.argv[2])
