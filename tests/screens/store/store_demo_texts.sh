#!/usr/bin/env bash
# The demo store in English lists its texts in reading order: the notice, the
# heading, then the first plan's name, price, period, allowance, description
# and button.
set -uo pipefail
devtool=$1
out=$("$devtool" screen store --demo --lang en --dump-text) || { echo "FAIL: the screen host failed"; exit 1; }
expected=(
    "These are sample plans. Sign in to see available plans when the service is ready."
    "Available Plans" "Lite" "CN¥18" "Monthly" "100 GB of data"
    "For everyday browsing, email, and messaging." "Preview"
)
line=0
mapfile -t lines <<<"$out"
for want in "${expected[@]}"; do
    while [ "$line" -lt "${#lines[@]}" ] && [ "${lines[$line]}" != "$want" ]; do line=$((line + 1)); done
    if [ "$line" -ge "${#lines[@]}" ]; then
        echo "FAIL: \"$want\" missing or out of order in:"
        printf '%s\n' "${lines[@]}"
        exit 1
    fi
    line=$((line + 1))
done
echo "ok"
