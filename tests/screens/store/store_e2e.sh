#!/usr/bin/env bash
# A purchase driven like a person through tessiv-devtool screen store, signed
# in against tessiv-test-server under a display: Choose Plan, Create Order,
# Continue to Payment. The browser is a stand-in xdg-open on PATH that records
# the payment address and confirms the payment there with curl; the payment
# monitor then sees the order completed, the sheet closes by itself, the
# window's "Payment Successful" banner shows, and the orders page lists the
# order as completed.
set -uo pipefail
devtool=$1
server=$2

# Needs a display for the browser hand-off; starts one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "no display and no xvfb-run"; exit 77; }
    exec xvfb-run -a bash "$0" "$@"
fi
unset QT_QPA_PLATFORM
# The X keyboard library copies a counted name with strndup, which the strict
# string check of a sanitizer build takes for an overrun; the rest stays on.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi

scratch=$(mktemp -d)
cleanup() {
    [ -n "${TESSIV_FAKE_PID:-}" ] && kill "$TESSIV_FAKE_PID" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$scratch"/*.out "$scratch"/*.err "$scratch"/opened; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
    exit 1
}

cat > "$scratch/script.json" <<'JSON'
{"rules":[
 {"path":"user/plan/fetch","method":"GET","data":[{"id":3,"name":"Standard","content":"Remote work","transfer_enable":300,"month_price":1999}]},
 {"path":"user/order/fetch","method":"GET","data":[]},
 {"path":"orders","method":"GET","times":1,"data":[]},
 {"path":"orders","method":"GET","data":[{"trade_no":"T-100","plan":{"name":"Standard"},"period":"month_price","total_amount":1999,"balance_amount":0,"status":3,"created_at":1700000000}]},
 {"path":"user/order/save","method":"POST","data":"T-100"},
 {"path":"user/order/detail","method":"GET","data":{"trade_no":"T-100","plan":{"name":"Standard"},"period":"month_price","total_amount":1999,"balance_amount":0,"status":0,"created_at":1700000000}},
 {"path":"user/order/getPaymentMethod","method":"GET","data":[{"id":1,"name":"Card"}]},
 {"path":"user/order/checkout","method":"POST","data":{"type":0,"data":"https://127.0.0.1:{{PORT}}/pay/T-100"}},
 {"path":"user/order/check","method":"GET","data":0}
]}
JSON
eval "$("$server" --daemon --print-env --script "$scratch/script.json")" || fail "the test server did not start"

# The browser: records the address, then pays on the payment page.
mkdir -p "$scratch/bin"
cat > "$scratch/bin/xdg-open" <<SH
#!/usr/bin/env bash
echo "\$1" >> "$scratch/opened"
curl -s --cacert "$TESSIV_FAKE_CA" -o /dev/null "\$1?confirm=1" || echo "curl failed" >> "$scratch/opened"
SH
chmod +x "$scratch/bin/xdg-open"

PATH="$scratch/bin:$PATH" "$devtool" screen store --signed-in --lang en --script \
    "wait-text Choose Plan; click Choose Plan; click Create Order; wait-text Continue to Payment; click Continue to Payment; wait-text Payment Successful; print; show-page orders; wait-text Completed; print" \
    > "$scratch/run.out" 2> "$scratch/run.err" || fail "the purchase did not finish (status $?)"

[ -f "$scratch/opened" ] || fail "the browser was never asked"
opened=$(head -n 1 "$scratch/opened")
[ "$opened" = "https://127.0.0.1:$TESSIV_FAKE_PORT/pay/T-100" ] || fail "the browser got [$opened]"
grep -q "curl failed" "$scratch/opened" && fail "the payment page refused the confirmation"
if [ -n "${TESSIV_FAKE_LOG:-}" ] && ! grep -q '"confirm":true' "$TESSIV_FAKE_LOG"; then
    fail "the payment page saw no confirmation"
fi
# After the payment the sheet is gone: its buttons no longer show.
first_block=$(awk '/^--$/ {exit} {print}' "$scratch/run.out")
grep -qx "Payment Successful" <<<"$first_block" || fail "no success banner"
grep -qx "Continue to Payment" <<<"$first_block" && fail "the sheet stayed open"
grep -qx "Completed" "$scratch/run.out" || fail "the orders page does not list the order as completed"
echo "ok"
