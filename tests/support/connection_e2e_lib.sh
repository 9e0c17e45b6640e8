# Shared by the end-to-end scripts that connect through tessiv-devtool with
# the stand-in core: a loopback endpoint (204 at any path, a slow stream of
# bytes at /stream), a two-node profile pointing at it, a file store for the
# system proxy with its pristine copy, and small checks. Source it after
# setting `devtool`; it sets P, profile and scratch, and fresh() sets S and F.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { grep -qxF -- "$2" "$1" || fail "$3: no line [$2] in $(tr '\n' '|' < "$1")"; }

command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
command -v curl >/dev/null || { echo "curl missing"; exit 77; }
scratch=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
export TESSIV_MIHOMO_PATH=${TESSIV_MIHOMO_PATH:-$(dirname "$devtool")/../libexec/mihomo}
[ -x "$TESSIV_MIHOMO_PATH" ] || { echo "no stand-in core at $TESSIV_MIHOMO_PATH"; exit 77; }

# The 204 endpoint, also serving as the node's server.
python3 - "$scratch/port" <<'PY' &
import http.server, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/stream":
            # 64 KiB every 20 ms for 6 s: a steady download to measure.
            self.send_response(200); self.send_header("Content-Length", str(300 * 65536)); self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(300):
                    self.wfile.write(chunk); self.wfile.flush(); time.sleep(0.02)
            except OSError:
                pass
            return
        self.send_response(204); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1] + ".tmp", "w").write(str(s.server_port))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.serve_forever()
PY
# Until the endpoint names its port; a loaded machine may take a while to start it.
for _ in $(seq 1200); do [ -s "$scratch/port" ] && break; sleep 0.1; done
[ -s "$scratch/port" ] || { echo "FAIL: the loopback endpoint did not start"; exit 1; }
P=$(cat "$scratch/port")
profile=$scratch/profile-2.yaml
cat > "$profile" <<YAML
proxies:
  - {name: "HK 01", type: ss, server: 127.0.0.1, port: $P, cipher: aes-128-gcm, password: x}
  - {name: "JP 02", type: ss, server: 127.0.0.1, port: $P, cipher: aes-128-gcm, password: x}
YAML

# A store in the form the file store writes it, and its pristine copy.
fresh() {
    S=$(mktemp -d -p "$scratch")
    cat > "$S/preferences.json" <<'JSON'
{"services": [{"id": "wifi", "name": "WIFI", "enabled": true, "proxies": {"enabled": true, "configuration": {"HTTPEnable": 0}}}]}
JSON
    echo '{"primary": {"IPv4": "wifi", "IPv6": "wifi"}, "proxies": {}}' > "$S/state.json"
    "$devtool" proxy --target file --store "$S" --dir "$S/tessiv-state" enable 1 >/dev/null
    "$devtool" proxy --target file --store "$S" --dir "$S/tessiv-state" restore >/dev/null
    F=$(mktemp -d -p "$scratch")
    cp "$S/preferences.json" "$S/state.json" "$F/"
}
same_store() {
    cmp -s "$S/preferences.json" "$F/preferences.json" || fail "$1: preferences differ"
    cmp -s "$S/state.json" "$F/state.json" || fail "$1: state differs"
}
wait_line() {  # file, line, seconds
    for _ in $(seq $(($3 * 10))); do grep -qxF -- "$2" "$1" && return 0; sleep 0.1; done
    return 1
}
core_of() { sed -n 's/^core //p' "$1"; }
port_of() { sed -n 's/^port //p' "$1"; }
# Until the connect tool has said "connected" and named its core and port,
# which it does only once the connection has settled, a moment later.
wait_connected() {  # file, seconds
    for _ in $(seq $(($2 * 10))); do
        grep -qxF connected "$1" && grep -q '^port ' "$1" && return 0
        sleep 0.1
    done
    return 1
}
# The connect tool itself, its core's parent: a job started from a shell
# function is a shell around the tool, and killing that leaves the tool running.
tool_of() { ps -o ppid= -p "$(core_of "$1")" | tr -d ' '; }
