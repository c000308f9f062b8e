#!/usr/bin/env bash
# Sets the machine up, builds the firmware for the board and for the host, and
# runs the demo on the simulated board: a screenshot, a pin trace and a summary in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake --preset arm >/dev/null
cmake --build --preset arm
cmake --preset host-release >/dev/null
cmake --build --preset host-release

mkdir -p out
build/host-release/tools/boardsim/boardsim --run-for 2000 --screenshot out/start_screen.png --vcd out/pins.vcd "$@"
