#!/usr/bin/env bash
# Installs what is missing, builds with tests (warnings are errors) and runs
# them: the whole suite in Release, then under AddressSanitizer and
# UndefinedBehaviorSanitizer the image library's tests and the application's
# parsers and services (scripts, legacy scripts, XMP, placeholders, settings,
# start-up, actions, delivery).
# The engine's conversions (the whole-program batch tests among them), the
# application's image I/O and the widget tests, slow there and built on the
# library's and the parsers' already checked code, run only in Release. Last,
# a short fuzz budget in a clang build of the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Each test program runs as a few processes, each with its share of the cases,
# rather than one process per case.
shards=4

# Names each skipped test of the last ctest run in a build tree with the reason it gave.
skip_reasons() {
  awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /^\[ RUN      \] /{name=$4}
       /: Skipped$/{getline r; printf "skipped: %s: %s\n", name, r}' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=ON \
  -DBRIMSEL_TEST_SHARDS="$shards" -DBRIMSEL_WERROR=ON
(cd "$root/build/release" && ctest --output-on-failure --parallel "$jobs" --timeout 900)
skip_reasons "$root/build/release"

"$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMSEL_TESTS=ON \
  -DBRIMSEL_SANITIZE=ON -DBRIMSEL_TEST_SHARDS="$shards" -DBRIMSEL_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
(cd "$root/build/asan" && ctest --output-on-failure --parallel "$jobs" --timeout 1800 -LE '^(engine|app-io)$')
skip_reasons "$root/build/asan"

# The fuzz budget: every family of readers and of writers and each text
# target (presets, plain-text scripts, XMP packets, templates), a few seconds
# each from its seeds and tests/crashers. A finding fails the run; it stays
# under build/fuzz/fuzz-families for a look, and goes to tests/crashers once
# its cause is mended.
fuzz_targets="fuzz_load fuzz_limits fuzz_roundtrip fuzz_preset fuzz_legacy_script fuzz_xmp fuzz_template"
CC=clang CXX=clang++ BRIMSEL_TARGETS="$fuzz_targets" "$root/scripts/build.sh" "$root/build/fuzz" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMSEL_TESTS=ON -DBRIMSEL_FUZZ=ON -DBRIMSEL_WERROR=ON
"$root/scripts/fuzz-families.sh" -b "$root/build/fuzz" -s 5 -j "$jobs" -t "$fuzz_targets"
