# Shared by the scripts that run a program against tessiv-test-server, whose
# first configuration source answers 404. Source it after setting `server`:
# it makes and enters `scratch`, starts the server (stopped on exit with
# `pid`, a program the script started, when set) and gives the program
# private home and XDG folders on the offscreen platform. fail() shows the
# program's stderr, which the script writes to $scratch/err.log.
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
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
