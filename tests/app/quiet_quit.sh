#!/bin/bash
# The application started against tessiv-test-server, whose first
# configuration source answers 404, and quit by SIGTERM once its workspace is
# up: nothing on stderr says a reply failed twice or that TLS was gone by the
# time the connections closed. The application trusts only the system's
# authorities, so its downloads fail at the handshake; their connections are
# still open when it quits.
# Usage: quiet_quit.sh <application directory> <tessiv-test-server>
set -u
appdir=$1 server=$2
scratch=$(mktemp -d)
TESSIV_FAKE_PID= TESSIV_FAKE_DIR=
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$TESSIV_FAKE_PID" ] && kill "$TESSIV_FAKE_PID" 2>/dev/null
  [ -n "$TESSIV_FAKE_DIR" ] && rm -rf "$TESSIV_FAKE_DIR"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr"; cat "$scratch/err.log" 2>/dev/null; exit 1; }

cd "$scratch" || exit 1
eval "$("$server" --daemon --print-env)" || fail "the test server did not start"
case "$TESSIV_FAKE_SOURCES" in *missing*) ;; *) fail "no source that answers 404: $TESSIV_FAKE_SOURCES" ;; esac
# A copy of the application directory whose brand file names the server's sources.
cp -al "$appdir" app 2>/dev/null || { rm -rf app; cp -a "$appdir" app; } || fail "cannot copy $appdir"
rm -f app/share/tessiv/config.json
printf '{"displayName":"Tessiv","ossURLs":[%s]}\n' \
  "$(printf '"%s",' $TESSIV_FAKE_SOURCES | sed 's/,$//')" > app/share/tessiv/config.json
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

app/bin/Tessiv >"$scratch/out.log" 2>"$scratch/err.log" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "Workspace ready" "$scratch/err.log" && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended before its workspace was ready"
  sleep 0.1
done
grep -q "Workspace ready" "$scratch/err.log" || fail "the workspace was not ready"
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "Preparing to quit" "$scratch/err.log" || fail "the application did not take the quit path"
if grep -E "QNetworkReplyImplPrivate|No TLS backend" "$scratch/err.log"; then fail "a network warning was printed"; fi
echo "ok"
