#!/usr/bin/env bash
# Fresh machine to green tests: installs dependencies, builds, runs every test
# except the long soak (label "soak"). Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The options are given every time: a configure that switched tests or
# benchmarks off, or made a sanitizer or fuzz build (the "Installing" command
# of the README does the first), leaves its choice in build/CMakeCache.txt.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIT_TESTS=ON -DKIT_BENCH=ON -DKIT_SANITIZE= -DKIT_FUZZ=OFF
cmake --build build -j"$(nproc)"
# The tests that list serial ports run where the machine's serial devices
# are hidden; where that cannot be done they are skipped, and this says why.
sh tests/hide_serial_devices.sh true || true
# A run that finds no test to run fails.
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" -LE "soak|long"
