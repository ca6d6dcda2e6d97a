#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh BUILD_DIR [cmake options...]
# BRIMSEL_TARGETS, when set, names the only targets to build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=${BRIMSEL_JOBS:-$(nproc)}
launcher=()
# ccache, where present, makes rebuilds of unchanged sources cheap.
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
targets=()
[ -n "${BRIMSEL_TARGETS:-}" ] && read -r -a targets <<<"$BRIMSEL_TARGETS"
cmake --build "$dir" --parallel "$jobs" ${targets[@]:+--target "${targets[@]}"}
