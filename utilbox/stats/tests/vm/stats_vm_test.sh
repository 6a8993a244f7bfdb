#!/usr/bin/env bash
# `stats -w` on real 802.11 interfaces (tests/vm), one boot: mac80211_hwsim
# with two radios, a real hostapd on wlan0 and a real wpa_supplicant on wlan1
# associated to it.
#   stats_vm_test.sh UTILBOX RESULTS_DIR
set -euo pipefail
utilbox=$(realpath "$1")
share=$2
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
rm -rf "$share"
mkdir -p "$share"
status=0
"$runner" --share "$share" --timeout 300 --module "mac80211_hwsim radios=2" \
  "$here/stats-guest.sh" "$utilbox" || status=$?
cat "$share/guest.log" >&2 || true
[ $status -eq 0 ] || { echo "FAIL: the guest failed; console log: $share/console.log" >&2; exit 1; }
echo "PASS: stats_vm" >&2
