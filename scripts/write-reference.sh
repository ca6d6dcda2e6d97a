#!/usr/bin/env bash
# Rewrites the reference of actions, format elements, output format names and
# placeholders in docs/reference.md from the program's own tables. Usage:
# write-reference.sh [BUILD_DIR]  (a tree configured with -DBRIMSEL_TESTS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/release}
cmake --build "$dir" --target test_app_panels
BRIMSEL_WRITE_REFERENCE=1 QT_QPA_PLATFORM=offscreen \
  "$dir/tests/app/ui/panels/test_app_panels" --gtest_filter='ReferenceDoc.*'
