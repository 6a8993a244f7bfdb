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
"$runner" --new-share "$share"
"$runner" --share "$share" --guest-log --timeout 300 --module "mac80211_hwsim radios=2" \
  "$here/stats-guest.sh" "$utilbox"
echo "PASS: stats_vm" >&2
