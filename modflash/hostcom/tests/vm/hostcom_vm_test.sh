#!/usr/bin/env bash
# The host communication library against the real wpa_supplicant and hostapd
# on mac80211_hwsim radios (tests/vm), one boot:
#   hostcom_vm_test.sh PROBE MODULE_SIM CTRL_DAEMON_SIM CTRL_REQUEST RESULTS_DIR
# A simulated module (network mode, no serial port) stands in the USB tree for
# wlan0; the probe program asks the library for its command interface
# through each daemon and sends a MIB query that the real driver refuses.
# Then the simulated control daemons answer the same VENDOR requests as the
# stock ones (RESULTS_DIR/vendor-answers.txt lists every answer) and pass
# the radio's commands to the kernel in the same netlink messages
# (RESULTS_DIR/vendor-netlink.pcapng, checked here with tshark).
set -euo pipefail
probe=$(realpath "$1")
module_sim=$(realpath "$2")
ctrl_daemon_sim=$(realpath "$3")
ctrl_request=$(realpath "$4")
share=$5
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
"$runner" --new-share "$share"

"$runner" --share "$share" --guest-log --timeout 600 --module "mac80211_hwsim radios=2" \
  "$here/hostcom-guest.sh" "$probe" "$module_sim" "$ctrl_daemon_sim" "$ctrl_request"
"$here/../../../../sim/ctrl-daemon/tests/vm/vendor-netlink-check.sh" "$share/vendor-netlink.pcapng" >&2 ||
  { echo "FAIL: the simulator passes VENDOR commands to the kernel otherwise than the stock daemons" >&2; exit 1; }
echo "PASS: hostcom_vm" >&2
