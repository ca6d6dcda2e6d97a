#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=OFF
"$root/build/release/app/brimsel" "$@"
