#!/usr/bin/env bash
# make_root_test.sh <build tree>
# The refusals of make-root.sh, each with status 1 and a message that names
# the fault: the image name holds at most 32 characters, so the version's
# limit follows from the product and board; names of letters, digits and
# ". _ + -" only; an overlay that is not a folder. Nothing is made.
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
make_root=$here/../../scripts/firmware/make-root.sh
work=$(mktemp -d /tmp/tvx-make-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# expect WHAT TEXT ARGS...: status 1, TEXT in the message, no output folder.
expect() {
  local what=$1 text=$2 status=0
  shift 2
  "$make_root" "$@" "$build" "$work/out" > "$work/out.log" 2> "$work/err.log" || status=$?
  if [ $status = 1 ] && grep -qF -- "$text" "$work/err.log" && [ ! -e "$work/out" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what: status $status, wanted 1 and '$text'; stderr: $(cat "$work/err.log")" >&2
    failed=$((failed + 1))
  fi
  rm -rf "$work/out"
}

expect "a 13-character version with the default product and board" \
  "with product 'Tandorix25_32M' and board 'RevA' the version text has at most 12 characters, '1.0.0-abcdefg' has 13" \
  --version 1.0.0-abcdefg
expect "a 25-character version with a short product and board" \
  "with product 'Acme' and board 'R2' the version text has at most 24 characters, '1.0.0-abcdefghijklmnopqrs' has 25" \
  --product Acme --board R2 --version 1.0.0-abcdefghijklmnopqrs
expect "a board name with a blank" "a board name holds letters, digits and . _ + - only, not 'Rev A'" \
  --board "Rev A" --version 1.0
expect "a product name with a slash" "a product name holds letters, digits and . _ + - only, not 'a/b'" \
  --product a/b --version 1.0
expect "an overlay that does not exist" "the overlay $work/none is not a folder" \
  --overlay "$work/none" --version 1.0

echo "make_root_refusals: $passed passed, $failed failed"
[ $failed = 0 ]
