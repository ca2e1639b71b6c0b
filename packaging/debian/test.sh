#!/usr/bin/env bash
# Installs the Debian package on this machine, checks what it put where, runs
# the programs against the simulated bridge and on their own, then removes
# and purges it and checks that nothing of it is left. Whatever fails on the
# way, the package is purged on exit, so the machine is left as it was. Needs
# root (CI runs it on a fresh machine).
#   packaging/debian/test.sh build/default/stelloprog_1.0.0_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: packaging/debian/test.sh <package.deb>" >&2; exit 2; }
deb=$(realpath "$1")
package=stelloprog
# The modules' private folder.
modules=/usr/lib/stelloprog
sim=$modules/sim
rule=/usr/lib/udev/rules.d/70-stelloprog-cp210x.rules
show=/usr/bin/stelloprog-show
station=/usr/bin/stelloprog-station
doc=/usr/share/doc/$package
work=$(mktemp -d /tmp/stelloprog-deb-XXXXXX)

fail() {
  echo "packaging/debian/test.sh: $*" >&2
  exit 1
}

present() {
  [ -e "$1" ] || [ -L "$1" ]
}

# dpkg's status of the package; empty when dpkg doesn't know it.
status() {
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true
}
gone() {
  local s
  s=$(status)
  [ -z "$s" ] || [[ $s == *not-installed ]]
}

cleanup() {
  local rc=$?
  if ! gone; then
    echo "== purging $package after a failure"
    dpkg --purge "$package" >/dev/null || rc=1
  fi
  rm -rf "$work"
  exit $rc
}

[ "$(id -u)" -eq 0 ] || fail "needs root: it installs and removes the package"
[ -f "$deb" ] || fail "no package $deb"
gone || fail "$package is on this machine already ($(status)); this test would remove it"

# What the package must hold, exactly.
expected=(
  /usr/bin/stelloprog
  "$show"
  "$station"
  "$modules/libcp210xmanufacturing.so.1"
  "$modules/libcp210xmanufacturing.so.1.0.0"
  "$sim/libcp210xmanufacturing.so.1"
  "$sim/libcp210xmanufacturing.so.1.0.0"
  "$sim/stelloprog-sim"
  "$rule"
  "$doc/changelog.gz"
  "$doc/copyright"
  /usr/share/stelloprog/schema.sql
)
# A manual page for every program.
for f in "${expected[@]}"; do
  [[ $f != /usr/bin/* ]] || expected+=("/usr/share/man/man1/$(basename "$f").1.gz")
done
mapfile -t held < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; \|/$|!p' | sort)
mapfile -t expected < <(printf '%s\n' "${expected[@]}" | sort)
[ "${held[*]}" = "${expected[*]}" ] ||
  fail "the package holds:"$'\n'"$(printf '  %s\n' "${held[@]}")"$'\n'"expected:"$'\n'"$(printf '  %s\n' "${expected[@]}")"
for f in "${expected[@]}"; do
  ! present "$f" || fail "$f is on this machine already; the package would replace it and its removal delete it"
done
# The cache check after the install needs no module of another install there.
! ldconfig -p | grep -qF libcp210xmanufacturing ||
  fail "ldconfig's cache has a libcp210xmanufacturing already (an install by hand?):"$'\n'"$(ldconfig -p | grep -F libcp210xmanufacturing)"

trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Debian's own checker: no error and no warning (an override names its reason
# in the package).
echo "== lintian $(basename "$deb")"
lintian --info --show-overrides "$deb" 2>&1 | tee "$work/lintian"
! grep -q '^[EW]: ' "$work/lintian" || fail "lintian reports an error or a warning"

echo "== dpkg -i $(basename "$deb")"
dpkg -i "$deb" >/dev/null
[ "$(status)" = "install ok installed" ] || fail "not installed after dpkg -i: $(status)"

# dpkg -L lists the folders as well.
mapfile -t listed < <(dpkg -L "$package" | while read -r f; do if [ -L "$f" ] || [ ! -d "$f" ]; then echo "$f"; fi; done | sort)
[ "${listed[*]}" = "${expected[*]}" ] || fail "dpkg -L lists:"$'\n'"$(printf '  %s\n' "${listed[@]}")"
for f in "${expected[@]}"; do
  [ -e "$f" ] || fail "$f not installed"
done
cmp -s "$root/modules/usb/70-stelloprog-cp210x.rules" "$rule" || fail "$rule is not the project's rule"
# `man <program>` finds its page.
for f in "${expected[@]}"; do
  if [[ $f == /usr/share/man/man1/* ]]; then
    page=$(man -w "$(basename "$f" .1.gz)") || fail "man finds no page for $(basename "$f" .1.gz)"
    [ "$page" = "$f" ] || fail "man finds $page, not $f"
  fi
done
[ "$(readlink "$sim/libcp210xmanufacturing.so.1")" = libcp210xmanufacturing.so.1.0.0 ] ||
  fail "$sim/libcp210xmanufacturing.so.1 is no link to libcp210xmanufacturing.so.1.0.0"

# The module is private to the package's programs: the loader's cache doesn't
# know it, so no other program that asks for its soname gets it.
! ldconfig -p | grep -qF libcp210xmanufacturing ||
  fail "ldconfig's cache knows the module after the install:"$'\n'"$(ldconfig -p | grep -F libcp210xmanufacturing)"

# Every library the installed files need is found, and each one they name
# themselves comes from the package itself or one it depends on.
depends=$(dpkg-query -W -f='${Depends}' "$package")
depended=$(sed 's/([^)]*)//g; s/|/,/g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
owner() {  # the package holding a library, under either of its usrmerged names
  local path=$1 p
  for p in "$path" "${path#/usr}" "/usr$path" "$(realpath "$path")" "$(realpath "$path" | sed 's|^/usr||')"; do
    dpkg -S "$p" 2>/dev/null | sed -n '1s/[:,].*//p' | grep . && return 0
  done
  return 1
}
elves=(/usr/bin/stelloprog "$show" "$station" "$modules/libcp210xmanufacturing.so.1.0.0" "$sim/libcp210xmanufacturing.so.1.0.0"
  "$sim/stelloprog-sim")
for f in "${elves[@]}"; do
  libraries=$(ldd "$f")
  [[ $libraries != *"not found"* ]] || fail "$f: a library is missing:"$'\n'"$libraries"
  while read -r soname; do
    path=$(awk -v n="$soname" '$1 == n && $2 == "=>" { print $3 }' <<<"$libraries")
    [ -n "$path" ] || fail "$f needs $soname, which ldd doesn't show:"$'\n'"$libraries"
    from=$(owner "$path") || fail "$f needs $path, which no package holds"
    [ "$from" = "$package" ] || grep -qxF "$from" <<<"$depended" ||
      fail "$f needs $path from $from, which Depends ($depends) lacks"
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# Runs a program of the package in $work with the simulated module in front,
# its calls logged to $work/calls.log, and holds its standard output to
# standard input, with no standard error and exit code 0.
rehearse() {
  local rc=0
  cat >"$work/expected"
  (cd "$work" && CP210X_SIM_STATE=$work/state.json CP210X_SIM_LOG=$work/calls.log LD_LIBRARY_PATH=$sim "$@" \
    >"$work/out" 2>"$work/err") || rc=$?
  echo "== rehearsal: $*, exit $rc"
  cat "$work/out" "$work/err"
  cmp -s "$work/out" "$work/expected" || fail "$1: unexpected standard output"
  [ ! -s "$work/err" ] || fail "$1: unexpected standard error"
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc, expected 0"
}

# A rehearsal on the simulated bridge: a bridge plugged with its command, the
# installed program with the simulated module in front.
rehearse "$sim/stelloprog-sim" plug <<'EOF'
simulated-bridge-0
EOF
echo 12345678 >"$work/serial.txt"
rehearse /usr/bin/stelloprog -v -p serial.txt <<'EOF'
Found 1 devices
0: 0001 | CP2102 USB to UART Bridge Controller | simulated-bridge-0
Serial# '12 345 678'
VID is set
PID is set to NOLT
SERIAL # is set
EOF
for field in '"serial": "12 345 678"' '"product": "nolt Quintavelor"' '"vid": "0x10C4"' '"pid": "0x813F"'; do
  grep -qF "$field" "$work/state.json" || fail "rehearsal: the simulated bridge has no $field:"$'\n'"$(cat "$work/state.json")"
done
grep -qx 'Close() = 0' "$work/calls.log" || fail "rehearsal: no Close() in the call log:"$'\n'"$(cat "$work/calls.log")"

# On its own the program starts with the USB module of its private folder (RUNPATH).
[[ $(ldd /usr/bin/stelloprog) == *"libcp210xmanufacturing.so.1 => /usr/bin/..${modules#/usr}/libcp210xmanufacturing.so.1 "* ]] ||
  fail "/usr/bin/stelloprog doesn't find the USB module in $modules:"$'\n'"$(ldd /usr/bin/stelloprog)"
bridge_attached() {
  local v
  [ -e /sys/bus/usb/drivers/cp210x ] && return 0
  for v in /sys/bus/usb/devices/*/idVendor; do
    [ "$(cat "$v" 2>/dev/null)" = 10c4 ] && return 0
  done
  return 1
}
if bridge_attached; then
  # It would program the bridge.
  echo "== a CP210x may be attached here: stelloprog not run without the simulated module"
else
  rc=0
  (cd "$work" && env -u LD_LIBRARY_PATH /usr/bin/stelloprog serial.txt >"$work/out" 2>"$work/err") || rc=$?
  echo "== stelloprog serial.txt, no LD_LIBRARY_PATH, exit $rc"
  cat "$work/out" "$work/err"
  [ "$(cat "$work/out")" = "Found 0 devices" ] || fail "unexpected standard output"
  [ "$(cat "$work/err")" = "Keine CP210x-Devices gefunden!" ] || fail "unexpected standard error"
  [ "$rc" -eq 255 ] || fail "exit code $rc, expected 255"
fi

# What the rehearsal wrote, read back, from the module it names.
rehearse "$show" <<EOF
Module: simulated bridge, state file $work/state.json, loaded from $sim/libcp210xmanufacturing.so.1.0.0
Found 1 devices
0: simulated-bridge-0
   part:           CP2102
   vendor ID:      0x10C4
   product ID:     0x813F
   product:        "nolt Quintavelor"
   serial:         "12 345 678"
   self-powered:   yes
   maximum power:  0 mA
   device version: 1.00 (0x0100)
   locked:         no
   stelloprog:     yes
EOF

# A rehearsal that missed the simulated module reaches the USB module, which
# lists no bridge (so nothing reaches USB) and names the folder to use.
rc=0
(cd "$work" && env -u LD_LIBRARY_PATH CP210X_SIM_STATE="$work/state.json" /usr/bin/stelloprog serial.txt \
  >"$work/out" 2>"$work/err") || rc=$?
echo "== rehearsal without LD_LIBRARY_PATH, exit $rc"
cat "$work/out" "$work/err"
[ "$(cat "$work/out")" = "Found 0 devices" ] || fail "rehearsal on the USB module: unexpected standard output"
grep -qF "rehearse with LD_LIBRARY_PATH=$sim" "$work/err" ||
  fail "rehearsal on the USB module: no word of LD_LIBRARY_PATH=$sim"
[ "$rc" -eq 255 ] || fail "rehearsal on the USB module: exit code $rc, expected 255"

# The station on a fresh simulated bridge: the first number of its range,
# read back, locked and journaled.
rehearse "$sim/stelloprog-sim" unplug all <<'EOF'
simulated-bridge-0
EOF
rehearse "$sim/stelloprog-sim" plug <<'EOF'
simulated-bridge-0
EOF
rehearse "$station" --ledger ledger --create-range default 1000 1999 <<'EOF'
SIMULATED range default created in the files in ledger: 1000 to 1999
EOF
rehearse "$station" --ledger ledger --vid --pid --lock --once <<'EOF'
SIMULATED bridge at simulated-bridge-0
SIMULATED   CP2102, carries "0001"
SIMULATED   taking a serial from range default
SIMULATED   writing 00 001 000
SIMULATED   checking
SIMULATED   locking
SIMULATED PASS serial 00 001 000, CP2102 at simulated-bridge-0: every field read back as written, locked
SIMULATED stopped; this session: 1 PASS, 0 FAIL, 0 REFUSED, 0 already programmed
EOF
[ "$(cat "$work/ledger/default.range")" = $'first 1000\nlast 1999\nnext 1001' ] ||
  fail "station: the range holds $(cat "$work/ledger/default.range")"
grep -q ',1000,PASS,' "$work/ledger/journal.csv" || fail "station: no PASS row in the journal"

echo "== dpkg -r, dpkg --purge"
dpkg -r "$package" >/dev/null
for f in "${expected[@]}"; do
  ! present "$f" || fail "$f is left after dpkg -r"
done
[ ! -e "$modules" ] || fail "$modules is left after dpkg -r"
dpkg --purge "$package" >/dev/null
gone || fail "dpkg still knows $package after the purge: $(status)"
echo "== the package installed, ran and was removed without a trace"
