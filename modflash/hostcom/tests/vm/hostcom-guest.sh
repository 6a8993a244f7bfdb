#!/bin/sh
# Guest side of the host communication virtual machine test. One "ok: ..."
# or "FAIL: ..." line per check; the exit status is 0 when all passed. In the
# same boot, the simulated control daemons are compared with the stock ones
# (sim/ctrl-daemon/tests/vm/vendor-compare-guest.sh).
#   hostcom-guest.sh PROBE MODULE_SIM CTRL_DAEMON_SIM CTRL_REQUEST
probe=$1
module_sim=$2
ctrl_daemon_sim=$3
ctrl_request=$4
here=$(dirname "$0")
. "$here/../../../../tests/vm/guest-checks.sh"
ns=$here/../../../../sim/module/tvx-module-ns
usb=/run/usb
out=/vm/share

# Waits up to 20 s for a file (socket) to appear.
wait_for() { n=0; while [ ! -e "$1" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done; [ -e "$1" ]; }
logged() { grep -qF -- "$2" "$out/$1"; }
# probe NAME KIND GLOBAL REQUESTS...: its output in /vm/share/NAME, its exit status in $got.
probe() {
  name=$1; shift
  "$ns" "$usb" -- "$probe" "$@" > "$out/$name" 2>&1
  got=$?
}

# The module simulator serves a pseudo-terminal.
if ! grep -q " /dev/pts " /proc/mounts; then mkdir -p /dev/pts && mount -t devpts devpts /dev/pts; fi
check "mac80211_hwsim made wlan0" test -e /sys/class/net/wlan0
mac=$(cat /sys/class/net/wlan0/address)
"$module_sim" --mode umac --flash /run/flash.bin --usb-root "$usb" --net wlan0 --cdc-off --ready-file /run/module.ready > /dev/null &
check "the simulated module is in the USB tree" wait_for /run/module.ready

# wpa_supplicant with its global socket only: the library adds wlan0.
wpa_supplicant -B -g /var/run/wpa_supplicant-global -P /run/wpa.pid
check "wpa_supplicant serves its global socket" wait_for /var/run/wpa_supplicant-global
probe sta-added 0 /var/run/wpa_supplicant-global wlan0 query 61-7f-1-1
check "the refused MIB query fails (exit 1)" test "$got" = 1
check "the daemon is found in /proc" logged sta-added "Found supplicant daemon on pid"
check "the global socket answers" logged sta-added "Global is connected!"
check "INTERFACES is asked" logged sta-added "---> CMD INTERFACES"
check "wlan0 is added with INTERFACE_ADD" logged sta-added "Adding TvxIface wlan0 nl80211"
check "and connected" logged sta-added "wlan0 Connected!"
check "STATUS gives wlan0's MAC address" logged sta-added "Got MAC address $mac for wlan0"
check "the device is matched by it" logged sta-added "Matched wlan0"
check "the VENDOR command goes out" logged sta-added "---> CMD VENDOR 02a5c3 127 1800000000000000617f0101"
check "the daemon's refusal fails the query cleanly" logged sta-added "MIB request 617f0101 refused: FAIL"
check "the interface is removed again" logged sta-added "Removing TvxIface wlan0"
check "wpa_supplicant no longer has wlan0" test ! -e /var/run/wpa_supplicant/wlan0

# wlan0 known to wpa_supplicant before the library comes.
wpa_cli -g /var/run/wpa_supplicant-global interface_add wlan0 "" nl80211 /var/run/wpa_supplicant > /dev/null
check "wpa_cli added wlan0" wait_for /var/run/wpa_supplicant/wlan0
probe sta-known 0 /var/run/wpa_supplicant-global wlan0 query 61-7f-1-1
check "the refused MIB query fails again (exit 1)" test "$got" = 1
check "the known interface is correlated" logged sta-known "Interface wlan0 *is* added"
check "and used as it is" logged sta-known "wlan0 available out of the box"
check "its MAC address matches" logged sta-known "Matched wlan0"
check "an interface added by others stays" test -e /var/run/wpa_supplicant/wlan0
kill "$(cat /run/wpa.pid)"

# hostapd with its global socket only: the library adds wlan0 and prepares
# an access point on the 60 GHz band, which mac80211_hwsim has not: ENABLE
# fails.
hostapd -B -g /var/run/hostapd-global -P /run/hostapd.pid
check "hostapd serves its global socket" wait_for /var/run/hostapd-global
probe ap 1 /var/run/hostapd-global wlan0 query 61-7f-1-1
check "no command interface without an access point (exit 2)" test "$got" = 2
check "hostapd is found in /proc" logged ap "Found supplicant daemon on pid"
check "wlan0 is added with ADD" logged ap "Adding TvxIfaceHostapd wlan0"
check "the three SET commands are taken" logged ap "---> CMD SET hw_mode ad"
check "ENABLE is refused without a 60 GHz band" logged ap "AP for hostapd support could not be set. Ensure that CountryCode  FR has been enabled (iw reg set FR) to allow channel 4"
check "the interface is removed again" logged ap "---> CMD REMOVE wlan0"
check "the catalogue fails cleanly" logged ap "Unable to populate Talvex interfaces."
kill "$(cat /run/hostapd.pid)"

check "the simulated daemons answer VENDOR as the stock ones" \
  "$here/../../../../sim/ctrl-daemon/tests/vm/vendor-compare-guest.sh" "$ctrl_daemon_sim" "$ctrl_request"

checks_passed
