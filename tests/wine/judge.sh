#!/usr/bin/env bash
# The Win32 judge: runs winehost.exe under Wine in the virtual machine that
# scripts/wine-vm.sh makes, every case in one boot, and compares what it
# printed with gaugehost.
#
#   judge.sh run WORK SOURCE_DIR DIST_DIR FIXTURE_DIR WINEHOST_EXE GAUGEHOST JUDGE_HOST GAUGES
#       stage the cases in WORK/in, play them in gaugehost while the virtual
#       machine plays them under Wine, leave Wine's results in WORK/out and
#       the comparisons in WORK/results; WORK/summary.txt ends with one line
#       per gauge and per kind of case. GAUGES: the module names of every
#       gauge the build registers (its zarn_gauge lines), space-separated
#   judge.sh same WORK GAUGEHOST MODULE SCENARIO [BASE|-] [OPTION...]
#       the case's Wine transcript equals gaugehost's (at BASE, when given;
#       gaugehost run with the OPTIONs)
#   judge.sh fault WORK
#       the broken fixture stopped winehost with a one-line error naming the rule
#   judge.sh fact WORK MODULE TEXT
#       winehost's facts about MODULE hold the line TEXT
#   judge.sh check WORK KIND
#       the comparison of KIND (a module's name, wsprintfA, msvcrt_printf,
#       faults or call_lists) found no difference; otherwise prints the first one
#   judge.sh replay WINEHOST_EXE MODULE SCENARIO [--relocate]
#       boots the virtual machine for one scenario and prints its Wine transcript
set -euo pipefail

# The broken fixtures run under Wine, each with the one line winehost must
# stop with: a callee-saved register, the stack, the x87 stack (two values,
# and all eight, which wrap TOP round to where none leave it), a text buffer.
fixtures=(
  "clobbered_ebx|handler of area 2: EBX not preserved (0xBEEF0B0B became 0x12345678)"
  "wrong_argument_pop|handler of area 2: ESP off by -8 after return (8 bytes of arguments left on the stack)"
  "x87_leftover|source callback of element 3: x87 stack left with 2 values (one expected)"
  "x87_full_stack|source callback of element 3: x87 stack left with 8 values (one expected)"
  "text_overflow|string callback of element 2: wrote past its two-byte text buffer"
)

# The random sessions: NAME|FILE|N|DLLS, N sessions at the module's
# preferred base and N moved, of `actions` actions each, FILE under dist
# (the built gauges) or fixtures, with the DLLs it needs beside it; the n-th
# set's seeds start at n * 1000000 + 1. Every gauge the build registers
# (the GAUGES argument); the fixture x87_arithmetic, which returns x87
# arithmetic of the host's value, so its sessions show the precision and
# rounding each call ran under; and the knob gauge built with the
# toolchains' defaults (tests/fixtures/ordinary): mingw C at -O2, the same
# linked statically, clang with lld, C++ linked statically, a static runtime
# on KERNEL32 alone, "%.2f" through the runtime's own printf and through
# msvcrt's, and the C++ build with its DLLs beside it.
session_sets=()
ordinary_sessions=(c_o2 c_static clang_lld cpp_static kernel32_only printf_float printf_msvcrt)
cpp_dlls="libgcc_s_dw2-1.dll libstdc++-6.dll"
actions=50
wsprintf_seed=1  # the corpus's size is the generator's own (judge_host wsprintf-cases)
printf_seed=1    # and msvcrt's printf family's (judge_host printf-cases)

# Gauges built the ordinary way (tests/fixtures/ordinary), each with its
# scenario: the C++ build with the toolchain's DLLs beside it, which Windows
# finds in the folder of the program that loads the gauge; the order gauge
# with its two DLLs, whose entry routine refuses the load unless the loader
# names its modules as Windows does; the build that prints "%.2f" through
# the runtime's own printf and the one that prints through msvcrt's
# _vsnprintf; and the C build linked statically.
ordinary_cases=(
  "ordinary.cpp_dlls|knob.scenario|libgcc_s_dw2-1.dll libstdc++-6.dll"
  "ordinary.order|knob.scenario|order_log.dll order_middle.dll"
  "ordinary.printf_float|knob_printf_float.scenario|"
  "ordinary.printf_msvcrt|knob_printf_msvcrt.scenario|"
  "ordinary.c_static|knob.scenario|"
)

# The call lists: for each of these builds, the Windows functions the
# module's own code calls at load, in each routine of calls.scenario and at
# unload, gaugehost's (run --calls) against Wine's call trace.
call_fixtures=(c_o2 c_static clang_lld cpp_static kernel32_only printf_float printf_msvcrt cpp_dlls)

# Faults: NAME|FIXTURE|N|DLLS, the fixture (a file under the fixtures'
# folder, less .gau) played with install argument N, then unloaded, with the
# DLLs it needs beside it. The processor faults are the handler of area 2
# faulting in the way N picks.
# Left out, as Wine and Windows part ways there: lgdt, lidt, ltr, invlpg,
# rdmsr and wrmsr (Wine reports an access violation, Windows a privileged
# instruction) and sysenter and syscall (under Wine they reach the Linux
# kernel). The readonly_ fixtures keep a record the host writes in read-only
# data: the host's store there faults under Wine, and gaugehost refuses it.
# At the unload: module_deinit running ud2, and a function registered with
# msvcrt's atexit, which runs at the process's end, when its module is gone.
fault_cases=(
  "read_unmapped|fixture.processor_fault|0|"
  "write_unmapped|fixture.processor_fault|1|"
  "write_read_only|fixture.processor_fault|2|"
  "execute_unmapped|fixture.processor_fault|3|"
  "execute_read_only|fixture.processor_fault|4|"
  "stack_overflow|fixture.processor_fault|5|"
  "int3|fixture.processor_fault|6|"
  "ud2|fixture.processor_fault|7|"
  "integer_divide_by_zero|fixture.processor_fault|8|"
  "x87_divide_by_zero|fixture.processor_fault|9|"
  "cli|fixture.privileged_instruction|0|"
  "hlt|fixture.privileged_instruction|1|"
  "in|fixture.privileged_instruction|2|"
  "out|fixture.privileged_instruction|3|"
  "read_cr0|fixture.privileged_instruction|10|"
  "write_cr0|fixture.privileged_instruction|11|"
  "write_dr7|fixture.privileged_instruction|12|"
  "readonly_import_table|fixture.readonly_import_table|0|"
  "readonly_root|fixture.readonly_root|0|"
  "readonly_window|fixture.readonly_window|0|"
  "readonly_source_variable|fixture.readonly_source_variable|0|"
  "readonly_knob|fixture.readonly_knob|0|"
  "module_deinit_fault|fixture.fault_at_unload|0|"
  "exit_function_after_unload|ordinary/ordinary.order_atexit|0|order_log.dll order_middle.dll"
)

die() { echo "judge: $*" >&2; exit 1; }
case_name() { echo "$(basename "$1" .gau)-$(basename "$2" .scenario)${3:+-moved}"; }
seconds_since() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.0f s", to - from }'; }

command="${1:-}"
if [ "$command" = replay ]; then
  [ $# -ge 4 ] || die "usage: judge.sh replay WINEHOST_EXE MODULE SCENARIO [--relocate]"
  exec "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-vm.sh" "$@"
fi

work="${2:-}"
[ -n "$work" ] || die "usage: judge.sh run|same|fault|fact|check|replay WORK ..."

if [ "$command" = run ]; then
  source_dir="$3" dist="$4" fixture_dir="$5" exe="$6" gaugehost="$7" judge_host="$8" gauges="${9:-}"
  [ -n "$gauges" ] || die "usage: judge.sh run WORK SOURCE_DIR DIST_DIR FIXTURE_DIR WINEHOST_EXE GAUGEHOST" \
    "JUDGE_HOST GAUGES"
  for gauge in $gauges; do session_sets+=("$gauge|$dist/$gauge.gau|1000|"); done
  session_sets+=("fixture.x87_arithmetic|$fixture_dir/fixture.x87_arithmetic.gau|200|")
  for build in "${ordinary_sessions[@]}"; do
    session_sets+=("ordinary.$build|$fixture_dir/ordinary/ordinary.$build.gau|1000|")
  done
  session_sets+=("ordinary.cpp_dlls|$fixture_dir/ordinary/ordinary.cpp_dlls.gau|1000|$cpp_dlls")
  wsprintf_cases="$("$judge_host" wsprintf-cases)"
  printf_cases="$("$judge_host" printf-cases)"
  in="$work/in" ours="$work/gaugehost" results="$work/results"
  rm -rf "$in" "$work/out" "$ours" "$results" "$work/replay"
  mkdir -p "$in" "$work/out" "$ours" "$results" "$work/replay"
  # Everything below also goes to WORK/summary.txt, which scripts/test.sh shows.
  exec > >(tee "$work/summary.txt") 2>&1
  started=$(date +%s.%N)

  # Every module goes into WORK/in with its declaration, the DLLs it needs
  # beside it: both hosts load it from there.
  stage() {
    local file="$1" dll
    shift
    [ -f "$file" ] || die "no $file: the build did not make it"
    cp "$file" "$in/"
    if [ -f "$file.json" ]; then cp "$file.json" "$in/"; fi
    for dll in "$@"; do cp "$(dirname "$file")/$dll" "$in/"; done
  }
  cp "$exe" "$source_dir"/examples/*-session.scenario "$source_dir/tests/wine/calls.scenario" "$in/"
  for module in transponder radio; do stage "$dist/Zarn.$module.gau"; done
  for fixture in "${fixtures[@]}"; do stage "$fixture_dir/fixture.${fixture%%|*}.gau"; done
  cp "$source_dir/tests/wine/fault.scenario" "$in/"
  for entry in "${ordinary_cases[@]}"; do
    IFS='|' read -r module scenario dlls <<<"$entry"
    # shellcheck disable=SC2086
    stage "$fixture_dir/ordinary/$module.gau" $dlls
    cp "$source_dir/tests/fixtures/ordinary/$scenario" "$in/"
  done
  for build in "${call_fixtures[@]}"; do
    # shellcheck disable=SC2086
    stage "$fixture_dir/ordinary/ordinary.$build.gau" $([ "$build" = cpp_dlls ] && echo $cpp_dlls)
  done
  : >"$work/fault-cases.txt"
  for entry in "${fault_cases[@]}"; do
    IFS='|' read -r name fixture argument dlls <<<"$entry"
    # shellcheck disable=SC2086
    stage "$fixture_dir/$fixture.gau" $dlls
    printf 'install %s\ninitialize\nrefresh\nclick 15 60\n' "$argument" >"$in/fault-$name.scenario"
    echo "$name $in/$(basename "$fixture").gau $in/fault-$name.scenario $([ -n "$dlls" ] && echo 1 || echo 0)" \
      >>"$work/fault-cases.txt"
  done
  step=$(date +%s.%N)
  n=0 modules=() beside=()
  for entry in "${session_sets[@]}"; do
    IFS='|' read -r module file count dlls <<<"$entry"
    n=$((n + 1))
    modules+=("$module")
    # shellcheck disable=SC2086
    stage "$file" $dlls
    beside[$n]=""
    if [ -n "$dlls" ]; then beside[$n]=--dlls-beside-gauge; fi
    # shellcheck disable=SC2086
    "$judge_host" write-sessions "$in/$module.gau" $((n * 1000000 + 1)) "$count" "$actions" \
      "$in/sessions-$module-preferred.txt" ${beside[$n]}
    # shellcheck disable=SC2086
    "$judge_host" write-sessions "$in/$module.gau" $((n * 1000000 + count + 1)) "$count" "$actions" \
      "$in/sessions-$module-moved.txt" ${beside[$n]}
  done
  echo "judge: sessions written in $(seconds_since "$step")"

  {
    # A persistent Wine server keeps Wine's own services running between the
    # programs, so only the first one waits for them to start.
    echo 'wineserver -p'
    echo 'took() { end=$(date +%s.%N);'
    echo '  awk -v name="$1" -v start="$2" -v end="$end" '"'"'BEGIN { printf "%s %.1f\n", name, end - start }'"'"' >>"$OUT/times"; }'
    echo 'one() { name="$1"; shift; start=$(date +%s.%N);'
    echo '  wine winehost.exe "$@" >"$OUT/$name.txt" 2>"$OUT/$name.err"; echo $? >"$OUT/$name.status"; took "$name" "$start"; }'
    # The same under Wine's call trace, which goes to NAME.trace.
    echo 'traced() { name="$1"; shift; start=$(date +%s.%N);'
    echo '  WINEDEBUG=+relay wine winehost.exe "$@" >"$OUT/$name.txt" 2>"$OUT/$name.trace"; echo $? >"$OUT/$name.status";'
    echo '  took "$name" "$start"; }'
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
    for entry in "${ordinary_cases[@]}"; do
      IFS='|' read -r module scenario dlls <<<"$entry"
      echo "one $(case_name "$module.gau" "$scenario" "") run $module.gau $scenario"
    done
    for module in "${modules[@]}"; do
      echo "one sessions-$module-preferred sessions $module.gau sessions-$module-preferred.txt"
      echo "one sessions-$module-moved sessions $module.gau sessions-$module-moved.txt --relocate"
    done
    echo "one wsprintf wsprintf $wsprintf_seed $wsprintf_cases"
    echo "one printf printf $printf_seed $printf_cases"
    for entry in "${fault_cases[@]}"; do
      IFS='|' read -r name fixture argument dlls <<<"$entry"
      echo "one fault-$name run $(basename "$fixture").gau fault-$name.scenario"
    done
    # The call trace shows every function it can: none is left out by name.
    echo "wine reg add 'HKCU\\Software\\Wine\\Debug' /v RelayExclude /t REG_SZ /d zarn.none /f" \
      ">\"\$OUT/relay-exclude.txt\" 2>&1"
    echo "one exports exports KERNEL32.dll msvcrt.dll USER32.dll ntdll.dll"
    echo "traced exports-traced exports KERNEL32.dll msvcrt.dll USER32.dll ntdll.dll"
    for build in "${call_fixtures[@]}"; do
      echo "traced calls-$build run ordinary.$build.gau calls.scenario --mark-calls"
    done
  } >"$in/run.sh"

  # gaugehost plays the same cases on the other processor while the virtual
  # machine boots and runs them on one.
  (
    n=0
    for module in "${modules[@]}"; do
      n=$((n + 1))
      for base in preferred moved; do
        step=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$judge_host" play-sessions "$in/$module.gau" "$in/sessions-$module-$base.txt" \
          "$([ $base = moved ] && echo 0x30000000 || echo 0)" "$ours/sessions-$module-$base.txt" ${beside[$n]}
        echo "  sessions-$module-$base $(seconds_since "$step")"
      done
    done
    step=$(date +%s.%N)
    "$judge_host" play-wsprintf "$wsprintf_seed" "$wsprintf_cases" "$ours/wsprintf.txt"
    echo "  wsprintf $(seconds_since "$step")"
    step=$(date +%s.%N)
    "$judge_host" play-printf "$printf_seed" "$printf_cases" "$ours/printf.txt"
    echo "  printf $(seconds_since "$step")"
    step=$(date +%s.%N)
    "$judge_host" play-faults "$work/fault-cases.txt" "$ours"
    echo "  faults $(seconds_since "$step")"
    step=$(date +%s.%N)
    for build in "${call_fixtures[@]}"; do
      set +e
      # shellcheck disable=SC2046
      "$gaugehost" run "$in/ordinary.$build.gau" "$in/calls.scenario" --calls \
        $([ "$build" = cpp_dlls ] && echo --dlls-beside-gauge) >"$ours/calls-$build.txt" 2>"$ours/calls-$build.err"
      echo $? >"$ours/calls-$build.status"
      set -e
    done
    echo "  call lists $(seconds_since "$step")"
  ) >"$ours/times" 2>&1 &
  ours_pid=$!

  step=$(date +%s.%N)
  "$source_dir/scripts/wine-vm.sh" image >"$work/image.log" || { cat "$work/image.log"; die "no virtual machine image"; }
  grep -v "^/" "$work/image.log" || true
  echo "judge: image ready after $(seconds_since "$step")"
  step=$(date +%s.%N)
  "$source_dir/scripts/wine-vm.sh" run "$in" "$work/out" 3000
  echo "judge: the virtual machine's boot, run and power-off took $(seconds_since "$step"); each program under Wine (s):"
  sed 's/^/  /' "$work/out/times" 2>/dev/null || true
  grep -h "guest:" "$work/out/console.log" | sed 's/^/  /' || true
  step=$(date +%s.%N)
  wait "$ours_pid" || { cat "$ours/times"; die "gaugehost's side of the judge failed"; }
  echo "judge: gaugehost's side, on the other processor meanwhile, took (waited $(seconds_since "$step") for it after the boot):"
  cat "$ours/times"
  [ "$(cat "$work/out/status")" = 0 ] || { cat "$work/out/run.log" >&2; die "the guest's run script failed"; }

  # Each comparison leaves its summary line, the first difference and an
  # exit status in WORK/results for `judge.sh check`.
  step=$(date +%s.%N)
  compare() {
    local kind="$1"; shift
    set +e
    "$judge_host" "$@" >"$results/$kind.summary" 2>"$results/$kind.details"
    echo $? >"$results/$kind.status"
    set -e
    cat "$results/$kind.details"
  }
  for module in "${modules[@]}"; do
    runs=()
    for base in preferred moved; do
      runs+=("$base" "$in/sessions-$module-$base.txt" "$ours/sessions-$module-$base.txt"
             "$work/out/sessions-$module-$base.txt" "$work/out/sessions-$module-$base.err")
    done
    compare "$module" compare-sessions "$in/$module.gau" "$work/replay" "$gaugehost" "$exe" "${runs[@]}"
  done
  compare wsprintfA compare-wsprintf "$wsprintf_seed" "$ours/wsprintf.txt" "$work/out/wsprintf.txt"
  compare msvcrt_printf compare-printf "$printf_seed" "$ours/printf.txt" "$work/out/printf.txt"
  compare faults compare-faults "$work/fault-cases.txt" "$ours" "$work/out"
  calls=()
  for build in "${call_fixtures[@]}"; do
    calls+=("ordinary.$build" "$ours/calls-$build.txt" "$ours/calls-$build.status" "$work/out/calls-$build.trace"
            "$work/out/calls-$build.status")
  done
  if [ "$(cat "$work/out/exports.status")" = 0 ] && [ "$(cat "$work/out/exports-traced.status")" = 0 ]; then
    compare call_lists compare-calls "$work/out/exports.txt" "$work/out/exports-traced.txt" "${calls[@]}"
  else
    why="$(cat "$work/out/exports.err" "$work/out/exports-traced.trace" | tail -1)"
    echo "judge: call lists: winehost exports failed under Wine: $why" | tee "$results/call_lists.summary"
    echo 1 >"$results/call_lists.status"
    : >"$results/call_lists.details"
  fi
  echo "judge: compared in $(seconds_since "$step"); the whole judge took $(seconds_since "$started")"
  for kind in "${modules[@]}" wsprintfA msvcrt_printf faults call_lists; do cat "$results/$kind.summary"; done
  exit 0
fi

out="$work/out"
[ -f "$out/status" ] || die "no results in $out: the virtual machine run did not happen or failed"
case "$command" in
  same)
    gaugehost="$3" module="$4" scenario="$5" base="${6:-}"
    shift $(( $# < 6 ? $# : 6 ))
    [ "$base" = - ] && base=""
    name="$(case_name "$module" "$scenario" "$base")"
    [ "$(cat "$out/$name.status")" = 0 ] || { cat "$out/$name.err" >&2; die "$name: winehost failed under Wine (status $(cat "$out/$name.status"))"; }
    "$gaugehost" run "$module" "$scenario" --transcript ${base:+--base "$base"} "$@" >"$work/$name.gaugehost.txt"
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
  check)
    kind="$3" results="$work/results"
    [ -f "$results/$kind.status" ] || die "no comparison of $kind in $results"
    cat "$results/$kind.details" "$results/$kind.summary"
    [ "$(cat "$results/$kind.status")" = 0 ]
    ;;
  *) die "unknown command $command" ;;
esac
