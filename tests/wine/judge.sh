#!/usr/bin/env bash
# The Win32 judge: runs winehost.exe under Wine in the virtual machine that
# scripts/wine-vm.sh makes, once for every case, in one boot, and compares
# what it printed with gaugehost's transcripts.
#
#   judge.sh run WORK SOURCE_DIR DIST_DIR FIXTURE_DIR WINEHOST_EXE
#       stage the files in WORK/in, boot, leave the results in WORK/out
#   judge.sh same WORK GAUGEHOST MODULE SCENARIO [BASE]
#       the case's Wine transcript equals gaugehost's (at BASE, when given)
#   judge.sh fault WORK
#       the broken fixture stopped winehost with a one-line error naming the rule
#   judge.sh fact WORK MODULE TEXT
#       winehost's facts about MODULE hold the line TEXT
set -euo pipefail

# The broken fixtures run under Wine, each with the one line winehost must
# stop with: a callee-saved register, the stack, the x87 stack, a text buffer.
fixtures=(
  "clobbered_ebx|handler of area 2: EBX not preserved (0xBEEF0B0B became 0x12345678)"
  "wrong_argument_pop|handler of area 2: ESP off by -8 after return (8 bytes of arguments left on the stack)"
  "x87_leftover|source callback of element 3: x87 stack left with 2 values (one expected)"
  "text_overflow|string callback of element 2: wrote past its two-byte text buffer"
)

die() { echo "judge: $*" >&2; exit 1; }
case_name() { echo "$(basename "$1" .gau)-$(basename "$2" .scenario)${3:+-moved}"; }

command="${1:-}"; work="${2:-}"
[ -n "$work" ] || die "usage: judge.sh run|same|fault|fact WORK ..."

if [ "$command" = run ]; then
  source_dir="$3" dist="$4" fixture_dir="$5" exe="$6"
  rm -rf "$work/in" "$work/out"
  mkdir -p "$work/in" "$work/out"
  cp "$exe" "$dist"/Zarn.*.gau "$dist"/Zarn.*.gau.json "$source_dir"/examples/*-session.scenario "$work/in/"
  for fixture in "${fixtures[@]}"; do cp "$fixture_dir/fixture.${fixture%%|*}".gau* "$work/in/"; done
  cp "$source_dir/tests/wine/fault.scenario" "$work/in/"
  {
    # A persistent Wine server keeps Wine's own services running between the
    # programs, so only the first one waits for them to start.
    echo 'wineserver -p'
    echo 'one() { name="$1"; shift; start=$(date +%s.%N);'
    echo '  wine winehost.exe "$@" >"$OUT/$name.txt" 2>"$OUT/$name.err"; echo $? >"$OUT/$name.status";'
    echo '  awk -v name="$name" -v start="$start" -v end="$(date +%s.%N)" '"'"'BEGIN { printf "%s %.1f\n", name, end - start }'"'"' >>"$OUT/times"; }'
    for module in transponder radio; do
      for moved in "" --relocate; do
        echo "one $(case_name "Zarn.$module.gau" "$module-session.scenario" "$moved") run Zarn.$module.gau $module-session.scenario $moved"
      done
      echo "one facts-$module facts Zarn.$module.gau"
      echo "one facts-$module-moved facts Zarn.$module.gau --relocate"
    done
    for fixture in "${fixtures[@]}"; do
      echo "one fault-${fixture%%|*} run fixture.${fixture%%|*}.gau fault.scenario"
    done
  } >"$work/in/run.sh"
  # Everything below also goes to WORK/summary.txt, which scripts/test.sh shows.
  exec > >(tee "$work/summary.txt") 2>&1
  started=$(date +%s)
  "$source_dir/scripts/wine-vm.sh" image >"$work/image.log" || { cat "$work/image.log"; die "no virtual machine image"; }
  grep -v "^/" "$work/image.log" || true
  echo "judge: image ready after $(( $(date +%s) - started )) s"
  "$source_dir/scripts/wine-vm.sh" run "$work/in" "$work/out" 1200
  echo "judge: the guest's times (s) for each program under Wine:"
  sed 's/^/  /' "$work/out/times" 2>/dev/null || true
  grep -h "guest:" "$work/out/console.log" | sed 's/^/  /' || true
  [ "$(cat "$work/out/status")" = 0 ] || { cat "$work/out/run.log" >&2; die "the guest's run script failed"; }
  exit 0
fi

out="$work/out"
[ -f "$out/status" ] || die "no results in $out: the virtual machine run did not happen or failed"
case "$command" in
  same)
    gaugehost="$3" module="$4" scenario="$5" base="${6:-}"
    name="$(case_name "$module" "$scenario" "$base")"
    [ "$(cat "$out/$name.status")" = 0 ] || { cat "$out/$name.err" >&2; die "$name: winehost failed under Wine (status $(cat "$out/$name.status"))"; }
    "$gaugehost" run "$module" "$scenario" --transcript ${base:+--base "$base"} >"$work/$name.gaugehost.txt"
    tr -d '\r' <"$out/$name.txt" >"$work/$name.wine.txt"
    diff -u "$work/$name.gaugehost.txt" "$work/$name.wine.txt" && echo "judge: $name: $(grep -c . "$work/$name.wine.txt") transcript lines, the same under Wine"
    ;;
  fault)
    for entry in "${fixtures[@]}"; do
      fixture="${entry%%|*}" want="winehost: ${entry#*|}"
      status="$(cat "$out/fault-$fixture.status")"
      err="$(tr -d '\r' <"$out/fault-$fixture.err")"
      echo "judge: fixture $fixture under Wine: status $status: $err"
      [ "$status" = 3 ] || die "fixture $fixture: expected winehost to stop with status 3, got $status"
      [ "$err" = "$want" ] || die "fixture $fixture: expected the one line \"$want\""
    done
    ;;
  fact)
    module="$3" text="$4"
    for file in "$out/facts-$module" "$out/facts-$module-moved"; do
      [ "$(cat "$file.status")" = 0 ] || { cat "$file.err" >&2; die "facts-$module: winehost failed"; }
      tr -d '\r' <"$file.txt" | grep -qxF "$text" || { cat "$file.txt" >&2; die "$(basename "$file"): no line \"$text\""; }
    done
    echo "judge: $module at both bases: $text"
    ;;
  *) die "unknown command $command" ;;
esac
