# Sourced by the tests that run the application on a virtual X display:
# skips the test (exit 77) when a tool it names is missing, and gives the run
# a scratch folder of its own (removed at exit) holding its home, XDG folders
# and runtime folder, on the X platform.
# Usage: . x_display_run.sh TOOL…
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
       XDG_STATE_HOME=$scratch/state XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# The X keyboard library reads past a string's end while Qt connects to the
# display, before any of our code runs; only that check is left out.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi
