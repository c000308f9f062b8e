#!/usr/bin/env bash
# Sets the machine up, builds the ARM image, the simulator's release build and
# the host build (sanitizers on), and runs every test, the checks of the ARM
# image among them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake --preset arm >/dev/null
cmake --build --preset arm

# The simulator as scripts/demo.sh builds it (GCC, optimised), whose warnings differ from clang's.
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target boardsim

cmake --preset host -DZR_ARM_ELF="$PWD/build/arm/demo_firmware.elf" >/dev/null
cmake --build --preset host
# Twice as many tests as cores: many of them wait on a child process, a debugger or a display.
ctest --preset host -j"$((2 * $(nproc)))"
