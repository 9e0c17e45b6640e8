#!/usr/bin/env bash
# The whole update road through the installed client, as an ordinary user:
# a 1.0.0 installation whose brand source is the test server, signed in,
# connects through the stand-in core (the proxy written in process to
# kioslaverc), finds 1.1.0 on the test server, downloads and installs it from
# the update sheet, and hands over to the installer child, which swaps the
# directories and starts the new client. Driven on a virtual display with
# xdotool.
#
# The machine is arranged in private mount, network and process namespaces,
# so nothing outside the test changes and nothing it starts outlives it: the
# test server's CA among the system's trusted ones, the connectivity-check
# hosts on loopback, and a syslog socket whose lines the test reads. That
# needs root; the client itself runs as nobody.
# TESSIV_E2E_SHOTS names a folder for pictures of the window and the sheet;
# TESSIV_E2E_KEEP keeps the work folder.
#   update_install_e2e.sh BUILD_DIR DEVTOOL TEST_SERVER
set -euo pipefail
build=$(realpath "$1")
devtool=$(realpath "$2")
server=$(realpath "$3")
here=$(dirname "$(realpath "$0")")

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ "${4:-}" != --inside ]]; then
    [[ $(id -u) -eq 0 ]] || skip "needs root for its namespaces and its ordinary user"
    for tool in unshare ip setpriv xvfb-run xdotool dbus-run-session gnome-keyring-daemon python3 openssl; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    work=$(mktemp -d)
    chmod 0755 "$work"
    trap '[[ -n "${TESSIV_E2E_KEEP:-}" ]] && echo "kept $work" || rm -rf "$work"' EXIT
    # When the script inside ends, so does everything in its process namespace.
    status=0
    unshare --mount --net --pid --fork --mount-proc --propagation private -- \
        bash "$0" "$build" "$devtool" "$server" --inside "$work" || status=$?
    exit "$status"
fi

# --- Inside the namespaces, as root: a loopback of our own, so the
# endpoints below take their ports without meeting anything of the machine's.
work=$5
ip link set lo up || fail "no loopback in the network namespace"

# A /dev of our own: the usual devices, and a syslog socket.
mkdir -p "$work/dev"
mount -t tmpfs -o mode=0755 tessiv-dev "$work/dev"
for node in null zero full random urandom tty ptmx; do
    [[ -e /dev/$node ]] || continue
    touch "$work/dev/$node"
    mount --bind "/dev/$node" "$work/dev/$node"
done
mkdir "$work/dev/pts" "$work/dev/shm"
mount --rbind /dev/pts "$work/dev/pts"
mount --rbind /dev/shm "$work/dev/shm"
ln -s /proc/self/fd "$work/dev/fd"
ln -s /proc/self/fd/0 "$work/dev/stdin"
ln -s /proc/self/fd/1 "$work/dev/stdout"
ln -s /proc/self/fd/2 "$work/dev/stderr"
mount --rbind "$work/dev" /dev

syslog=$work/syslog.txt
: > "$syslog"
python3 - "$syslog" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536).rstrip(b"\0\n") + b"\n")
PY

# The node: any TCP listener will do, as every stand-in node forwards directly.
python3 - "$work/node-port" <<'PY' &
import http.server, os, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1] + ".tmp", "w").write(str(s.server_port)); os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.serve_forever()
PY
# Each helper names itself ready; a loaded machine may take a while to start them.
for _ in $(seq 1200); do [[ -S /dev/log && -s "$work/node-port" ]] && break; sleep 0.1; done
[[ -S /dev/log ]] || fail "no syslog socket"
node_port=$(cat "$work/node-port")

# The test server: the default fixture plus a profile with that node; it
# announces 1.1.0, whose package is made below.
package=$work/Tessiv-1.1.0.tsvpkg
download="https://127.0.0.1:{{PORT}}/download/$(basename "$package")"
profile="proxies:\\n  - {name: \\\"Tokyo 1\\\", type: ss, server: 127.0.0.1, port: $node_port, cipher: aes-128-gcm, password: x}\\n"
cat > "$work/script.json" <<JSON
{"rules":[
 {"path":"passport/auth/login","method":"POST","data":{"auth_data":"fixture-token-1"}},
 {"path":"user/info","method":"GET","data":{"email":"a@example.test"}},
 {"path":"config","method":"GET","data":{"versions":{"macos":{"version":"1.1.0","url":"$download"}}}},
 {"path":"user/server/fetch","method":"GET","data":[{"type":"ss","id":1,"name":"Tokyo 1","tags":["fast"],"is_online":1}]},
 {"path":"user/getSubscribe","method":"GET","data":{"plan_id":1,"plan":{"id":1,"name":"Standard","renew":1,"show":1},
  "expired_at":4102444800,"u":0,"d":0,"transfer_enable":10737418240,"token":"ticket-1"}},
 {"path":"client/app/getConfig","method":"GET","data":"$profile"}
]}
JSON
mkdir -p "$work/server-tmp"
eval "$(TMPDIR=$work/server-tmp "$server" --daemon --print-env --script "$work/script.json" --release "1.1.0=$package")"
sources=${TESSIV_FAKE_SOURCES}
ca=$work/ca.pem
cp "$TESSIV_FAKE_CA" "$ca"
chmod 0644 "$ca"

# The connectivity checks of this build reach a 204 endpoint on loopback,
# with a certificate from the same CA; the CA is the only trusted one.
checks=$(sed -n 's/^TESSIV_CONNECTIVITY_CHECK_URLS:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n "$checks" ]] || fail "no connectivity checks in $build/CMakeCache.txt"
read -r check_port check_hosts < <(python3 - "$checks" <<'PY'
import sys, urllib.parse
urls = [urllib.parse.urlsplit(u) for u in sys.argv[1].split(";") if u]
ports = {u.port or (443 if u.scheme == "https" else 80) for u in urls}
assert len(ports) == 1 and all(u.scheme == "https" for u in urls), "checks must share one https port"
print(ports.pop(), " ".join(sorted({u.hostname for u in urls})))
PY
)
san=$(for h in $check_hosts; do printf 'DNS:%s,' "$h"; done)
( cd "$work" &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout check.key -out check.csr \
      -subj "/CN=connectivity" 2>/dev/null &&
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "${san%,}" > check.ext &&
  openssl x509 -req -in check.csr -CA "$TESSIV_FAKE_DIR/ca.pem" -CAkey "$TESSIV_FAKE_DIR/ca.key" -CAcreateserial \
      -out check.pem -days 2 -extfile check.ext 2>/dev/null ) || fail "cannot make the check certificate"
cp /etc/hosts "$work/hosts"
echo "127.0.0.1 $check_hosts" >> "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
mkdir -p "$work/certs"
cp "$ca" "$work/certs/tessiv-test-ca.pem"
openssl rehash "$work/certs" >/dev/null 2>&1 || fail "cannot index the CA"
mount --bind "$work/certs" /etc/ssl/certs
python3 - "$check_port" "$work/check.pem" "$work/check.key" "$work/check-ready" <<'PY' &
import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
s.socket = context.wrap_socket(s.socket, server_side=True)
open(sys.argv[4], "w").write("ok")
s.serve_forever()
PY
for _ in $(seq 1200); do [[ -s "$work/check-ready" ]] && break; sleep 0.1; done
[[ -s "$work/check-ready" ]] || fail "the connectivity endpoint did not start"

# The 1.0.0 installation: the test server as its brand source, the proxy
# changed in process (no helper service); signed again with the build's key.
D=$work/user
cmake -DCMAKE_INSTALL_PREFIX="$D/tessiv" -DTESSIV_XDG_DATA_DIR="$work/xdg" -P "$build/cmake_install.cmake" >/dev/null
python3 - "$D/tessiv" "$sources" <<'PY'
import json, re, sys
root, sources = sys.argv[1], sys.argv[2].split()
path = root + "/share/tessiv/config.json"
brand = json.load(open(path))
brand["ossURLs"] = sources
json.dump(brand, open(path, "w"), indent=2)
path = root + "/Info.plist"
text = open(path).read()
text, n = re.subn(r"(<key>TessivProxyService</key>\s*<string>)[^<]*(</string>)", r"\1\2", text)
assert n == 1, "no TessivProxyService"
open(path, "w").write(text)
PY
# Its programs without their debug information, each signed again as the
# build signed it: the 1.1.0 package made from it then keeps to the size of
# the code, not of a sanitizer build's debug sections (hundreds of MiB).
codesign=$build/tools/codesign/tessiv-codesign
key=$(sed -n 's/^TESSIV_CODESIGN_KEY:FILEPATH=//p' "$build/CMakeCache.txt")
key=${key:-$build/codesign/development-key.pem}
[[ -x "$codesign" && -s "$key" ]] || fail "no tessiv-codesign or signing key in $build"
for program in "$D"/tessiv/bin/* "$D"/tessiv/libexec/*; do
    [[ -f "$program" && "$(head -c4 "$program" | od -An -tx1 | tr -d ' \n')" == 7f454c46 ]] || continue
    strip --strip-debug "$program" || fail "cannot strip $program"
    [[ -f "$program.sig" ]] || continue
    read -r identifier version < <(python3 -c 'import json, sys
d = json.load(open(sys.argv[1])); print(d["identifier"], d["version"])' "$program.sig")
    "$codesign" sign --key "$key" --identifier "$identifier" --version "$version" "$program" >/dev/null ||
        fail "cannot sign $program again"
done
rm -rf "$D/tessiv/CodeSignature"
"$devtool" package sign "$D/tessiv" >/dev/null
grep -q '<string>1\.0\.0</string>' "$D/tessiv/Info.plist" || fail "the installation is not 1.0.0"
# The 1.1.0 release made from it.
mkdir -p "$work/release"
cp -a "$D/tessiv" "$work/release/tessiv"
rm -rf "$work/release/tessiv/CodeSignature"
sed -i 's#<string>1\.0\.0</string>#<string>1.1.0</string>#g' "$work/release/tessiv/Info.plist"
"$devtool" package sign "$work/release/tessiv" >/dev/null
"$devtool" package build "$work/release/tessiv" -o "$package" >/dev/null
rm -rf "$work/release"

# The user's folders and what it runs.
cp "$devtool" "$work/tessiv-devtool"
cp "$here/update_install_drive.sh" "$work/drive.sh"
cp "$here/../support/xwd_to_png.py" "$work/"
mkdir -p "$work/home" "$work/tmp" "$work/run" "$work/fb" "$work/shots"
chmod 0700 "$work/run"
chown -R 65534:65534 "$D" "$work/home" "$work/tmp" "$work/run" "$work/fb" "$work/shots"
: > "$work/client.log"
chown 65534:65534 "$work/client.log"
export_asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:strict_string_checks=0}
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" USER=nobody LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
    XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$work/run" XDG_CURRENT_DESKTOP=KDE \
    TEV_CONFIG_MASTER_KEY="$TEV_CONFIG_MASTER_KEY" QT_QPA_PLATFORM=xcb \
    SHOTS="$work/shots" FRAMEBUFFER="$work/fb/Xvfb_screen0" \
    ${export_asan:+ASAN_OPTIONS="$export_asan"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    ${QTWEBENGINE_DISABLE_SANDBOX:+QTWEBENGINE_DISABLE_SANDBOX=1} \
    xvfb-run -a -s "-screen 0 1600x1200x24 -fbdir $work/fb" dbus-run-session -- \
    bash "$work/drive.sh" "$D/tessiv" "$work/tessiv-devtool" "$ca" "$sources" "$work/client.log" "$syslog" \
    || status=$?
echo "--- client log (last lines)"
tail -n 40 "$work/client.log"
echo "--- syslog"
cat "$syslog"
if [[ $status -ne 0 ]]; then
    echo "--- test server (last requests)"
    tail -n 30 "$TESSIV_FAKE_LOG" | cut -c1-400
fi
# TESSIV_E2E_SHOTS: where to keep the pictures taken on the way.
if [[ -n "${TESSIV_E2E_SHOTS:-}" ]]; then
    mkdir -p "$TESSIV_E2E_SHOTS"
    cp "$work"/shots/*.png "$TESSIV_E2E_SHOTS/" 2>/dev/null || true
fi
[[ $status -eq 0 ]] || fail "the drive failed ($status)"

# What the installation left.
grep -q '<string>1\.1\.0</string>' "$D/tessiv/Info.plist" || fail "Info.plist does not read 1.1.0"
grep -q '<string>1\.0\.0</string>' "$D/tessiv/Info.plist" && fail "Info.plist still names 1.0.0"
[[ -z "$(find "$D" -maxdepth 1 -name '.tessiv-update-*')" ]] || fail "a stage remains: $(ls -A "$D")"
installed=$(grep -n "Installed the verified update\.$" "$syslog" | head -n1 | cut -d: -f1)
relaunched=$(grep -n "Updated client relaunched\.$" "$syslog" | head -n1 | cut -d: -f1)
[[ -n "$installed" && -n "$relaunched" && "$installed" -lt "$relaunched" ]] ||
    fail "the log does not hold the installation and then the relaunch"
grep -q "local.tessiv.macos.update/installation" "$syslog" || fail "the installer's lines carry another name"
echo "update installation passed"
