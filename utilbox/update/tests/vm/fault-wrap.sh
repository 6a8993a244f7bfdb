#!/bin/sh
# Fault injection around one external tool: the test moves the tool to
# /run/real (keeping its name, by which some tools choose what they do) and
# puts this script in its place. While /run/fault/plan exists,
# every call is counted in /run/fault/count and logged in /run/fault/log
# ("N tool args"); a call whose number the plan lists ("N fail" or
# "N corrupt") is spoiled:
#   fail     a writer (mtd, ubiupdatevol, ubiformat) gets the first half of
#            its input and the call fails; any other tool does not run and
#            the call fails
#   corrupt  a writer gets its whole input with one byte changed (in the
#            middle of a 16 KiB block) and the call ends as the tool ends
# Without a plan the real tool runs unchanged.
real="/run/real/${0##*/}"
dir=/run/fault
[ -e $dir/plan ] || exec "$real" "$@"
n=0
[ ! -e $dir/count ] || read -r n < $dir/count
n=$((n + 1))
echo $n > $dir/count
tool=${0##*/}
echo "$n $tool $*" >> $dir/log
mode=
while read -r number what; do [ "$number" != "$n" ] || mode=$what; done < $dir/plan
case $tool in mtd|ubiupdatevol|ubiformat) writer=1 ;; *) writer=0 ;; esac
[ -n "$mode" ] || exec "$real" "$@"
echo "$n $tool $mode" >> $dir/fired
if [ $writer = 0 ]; then
  exit 1
fi
data=$(mktemp /run/fault-data.XXXXXX)
cat > "$data"
size=$(stat -c %s "$data")
if [ "$mode" = fail ]; then
  head -c $((size / 2)) "$data" | "$real" "$@"
  rm -f "$data"
  exit 1
fi
at=$(( (size / 2) / 16384 * 16384 + 8000 ))
[ $at -lt $size ] || at=$((size / 2))
byte=$(od -An -tu1 -j $at -N 1 "$data" | tr -d ' ')
printf "\\$(printf %03o $(( byte ^ 90 )))" | dd of="$data" bs=1 seek=$at conv=notrunc 2>/dev/null
"$real" "$@" < "$data"
status=$?
rm -f "$data"
exit $status
