#!/bin/bash
# tessiv-devtool remote-config against tessiv-test-server, whose first source
# answers 404, run again and again: every run reads the second source, and
# nothing on stderr says a reply failed twice. The race between the 404's own
# failure and a stop lost it in about half of the runs.
# Usage: quiet_remote_config.sh <tessiv-devtool> <tessiv-test-server> [runs]
set -u
devtool=$(realpath "$1") server=$(realpath "$2") runs=${3:-20}
scratch=$(mktemp -d)
TESSIV_FAKE_PID= TESSIV_FAKE_DIR=
cleanup() {
  [ -n "$TESSIV_FAKE_PID" ] && kill "$TESSIV_FAKE_PID" 2>/dev/null
  [ -n "$TESSIV_FAKE_DIR" ] && rm -rf "$TESSIV_FAKE_DIR"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr"; cat "$scratch/err.log" 2>/dev/null; exit 1; }

cd "$scratch" || exit 1
eval "$("$server" --daemon --print-env)" || fail "the test server did not start"
case "$TESSIV_FAKE_SOURCES" in *missing*) ;; *) fail "no source that answers 404: $TESSIV_FAKE_SOURCES" ;; esac
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sources=()
for source in $TESSIV_FAKE_SOURCES; do sources+=(--source "$source"); done

for run in $(seq 1 "$runs"); do
  rm -f snapshot.plist
  "$devtool" remote-config --ca "$TESSIV_FAKE_CA" "${sources[@]}" --snapshot snapshot.plist \
    >"$scratch/out.log" 2>"$scratch/err.log" || fail "run $run: exit status $?"
  grep -q '"domains"' "$scratch/out.log" || fail "run $run: no configuration printed"
  [ -s snapshot.plist ] || fail "run $run: no snapshot written"
  if grep -E "QNetworkReply|QObject|QSocketNotifier|No TLS backend" "$scratch/err.log"; then
    fail "run $run: a Qt warning was printed"
  fi
done
echo "ok: $runs runs"
