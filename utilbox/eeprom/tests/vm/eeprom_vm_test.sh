#!/usr/bin/env bash
# `eeprom` on a real mtdram "hwinfo" partition (tests/vm), one boot:
#   eeprom_vm_test.sh UTILBOX RESULTS_DIR
# -w and -u from board-data files, the JSON document and the shell dump
# checked against the texts below, the record's place checked on the flash.
set -euo pipefail
utilbox=$(realpath "$1")
share=$2
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
"$runner" --new-share "$share"
mkdir "$share/in"
in=$share/in

cat > "$in/board-1.cfg" <<'CFG'
# factory data
PRODUCT_ID=BR60-X
SERIAL_NO=S0001
SECURE_KEY=k3y-s3cret
ETH_MAC=02:00:00:00:00:01
CHIPSET_NAME=TVX60
PCB_NAME=main
PCB_REVISION=C
PCB_PROD_DATE=2024-03-01 12:00:00
PCB_PROD_LOCATION=plant 2
PCB_SN=P123
OPERATION_MODE=bridge
XTAL_CALIBRATION=17
RADIO_REVISION=r2
PRODUCTION_DONE=yes
CFG
cat > "$in/update.cfg" <<'CFG'
SERIAL_NO=S0002
WLAN_MAC=02:00:00:00:00:02
GENERIC_MAC_radio0=02:00:00:00:01:00
GENERIC_MAC_radio1=02:00:00:00:01:01
CFG
cat > "$in/board-2.cfg" <<'CFG'
PRODUCT_ID=BR60-Y
SERIAL_NO=S0100
CFG
cat > "$in/empty.json" <<'JSON'
{
    "radios": {},
    "tlv": {}
}
JSON
pcb='        "pcb": {
            "chipset": "TVX60",
            "name": "main",
            "revision": "C",
            "production_date": "Fri Mar  1 12:00:00 2024",
            "production_location": "plant 2",
            "pcb_serial": "P123",
            "radio_revision": "r2",
            "production_done": "yes"
        },
        "operation_mode": "bridge",
        "calibration": {
            "xtal": "17"
        }
    }
}'
cat > "$in/board-1.json" <<JSON
{
    "radios": {},
    "tlv": {
        "enabled": true,
        "product": "BR60-X",
        "serial_no": "S0001",
        "secure_key": "k3y-s3cret",
        "eth_mac": "02:00:00:00:00:01",
$pcb
JSON
cat > "$in/update.json" <<JSON
{
    "radios": {},
    "tlv": {
        "enabled": true,
        "product": "BR60-X",
        "serial_no": "S0002",
        "secure_key": "k3y-s3cret",
        "eth_mac": "02:00:00:00:00:01",
        "wlan_mac": "02:00:00:00:00:02",
        "macs": {
            "radio0": "02:00:00:00:01:00",
            "radio1": "02:00:00:00:01:01"
        },
$pcb
JSON
cat > "$in/update.sh" <<'SH'
EEPROM_TLV=enabled
PRODUCT_ID=BR60-X
SERIAL_NO=S0002
ETH_MAC=02:00:00:00:00:01
WLAN_MAC=02:00:00:00:00:02
GENERIC_MAC_radio0=02:00:00:00:01:00
GENERIC_MAC_radio1=02:00:00:00:01:01
CHIPSET_NAME=TVX60
PCB_NAME=main
PCB_REVISION=C
PCB_MF_DATE=Fri Mar  1 12:00:00 2024
PCB_MF_LOCATION=plant 2
PCB_SN=P123
OPERATION_MODE=bridge
XTAL_CAPIN=17
RADIO_REVISION=r2
PRODUCTION_DONE=yes
SH
cat > "$in/board-2.json" <<'JSON'
{
    "radios": {},
    "tlv": {
        "enabled": true,
        "product": "BR60-Y",
        "serial_no": "S0100"
    }
}
JSON

"$runner" --share "$share" --guest-log --timeout 300 --env TZ=UTC \
  --mtdram 512:64 --part config:0:128 --part hwinfo:128:128 \
  "$here/eeprom-guest.sh" "$utilbox"
echo "PASS: eeprom_vm" >&2
