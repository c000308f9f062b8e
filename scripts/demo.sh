#!/usr/bin/env bash
# Sets the machine up, builds the firmware for the board and for the host, and
# runs the demo on the simulated board with its default scenario
# (tools/boardsim/demo.scenario): the start screen at 1000 ms, the button held
# from 1500 to 2500 ms, the picture at 2000 ms, 3000 ms in all. Writes
# out/start_screen.png, out/picture.png, out/pins.vcd and out/summary.json and
# prints the summary. Extra arguments go to boardsim run (see boardsim run --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake --preset arm >/dev/null
cmake --build --preset arm
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target boardsim

mkdir -p out  # boardsim writes into existing folders only
exec build/host-release/tools/boardsim/boardsim run --scenario tools/boardsim/demo.scenario \
  --vcd out/pins.vcd --json out/summary.json "$@"
