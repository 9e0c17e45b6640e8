#!/usr/bin/env bash
# Installs what is missing, builds and starts the application. With no
# service reachable it runs in demo mode.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --parallel "$(nproc)" --target Tessiv
exec build/dev/Tessiv/bin/Tessiv "$@"
