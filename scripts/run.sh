#!/usr/bin/env bash
# Installs what building and running the locker needs (nothing for the tests),
# builds the unlock stubs for Linux and for Windows and the locker that carries
# them (optimised), and starts the locker.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh run

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quorvel
exec build/release/locker/quorvel
