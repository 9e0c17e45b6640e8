#!/bin/bash
# tessiv-devtool remote-config against tessiv-test-server, whose first source
# answers 404, run again and again: every run reads the second source, and
# nothing on stderr says a reply failed twice. The race between the 404's own
# failure and a stop lost it in some of the runs.
# Usage: quiet_remote_config.sh <tessiv-devtool> <tessiv-test-server> [runs]
set -u
devtool=$(realpath "$1") server=$(realpath "$2") runs=${3:-20}
. "$(dirname "$0")/../support/test_server_404.sh"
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
