#!/bin/sh
# Installs what building needs when it is missing, builds vexa and vexa-bmi2
# (Release) into build/, then runs vexa with the given arguments (its version
# line by default).  ./test.sh builds and runs the tests.
set -e
cd "$(dirname "$0")"
scripts/install-deps build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF >/dev/null
cmake --build build --target vexa vexa-bmi2
[ $# -gt 0 ] || set -- -V
exec build/vexa "$@"
