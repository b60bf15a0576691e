#!/usr/bin/env bash
# release_preset_test.sh SOURCE_DIR
# The windows-release preset refuses the test key of tests/keys outright; with another key it
# configures without the test key's warning, and the updater's version resource says nothing of
# a test key. The windows preset, which uses the test key, warns and marks the updater.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$source_dir"

test_key=$(head -n1 tests/keys/test_package_signing.pub)
# Another key of the same form: the configure step checks the form, the updater the curve point.
other_key=${test_key:0:40}$([ "${test_key:40:1}" = A ] && echo B || echo A)${test_key:41}

configure() { # PRESET BINARY_DIR KEY
  timeout 300 cmake --preset "$1" -B "$2" -DZURA_PACKAGE_PUBLIC_KEY="$3" >"$2.log" 2>&1
}
description() { grep -o '"FileDescription", "[^"]*"' "$1/app/zura_updater.windows.rc"; }

configure windows-release "$work/release-test-key" "$test_key" && fail "the release preset accepted the test key"
grep -q "TEST key of tests/keys" "$work/release-test-key.log" || { cat "$work/release-test-key.log"; fail "no reason given"; }

configure windows-release "$work/release" "$other_key" || { cat "$work/release.log"; fail "the release preset refused another key"; }
grep -q "NEVER SHIP" "$work/release.log" && fail "the release build warns about a test key it does not use"
description "$work/release" | grep -qi "test key" && fail "the release updater says test key: $(description "$work/release")"

configure windows "$work/windows" "$test_key" || { cat "$work/windows.log"; fail "the windows preset refused the test key"; }
grep -q "NEVER SHIP THIS BUILD" "$work/windows.log" || fail "no warning about the test key"
description "$work/windows" | grep -q "test key" || fail "the test build's updater does not say test key"
echo "passed: release preset"
