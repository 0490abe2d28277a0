#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from orvane.svg (needs
# rsvg-convert from librsvg2-bin). The PNGs are kept in the repository so
# that building does not need the renderer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "icons/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" orvane.svg -o "icons/${size}x${size}/orvane.png"
done
