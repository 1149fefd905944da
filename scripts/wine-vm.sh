#!/usr/bin/env bash
# A small Debian virtual machine that runs 32-bit Windows programs under Wine,
# built from Debian packages only and driven by QEMU's software CPU (no KVM).
#
#   scripts/wine-vm.sh image            build the image once per machine (cached)
#                                       and print its folder
#   scripts/wine-vm.sh where            print the image's folder, built or not
#   scripts/wine-vm.sh plan             say what building the image takes and
#                                       where it is cached
#   scripts/wine-vm.sh run IN OUT [SECONDS]
#                                       boot it with no network: folder IN is
#                                       shared read-only, the guest copies it and
#                                       runs run.sh under /bin/sh in the copy,
#                                       with the writable folder OUT as $OUT,
#                                       then powers off. The script's exit status
#                                       lands in OUT/status. Exits non-zero, with
#                                       one line saying why, if the boot does not
#                                       finish within SECONDS (default 900).
#   scripts/wine-vm.sh replay WINEHOST_EXE MODULE SCENARIO [--relocate]
#                                       boot it for one scenario: winehost plays it
#                                       on MODULE (with its declaration beside it)
#                                       and its transcript is printed
#
# The image lives outside the checkout, in $ZARN_WINE_VM_CACHE (default
# /var/cache/zarn-wine-vm), in a folder named after this script's hash, so any
# change here builds a new one. It is built in a temporary folder and renamed
# when complete; a lock keeps two runs from building it at once. Test boots use
# -snapshot, so the cached image never changes. Needs root (debootstrap, chroot).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
self="$here/$(basename "$0")"
cache="${ZARN_WINE_VM_CACHE:-/var/cache/zarn-wine-vm}"
mirror="${ZARN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# The image's key: the hash of the part of this script that makes the image.
key="$(sed -n '/^# image: begin/,/^# image: end/p' "$self" | sha256sum | cut -c1-16)"
image_dir="$cache/$key"

die() { echo "wine-vm: $*" >&2; exit 1; }
now() { date +%s; }

# image: begin
# Everything QEMU needs to start the guest; the caller appends shares and -append.
qemu_command() {
  local dir="$1"
  echo qemu-system-x86_64 -machine q35 -accel tcg -cpu qemu64 -smp 1 -m 2048 \
    -nographic -no-reboot -nic none \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -drive "file=$dir/root.img,format=raw,if=virtio,cache=unsafe"
}

# The guest's first process. It mounts what Wine needs, then either creates the
# Wine prefix (once, at image build) or runs the handed-in script, and powers off.
write_init() {
  cat >"$1" <<'INIT'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEARCH=win32
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null || true
mkdir -p /dev/shm /dev/pts
mount -t tmpfs tmp /tmp
mount -t tmpfs shm /dev/shm
mount -t devpts pts /dev/pts
hostname winejudge
mode=run
for arg in $(cat /proc/cmdline); do
  case "$arg" in zarn.mode=*) mode="${arg#zarn.mode=}" ;; esac
done
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s, mode $mode"
if [ "$mode" = prefix ]; then
  wineboot --init >/dev/null 2>&1
  echo "guest: prefix made, status $?"
  wineserver -w
  ls /root/.wine/system.reg >/dev/null && echo "guest: prefix ok"
else
  modprobe 9pnet_virtio && modprobe 9p
  mkdir -p /mnt/in /mnt/out
  mount -t 9p -o trans=virtio,version=9p2000.L,ro in /mnt/in
  mount -t 9p -o trans=virtio,version=9p2000.L out /mnt/out
  # Wine maps programs and libraries into memory from their files, which a 9p
  # share does not serve reliably (pages read as zeros): run from a copy.
  mkdir -p /tmp/in && cp -a /mnt/in/. /tmp/in/
  cd /tmp/in
  OUT=/mnt/out sh /tmp/in/run.sh >/mnt/out/run.log 2>&1
  echo $? >/mnt/out/status
  echo "guest: run.sh finished with status $(cat /mnt/out/status) after $(cut -d' ' -f1 /proc/uptime) s"
  wineserver -k 2>/dev/null || true
  cd /
  sync
  umount /mnt/out
fi
sync
mount -o remount,ro / 2>/dev/null || true
echo 1 >/proc/sys/kernel/sysrq
echo o >/proc/sysrq-trigger
sleep 60
INIT
  chmod 755 "$1"
}

build_image() {
  local started work root
  started=$(now)
  mkdir -p "$cache"
  work="$(mktemp -d "$cache/.build-XXXXXX")"
  root="$work/root"
  # Undo the chroot's mounts on any exit, then drop the half-built folder.
  trap 'for m in dev/pts dev sys proc; do umount -l "$root/$m" 2>/dev/null || true; done; rm -rf "$work"' EXIT

  echo "wine-vm: building the image in $work (5-15 minutes)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log" >&2; die "debootstrap failed"; }
  echo "wine-vm: base system after $(( $(now) - started )) s"

  # A small initramfs: only what finds and mounts the virtio root disk.
  mkdir -p "$root/etc/initramfs-tools/conf.d"
  echo "MODULES=list" >"$root/etc/initramfs-tools/conf.d/zarn"
  printf '%s\n' virtio_pci virtio_blk crc32c_generic ext4 >"$root/etc/initramfs-tools/modules"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"

  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  # i386 maintainer scripts cannot run on a kernel without 32-bit support; only
  # glib's postinst tries, tolerates the failure, and Wine does not need it.
  chroot "$root" /bin/sh -c '
    set -e
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confold \
      linux-image-amd64 initramfs-tools kmod wine wine32:i386
    apt-get clean
  ' >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; die "installing the guest packages failed"; }
  for m in dev/pts dev sys proc; do umount "$root/$m"; done
  echo "wine-vm: packages after $(( $(now) - started )) s"

  rm -rf "$root"/usr/share/doc/* "$root"/usr/share/man/* "$root"/usr/share/locale/* "$root"/var/lib/apt/lists/*
  local kdir
  kdir="$(ls -d "$root"/lib/modules/*)"
  rm -rf "$kdir"/kernel/drivers/{gpu,net/wireless,media,infiniband,staging,bluetooth,isdn} "$kdir"/kernel/sound
  chroot "$root" depmod "$(basename "$kdir")"
  write_init "$root/sbin/zarn-init"
  cp "$root"/boot/vmlinuz-* "$work/vmlinuz"
  cp "$root"/boot/initrd.img-* "$work/initrd.img"
  mke2fs -q -t ext4 -d "$root" "$work/root.img" 4G >/dev/null
  rm -rf "$root"
  echo "wine-vm: disk image after $(( $(now) - started )) s"

  # One boot, writing to the image, creates the Wine prefix.
  local log="$work/prefix-boot.log"
  # shellcheck disable=SC2046
  timeout -k 10 1800 $(qemu_command "$work") \
    -append "root=/dev/vda rw console=ttyS0 init=/sbin/zarn-init panic=-1 quiet zarn.mode=prefix" \
    </dev/null >"$log" 2>&1 || true
  grep -q "guest: prefix ok" "$log" || { tail -30 "$log" >&2; die "creating the Wine prefix failed"; }
  echo "wine-vm: Wine prefix after $(( $(now) - started )) s"

  rm -f "$work/debootstrap.log" "$work/install.log"
  trap - EXIT
  mv "$work" "$image_dir"
  echo "wine-vm: image ready in $image_dir after $(( $(now) - started )) s ($(du -sh "$image_dir" | cut -f1) on disk)"
}

# image: end

# What building the image takes, as measured (README, "Times"), and where it goes.
plan() {
  echo "Debian 12 with Wine, from Debian's packages (downloaded), about 1.7 GB on disk" \
    "(a sparse 4 GB file), 1.5 to 2 minutes on two cores (longer on a busy machine); cached in $image_dir"
}

ensure_image() {
  for tool in qemu-system-x86_64 debootstrap mke2fs flock timeout; do
    command -v "$tool" >/dev/null || die "$tool is missing: scripts/deps.sh test installs what the tests need"
  done
  mkdir -p "$cache" || die "cannot create $cache (set ZARN_WINE_VM_CACHE to a writable folder)"
  exec 9>"$cache/lock"
  flock 9
  if [ ! -f "$image_dir/root.img" ]; then
    [ "$(id -u)" = 0 ] || die "building the image needs root (debootstrap and chroot): $(plan)"
    echo "wine-vm: building the judge's virtual machine image, once per machine: $(plan)"
    build_image
    # Images made by earlier versions of this script are of no further use.
    find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" ! -name ".build-*" -exec rm -rf {} +
  fi
  flock -u 9
}

run_guest() {
  local in out seconds started status
  in="$(cd "$1" && pwd)"; out="$(mkdir -p "$2" && cd "$2" && pwd)"; seconds="${3:-900}"
  [ -f "$in/run.sh" ] || die "no run.sh in $in"
  rm -f "$out/status"
  started=$(now)
  # shellcheck disable=SC2046
  timeout -k 10 "$seconds" $(qemu_command "$image_dir") -snapshot \
    -virtfs "local,path=$in,mount_tag=in,security_model=none,readonly=on" \
    -virtfs "local,path=$out,mount_tag=out,security_model=none" \
    -append "root=/dev/vda rw console=ttyS0 init=/sbin/zarn-init panic=-1 quiet zarn.mode=run" \
    </dev/null >"$out/console.log" 2>&1 && status=0 || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    tail -20 "$out/console.log" >&2
    die "the virtual machine did not finish within $seconds s; stopped it"
  fi
  [ -f "$out/status" ] || { tail -20 "$out/console.log" >&2; die "the guest powered off without running run.sh (QEMU status $status)"; }
  echo "wine-vm: boot, run and power-off took $(( $(now) - started )) s"
}

# One scenario played by winehost on MODULE, its transcript on stdout.
replay() {
  local exe="$1" module="$2" scenario="$3" relocate="${4:-}" work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/in" "$work/out"
  cp "$exe" "$work/in/winehost.exe"
  cp "$module" "$scenario" "$work/in/"
  if [ -f "$module.json" ]; then cp "$module.json" "$work/in/"; fi
  echo "wine winehost.exe run '$(basename "$module")' '$(basename "$scenario")' $relocate" \
    ">\"\$OUT/transcript.txt\" 2>\"\$OUT/errors.txt\"" >"$work/in/run.sh"
  ensure_image
  run_guest "$work/in" "$work/out" 900 >&2
  tr -d '\r' <"$work/out/transcript.txt"
  tr -d '\r' <"$work/out/errors.txt" >&2
}

case "${1:-}" in
  image) ensure_image; echo "$image_dir" ;;
  where) echo "$image_dir" ;;
  plan) plan ;;
  run) [ $# -ge 3 ] || die "usage: wine-vm.sh run IN OUT [SECONDS]"; ensure_image; run_guest "$2" "$3" "${4:-}" ;;
  replay)
    [ $# -ge 4 ] || die "usage: wine-vm.sh replay WINEHOST_EXE MODULE SCENARIO [--relocate]"
    replay "$2" "$3" "$4" "${5:-}" ;;
  *) die "usage: wine-vm.sh image | where | plan | run IN OUT [SECONDS] | replay WINEHOST_EXE MODULE SCENARIO [--relocate]" ;;
esac
