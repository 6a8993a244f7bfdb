# Checks for the guest programs of the tier (sourced). Each check writes
# "ok: ..." or "FAIL: ..." to standard output, which the runner keeps in
# the share's guest.log; `checks_passed` is the guest's exit status.
failures=0
ok() { printf 'ok: %s\n' "$*"; }
bad() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
check() { what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
checks_passed() { [ $failures -eq 0 ]; }

# run_applet STATUS UTILBOX APPLET ARGS...: runs `UTILBOX APPLET ARGS`,
# which must end with STATUS; its output is kept in /run/out and /run/err.
run_applet() {
  want=$1 utilbox_path=$2; shift 2
  "$utilbox_path" "$@" > /run/out 2> /run/err
  got=$?
  if [ "$got" = "$want" ]; then
    ok "$* ends with $want"
  else
    bad "$* ends with $got, not $want: $(cat /run/err)"
  fi
}
err_has() { grep -qF -- "$1" /run/err; }
same() { cmp -s "$1" "$2"; }
