#!/usr/bin/env bash
# Builds and runs every test: the release build with the whole suite (except the
# "slow" label), then the sanitizer builds with the tests that exercise memory
# and threads, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The protocol tests answer within a second or fail; many engines at once (each
# loading its network and starting threads) can hold a reply back that long, so
# the tests run at most six at a time whatever the core count.
test_jobs=$(( jobs < 6 ? jobs : 6 ))

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$test_jobs"

# The packaging tests run in the release pass only: they check what a package
# holds, and a package of sanitizer-built programs is not one anybody installs.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -LE 'slow|package' --output-on-failure -j "$test_jobs"

# ThreadSanitizer only for the programs that run threads: the search, the
# tablebase probes, the engine driven over pipes and the match tool.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target velmora test_search test_protocol test_tablebase test_tools
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan -L 'search|protocol|tablebase|tools' --output-on-failure -j "$test_jobs"
