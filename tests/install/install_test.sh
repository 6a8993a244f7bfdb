#!/usr/bin/env bash
# install_test.sh <build tree> [emulator command...]
# Installs the tree with "cmake --install --prefix /usr" into a temporary
# DESTDIR, as a firmware build does, and checks the root it makes: exactly the
# three programs in /usr/sbin, a link to utilbox for every applet that the
# installed utilbox itself lists, and /sbin/init, all resolving inside the
# root. A second root whose /sbin is a link to usr/sbin keeps its init link.
set -euo pipefail
build=$1; shift
emulator=("$@")

work=$(mktemp -d /tmp/tvx-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

install_into() {
  DESTDIR=$1 cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; echo "FAIL: cmake --install into $1" >&2; exit 1; }
}

# A link must stay inside the root: relative, and resolving to the program.
check_link() {  # root path-in-root expected-target-in-root
  local root=$1 path=$2 want=$3
  if [ ! -L "$root$path" ]; then fail "$path is not a link"; return; fi
  case $(readlink "$root$path") in /*) fail "$path is an absolute link: $(readlink "$root$path")";; esac
  [ "$(readlink -f "$root$path")" = "$root$want" ] ||
    fail "$path resolves to $(readlink -f "$root$path"), not $want"
}

root=$work/root
install_into "$root"

for program in modflash vendorctl utilbox; do
  path=$root/usr/sbin/$program
  if [ -L "$path" ] || [ ! -f "$path" ] || [ ! -x "$path" ]; then
    fail "/usr/sbin/$program is not an executable file"
  fi
done

# The applet names as the installed program lists them (an unknown applet
# name lists them all on standard error, four per line, then the count).
set +e
listing=$("${emulator[@]}" "$root/usr/sbin/utilbox" 2>&1 >/dev/null)
status=$?
set -e
[ $status -eq 1 ] || fail "utilbox without an applet exited with $status"
names=$(printf '%s\n' "$listing" | sed -n '2,/^total count:/p' | grep -v '^total count:' | tr -s ' \n' '\n' | sed '/^$/d')
count=$(printf '%s\n' "$listing" | sed -n 's/^total count: \([0-9]*\)$/\1/p')
[ -n "$names" ] || fail "no applet names in the listing: $listing"
[ "$(printf '%s\n' "$names" | wc -l)" = "$count" ] || fail "listing names $count applets: $listing"

for name in $names; do check_link "$root" "/usr/sbin/$name" /usr/sbin/utilbox; done
# The paths that the kernel and the applets start by name.
for path in /sbin/init /usr/sbin/init /usr/sbin/launchd /usr/sbin/sysconf /usr/sbin/update; do
  check_link "$root" "$path" /usr/sbin/utilbox
done

# Nothing else: no libraries, headers, test programs or simulators.
expected=$( { printf '%s\n' /sbin /sbin/init /usr /usr/sbin \
                /usr/sbin/modflash /usr/sbin/vendorctl /usr/sbin/utilbox
              printf '/usr/sbin/%s\n' $names; } | sort)
actual=$(cd "$root" && find . -mindepth 1 | sed 's/^\.//' | sort)
if [ "$actual" != "$expected" ]; then
  fail "the root holds other files than expected:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
fi

# A merged root (/sbin a link to usr/sbin): the applet link serves as init.
merged=$work/merged
mkdir -p "$merged/usr/sbin"
ln -s usr/sbin "$merged/sbin"
install_into "$merged"
check_link "$merged" /usr/sbin/init /usr/sbin/utilbox
check_link "$merged" /sbin/init /usr/sbin/utilbox

count_links=$(printf '%s\n' $names | wc -l)
if [ $failures -ne 0 ]; then
  echo "install_tree: $failures failures" >&2
  exit 1
fi
echo "install_tree: 3 programs, $count_links applet links and /sbin/init in $root checked; merged /sbin root checked"
