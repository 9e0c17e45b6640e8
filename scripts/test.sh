#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs
# every test. Extra arguments go to ctest (for example -L ui).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan --parallel "$(nproc)"

# Tests that need a session bus and a Secret Service run inside their own
# dbus session with an unlocked keyring; the rest need no display.
export ASAN_OPTIONS="detect_leaks=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QTWEBENGINE_DISABLE_SANDBOX=1
exec dbus-run-session -- bash -c '
  echo -n "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --preset asan --output-on-failure "$@"
' bash "$@"
