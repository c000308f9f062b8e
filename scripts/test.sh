#!/usr/bin/env bash
# Sets the machine up, builds the ARM image and the host build (sanitizers on)
# and runs every test, the checks of the ARM image among them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake --preset arm >/dev/null
cmake --build --preset arm

cmake --preset host -DZR_ARM_ELF="$PWD/build/arm/demo_firmware.elf" >/dev/null
cmake --build --preset host
ctest --preset host -j"$(nproc)"
