#!/bin/sh
# Guest side of the `eeprom` virtual machine test: the applet on an mtdram
# "hwinfo" partition of two 64 KiB erase blocks. One "ok: ..." or "FAIL: ..."
# line per check; the exit status is 0 when every check passed.
#   eeprom-guest.sh UTILBOX
# Board-data files and the expected documents come from the host in
# /vm/share/in.
utilbox=$1
in=/vm/share/in
. "$(dirname "$0")/../../../../tests/vm/guest-checks.sh"
run() { expected=$1; shift; run_applet "$expected" "$utilbox" eeprom "$@"; }
json_is() { run 0 -j && same "$in/$1" /tmp/eeprom.json; }
# The 16 bytes at OFFSET in hex.
bytes_at() { od -An -tx1 -N16 -j "$1" "$dev" | tr -d ' \n'; }
record_at() { bytes_at "$1" | grep -q '^51414545'; }  # "QAEE"
erased_at() { test "$(bytes_at "$1")" = ffffffffffffffffffffffffffffffff; }
cleared_at() { bytes_at "$1" | grep -q '^00000000'; }  # a replaced record

mtd=$(grep '"hwinfo"' /proc/mtd | cut -d: -f1 | sed 's/^mtd//')
dev=/dev/mtd$mtd
check "hwinfo has 64 KiB erase blocks" test "$(cat /sys/class/mtd/mtd$mtd/erasesize)" = 65536

check "an erased partition reads as an empty record" json_is empty.json
check "/tmp/eeprom.json is owner-only" test "$(stat -c %a /tmp/eeprom.json)" = 600

run 0 -w $in/board-1.cfg
check "-w says what it does" err_has "Calling tlv write"
check "-w on an erased partition writes the record at 0" record_at 0
check "the JSON document holds the board data" json_is board-1.json

run 0 -u $in/update.cfg
check "-u writes the new record into the next erased 4 KiB slot" record_at 4096
check "and then clears the old one's magic" cleared_at 0
check "the update keeps the old values and adds the new" json_is update.json
run 0 -u $in/update.cfg
check "the next -u takes the slot after it" record_at 8192
check "and clears the one before" cleared_at 4096
check "the same file changes nothing in the document" json_is update.json
# Up to the last slot of the second block, then back to the first block,
# which is erased for it while the record lies in the second.
n=3
while [ $n -le 31 ]; do run 0 -u $in/update.cfg; n=$((n + 1)); done
check "the 31st -u fills the last slot" record_at 126976
run 0 -u $in/update.cfg
check "with no erased slot left the first block is erased and takes the record" record_at 0
check "the rest of the first block is erased" erased_at 4096
check "the record before it is cleared" cleared_at 126976
check "after 32 updates the document is the same" json_is update.json
run 0 -s
check "-s dumps the board data without the secure key" same $in/update.sh /run/out

before=$(md5sum < $dev)
run 1 -u $in/missing.cfg
check "a missing board-data file is reported" err_has "ERROR: cannot parse board info file"
check "and nothing is written" test "$(md5sum < $dev)" = "$before"

run 0 -w $in/board-2.cfg
check "-w starts from an empty table" json_is board-2.json
checks_passed
