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
. "$(dirname "$0")/../support/test_server_404.sh"

# A copy of the application directory whose brand file names the server's sources.
cp -al "$appdir" app 2>/dev/null || { rm -rf app; cp -a "$appdir" app; } || fail "cannot copy $appdir"
rm -f app/share/tessiv/config.json
printf '{"displayName":"Tessiv","ossURLs":[%s]}\n' \
  "$(printf '"%s",' $TESSIV_FAKE_SOURCES | sed 's/,$//')" > app/share/tessiv/config.json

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
