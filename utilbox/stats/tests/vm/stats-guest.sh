#!/bin/sh
# Guest side of the `stats` virtual machine test: wlan0 and wlan1 of
# mac80211_hwsim, hostapd serving a WPA2 network on wlan0 (its settings in
# "/var/run/hostapd-wlan0.conf", where `stats` reads them), wpa_supplicant
# associated on wlan1. The nl80211 half of the wireless group comes from the
# real kernel; the daemons refuse the radio's VENDOR queries (hwsim is no
# 60 GHz radio), so its own figures read as zeros. One "ok: ..." or
# "FAIL: ..." line per check.
#   stats-guest.sh UTILBOX
utilbox=$1
. "$(dirname "$0")/../../../../tests/vm/guest-checks.sh"
mkdir -p /run/lock
cat > /var/run/hostapd-wlan0.conf <<'CONF'
interface=wlan0
driver=nl80211
ctrl_interface=/var/run/hostapd
ssid=vm-bridge
hw_mode=g
channel=6
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=bridge-secret
CONF
cat > /run/wpa.conf <<'CONF'
ctrl_interface=/var/run/wpa_supplicant
network={
  ssid="vm-bridge"
  psk="bridge-secret"
  key_mgmt=WPA-PSK
  proto=RSN
  pairwise=CCMP
}
CONF
hostapd -B -P /run/hostapd.pid /var/run/hostapd-wlan0.conf > /run/hostapd.log 2>&1
wpa_supplicant -B -P /run/wpa.pid -i wlan1 -c /run/wpa.conf > /run/wpa.log 2>&1
associated() { wpa_cli -p /var/run/wpa_supplicant -i wlan1 status 2>/dev/null | grep -q '^wpa_state=COMPLETED'; }
tries=0
while ! associated && [ $tries -lt 600 ]; do sleep 0.1; tries=$((tries + 1)); done
check "wpa_supplicant is associated to hostapd" associated

run_applet 0 "$utilbox" stats -w
json=/var/run/stats/wireless.json
is() { got=$(jq -r "$1" "$json"); [ "$got" = "$2" ] || { echo "  $1 is '$got', not '$2'"; return 1; }; }
mac0=$(tr a-f A-F < /sys/class/net/wlan0/address)
mac1=$(tr a-f A-F < /sys/class/net/wlan1/address)
idx0=$(cat /sys/class/net/wlan0/ifindex)
valid() { jq -e . "$json" > /dev/null; }
check "wireless.json is valid JSON" valid
cp "$json" /vm/share/wireless.json
check "two radios" is '.radios | keys | join(",")' "wlan0,wlan1"
check "radio wlan0: MAC, name, phy" is '.radios.wlan0 | "\(.mac) \(.name) \(.phy)"' "$mac0 wlan0 phy0"
check "radio wlan0: transmit power in dBm, country code" \
  is '.radios.wlan0 | (.txPower | type) + " " + (.countryCode | length | tostring)' "number 2"
check "radio wlan0 as a 60 GHz radio that answered nothing" \
  is '.radios.wlan0 | "\(.protocol) \(.vendor) \(.T_radio) \(.T_mac) \(.channelWidth)"' "11ad tvx 0 0 2160"
check "its channel from hostapd's settings, its frequency from the channel" \
  is '.radios.wlan0 | "\(.channel) \(.frequency)"' "6 69120"
check "VAP wlan0: index, MAC, radio, SSID" \
  is '.vaps[] | select(.name == "wlan0") | "\(.ifIndex) \(.mac) \(.radio) \(.ssid)"' "$idx0 $mac0 wlan0 vm-bridge"
check "VAP wlan0: security from hostapd's file" is '.vaps[] | select(.name == "wlan0") | .security' "WPA2-PSK (AES)"
check "VAP wlan1: security from wpa_supplicant's STATUS" \
  is '.vaps[] | select(.name == "wlan1") | .security' "WPA2-PSK (AES)"
check "the access point's peer is the station" \
  is '[.peers[] | select(.vap == "wlan0") | .mac] | join(",")' "$mac1"
check "the station's peer is the access point" \
  is '[.peers[] | select(.vap == "wlan1") | .mac] | join(",")' "$mac0"
check "the peer's counters and rates come from the station dump" \
  is '.peers[] | select(.vap == "wlan0") | (.rxPackets > 0 and .rxBytes > 0 and (.txRate | type) == "number" and (.signal | type) == "array" and .vapIfIndex == '"$idx0"')' "true"
check "no client socket is left behind" test -z "$(ls /tmp /var/run | grep -e wpa_ctrl -e wpareq)"
kill "$(cat /run/wpa.pid)" "$(cat /run/hostapd.pid)" 2>/dev/null
checks_passed
