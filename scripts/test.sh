#!/usr/bin/env bash
# Builds Quorin with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then the threaded suites under ThreadSanitizer. Installs missing
# packages first (see scripts/deps.sh). Set QUORIN_SANITIZE=OFF for a plain
# build, QUORIN_TSAN=OFF to skip the ThreadSanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
sanitize=${QUORIN_SANITIZE:-ON}
build=build-test
# Each stage says how long it took.
started=$SECONDS
stage() { echo "== $1 done in $((SECONDS - started)) s"; started=$SECONDS; }
# The sanitizer trees are built with light optimisation and line tables
# only: they compile three to four times faster than -O2 -g, the sanitizers
# check the same, and reports still name files and lines.
test_flags="-Og -g1 -DNDEBUG"
# The browser test's driver (playwright-core, which uses Debian's chromium and
# never downloads a browser of its own).
if [[ ! -d tests/e2e/node_modules/playwright-core ]]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$test_flags" \
  -DQUORIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"
stage "build ($build)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A short fuzzing run of what parses outside input (clang's libFuzzer):
# requests, the administration's input, site archives;
# from the committed seed corpus; new inputs go to a scratch folder.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DQUORIN_FUZZ=ON -DQUORIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_request fuzz_admin_input fuzz_archive >/dev/null
fuzz() {  # target seconds corpus
  local scratch
  scratch=$(mktemp -d)
  if ! "build-fuzz/bin/$1" -max_total_time="$2" -rss_limit_mb=2048 "$scratch" "$3" \
       >"$scratch.log" 2>&1; then
    tail -n 60 "$scratch.log"; echo "fuzzing $1 found a failure (input saved in the working folder)"
    exit 1
  fi
  echo "$1: $(grep -o 'Done [0-9]* runs[^$]*' "$scratch.log" | tail -1)"
  rm -rf "$scratch" "$scratch.log"
}
fuzz fuzz_request "${QUORIN_FUZZ_SECONDS:-20}" tests/fuzz/corpus
fuzz fuzz_admin_input "${QUORIN_FUZZ_SECONDS:-20}" tests/fuzz/admin-corpus
fuzz fuzz_archive "${QUORIN_FUZZ_SECONDS:-20}" tests/fuzz/archive-corpus
stage "fuzzing"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
stage "tests"

# The site's suites again with the vote database on PostgreSQL: a scratch
# server from Debian's packages (scripts/pg-cluster.sh), each test in a fresh
# schema of its own; and the tests of two servers on one database.
pg_base=/dev/shm
[[ -d $pg_base ]] || pg_base=/tmp
pg_dir=$(mktemp -d "$pg_base/quorin-pg.XXXXXX")
trap 'scripts/pg-cluster.sh stop "$pg_dir" 2>/dev/null || true; rm -rf "$pg_dir"' EXIT
pg_url=$(scripts/pg-cluster.sh start "$pg_dir")
pg_suites="BallotBatchTest|PollReaderTest|UserAccountsTest|PollEditorTest|AccountTest|AttackTest|FileLookupTest"
pg_suites+="|GuestVoteTest|HostileClientTest|HttpServerVoteTest|MobilePagesTest|PollListPageTest"
pg_suites+="|PollPageTest|PostVoteTest|StatementSetTest|StatsPageTest|WebServiceTest|SeveralServersTest"
pg_suites+="|MigrateCommandTest|WorkGateTest|VoidedVotesTest|BallotLedgerTest|LogAuditTest|LogPagesTest"
pg_suites+="|LivePagesTest"
# A suite listed here that no longer exists would silently not run.
listed=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
for suite in ${pg_suites//|/ }; do
  grep -q "^$suite\." <<<"$listed" || { echo "no test of suite $suite (listed for PostgreSQL)"; exit 1; }
done
QUORIN_TEST_DATABASE_URL=$pg_url ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  -R "^($pg_suites)\."
stage "tests on PostgreSQL"

# Fail-over: a two-node Patroni cluster with synchronous replication behind
# HAProxy (scripts/pg-patroni.sh), whose primary the test kills.
ha_dir=$(mktemp -d "$pg_base/quorin-ha.XXXXXX")
trap 'scripts/pg-cluster.sh stop "$pg_dir" 2>/dev/null || true; scripts/pg-patroni.sh stop "$ha_dir" || true; rm -rf "$pg_dir" "$ha_dir"' EXIT
ha_url=$(scripts/pg-patroni.sh start "$ha_dir")
ha_log=$ha_dir.log
if ! QUORIN_TEST_DATABASE_URL=$ha_url QUORIN_TEST_FAILOVER_DIR=$ha_dir \
  ctest --test-dir "$build" --output-on-failure -V -R "^FailoverTest\." >"$ha_log" 2>&1; then
  cat "$ha_log"; exit 1
fi
grep -o "fail-over: .*" "$ha_log"; rm -f "$ha_log"
scripts/pg-patroni.sh stop "$ha_dir"
stage "fail-over test (Patroni)"

# The threaded suites (the host's network and handler threads, the vote
# writer, the program's start and stop, the administration) again under
# ThreadSanitizer, in a tree of their own: the binaries labelled "threaded",
# each of which must have tests. The console is left out: Qt is not built
# for it.
tsan_targets="http_tests site_tests program_tests admin_tests"
for target in $tsan_targets; do
  grep -q "^$target\$" < <(ctest --test-dir "$build" -N -L threaded -V 2>/dev/null |
    sed -n 's|^.*Test command: .*/bin/\([a-z_]*\) .*|\1|p' | sort -u) ||
    { echo "no threaded test runs from $target (listed for ThreadSanitizer)"; exit 1; }
done
if [[ "${QUORIN_TSAN:-ON}" == ON ]]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$test_flags" -DQUORIN_TSAN=ON \
    -DQUORIN_CONSOLE=OFF -DQUORIN_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$(nproc)" --target $tsan_targets >/dev/null
  stage "build (build-tsan)"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -L threaded --output-on-failure -j "$(nproc)"
  stage "threaded tests under ThreadSanitizer"
fi

# The Debian packages, built and run unpacked (a Release build of its own).
tests/package/package-test.sh
stage "package test"
