#!/usr/bin/env bash
# Host side of the netlink comparison of vendor-compare-guest.sh: in the
# capture, each of the radio's VENDOR requests (vendor 0x02a5c3) that a stock
# daemon passed to the kernel is followed by the simulator's for the same
# command, and the two carry the same attributes (types with their nested
# flag, and values). The stock daemons flag the vendor data as nested
# attributes unless the command ends with "nested=0". One "ok: ..." or
# "FAIL: ..." line per check; exit status 1 when one failed.
#   vendor-netlink-check.sh CAPTURE
set -uo pipefail
capture=$1
failures=0
ok() { printf 'ok: %s\n' "$*"; }
bad() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# The commands in the order the guest sent them; each to wpa_supplicant
# (stock, simulator), then to hostapd (stock, simulator).
commands=("query" "query nested=0" "set" "reset")
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
mapfile -t frames < <(tshark -r "$capture" -T fields -E separator='|' \
  -Y 'nl80211.cmd == 103 && netlink.hdr_flags.request == 1 && nl80211.attr_value32 == 0x0002a5c3' \
  -e netlink.attr_type -e nl80211.attr_value32 -e nl80211.attr_value 2> "$errors")
if [ ${#frames[@]} -ne $((4 * ${#commands[@]})) ]; then
  bad "${#frames[@]} VENDOR requests of vendor 0x02a5c3 in $capture, not $((4 * ${#commands[@]})): $(grep -v 'Running as user' "$errors")"
  exit 1
fi
for i in "${!commands[@]}"; do
  for daemon in 0 1; do
    name=$([ $daemon = 0 ] && echo wpa_supplicant || echo hostapd)
    stock=${frames[4 * i + 2 * daemon]}
    simulated=${frames[4 * i + 2 * daemon + 1]}
    what="$name, ${commands[i]}: stock $stock, simulator $simulated"
    if [ "$stock" = "$simulated" ]; then ok "$what"; else bad "$what: the requests differ"; fi
  done
done
# The vendor data attribute (type 197) as the stock wpa_supplicant sends it.
case ${frames[0]} in *0x80c5\|*) ok "vendor data flagged as nested by default" ;;
  *) bad "vendor data not flagged as nested by default: ${frames[0]}" ;; esac
case ${frames[4]} in *0x00c5\|*) ok "vendor data plain with nested=0" ;;
  *) bad "vendor data not plain with nested=0: ${frames[4]}" ;; esac
[ $failures -eq 0 ]
