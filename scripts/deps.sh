#!/usr/bin/env bash
# Installs, as root with apt-get, what one of the two commands needs and the
# machine lacks. Safe to run again: it only asks apt for missing packages.
#   scripts/deps.sh build   the modules, their art and gaugehost
#   scripts/deps.sh test    all of that, plus every test suite, the fuzzer,
#                           the benchmarks and the browser test
set -euo pipefail

build_packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  libunicorn-dev libcairo2-dev libfreetype-dev fonts-liberation
  libcli11-dev libboost-dev nlohmann-json3-dev
  zip
)
test_packages=(
  googletest libgtest-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev lld
  chromium chromium-driver python3-selenium
)
# The Win32 judge (tests/wine): a virtual machine built from Debian packages,
# in which winehost runs the modules under Wine.
judge_packages=(
  qemu-system-x86 debootstrap e2fsprogs
)

case "${1:-}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}" "${judge_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh build|test" >&2; exit 2 ;;
esac

# Another apt or dpkg (an unattended upgrade, a second install) may hold the
# package lock: wait for it this long, then give up naming what held it.
lock_wait=300
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# The process holding one of the package locks, as "process PID (COMMAND)";
# nothing when none is held. apt and dpkg lock them with fcntl, which
# /proc/locks lists as "N: POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE ...".
lock_holder() {
  local file inode pid command
  for file in "${lock_files[@]}"; do
    [ -e "$file" ] || continue
    inode="$(stat -c %i "$file")"
    pid="$(awk -v inode="$inode" '$2 != "->" { split($6, id, ":"); if (id[3] == inode) { print $5; exit } }' /proc/locks)"
    [ -n "$pid" ] || continue
    command="$(tr '\0\n' '  ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-120 || true)"
    echo "process $pid (${command% })"
    return
  done
}

wait_for_lock() {
  local waited=0 holder
  while holder="$(lock_holder)" && [ -n "$holder" ]; do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "deps.sh: the package lock is still held after ${lock_wait} s, by $holder; run this again when it is done" >&2
      exit 1
    fi
    [ "$waited" -gt 0 ] || echo "deps.sh: the package lock is held by $holder; waiting up to ${lock_wait} s" >&2
    sleep 5
    waited=$((waited + 5))
  done
}

# apt-get, waiting for the lock itself too (another apt may take it between
# the check above and this start); a failure says who held the lock, if anyone.
apt_get() {
  wait_for_lock
  if ! apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"; then
    local holder
    holder="$(lock_holder)"
    [ -z "$holder" ] || echo "deps.sh: apt-get $1 failed while the package lock was held by $holder" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
