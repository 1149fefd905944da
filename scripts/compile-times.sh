#!/usr/bin/env bash
# Prints how much processor time (user + system, seconds) each C++ file of the
# given folders takes to compile, and their total: the figure to watch when
# changing headers, precompiled headers or the libraries' compilation modes.
#
#   scripts/compile-times.sh [--tests] [--files] [--build-dir DIR] [FOLDER...]
#                                       (default folders: host art)
#
# It configures its own folder (build-times/ unless --build-dir names another)
# as scripts/build.sh configures build/: RelWithDebInfo, and with --tests
# BUILD_TESTING on, as scripts/test.sh does. A target built as one unity
# translation unit is one line, named by its folder and target; --files
# compiles file by file instead (-DCMAKE_UNITY_BUILD=OFF), for comparison.
# It makes the generated sources the files need, then runs their compile
# commands from compile_commands.json one after another without ccache, the
# precompiled headers first. Processor time moves far less than wall time
# when other work shares the machine, but it still grows on a crowded
# machine: compare figures taken under like load (the load is printed with
# the total).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/compile-times.sh [--tests] [--files] [--build-dir DIR] [FOLDER...]" >&2; exit 2; }
testing=OFF
unity=ON
dir=build-times
folders=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tests) testing=ON ;;
    --files) unity=OFF ;;
    --build-dir) [ $# -ge 2 ] || usage; dir="$2"; shift ;;
    -*) usage ;;
    *) folders+=("${1%/}") ;;
  esac
  shift
done
[ ${#folders[@]} -gt 0 ] || folders=(host art)

cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="$testing" \
  -DCMAKE_UNITY_BUILD="$unity" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

exec python3 - "$PWD" "$(cd "$dir" && pwd)" "${folders[@]}" <<'EOF'
import json, os, resource, shlex, subprocess, sys, time

source, build, folders = sys.argv[1], sys.argv[2], sys.argv[3:]

def owner(path):
    """The file's name relative to the build or source folder, if it lies in one of the folders."""
    for top in (build, source):  # the build folder may sit inside the source folder
        rel = os.path.relpath(path, top)
        if not rel.startswith(".."):
            return rel if any(rel == f or rel.startswith(f + "/") for f in folders) else None
    return None

def unity_includes(path):
    """The files a unity source includes, in its order."""
    files = []
    for line in open(path):
        if line.startswith("#include "):
            files.append(line.split('"')[1])
    return files

entries = []
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    name = owner(path)
    if name is None:
        continue
    entry["path"] = path
    if os.path.basename(path).startswith("cmake_pch"):
        # CMake's source for a target's precompiled header: name it by its target.
        target = os.path.basename(os.path.dirname(path)).removesuffix(".dir")
        name = f"{os.path.dirname(os.path.dirname(os.path.dirname(name)))}/ (precompiled header of {target})"
        entries.append((0, name, entry))
    elif os.path.basename(os.path.dirname(path)) == "Unity":
        # CMake's source for a unity build: one target's files, included into
        # one translation unit. Name it by its folder, target and files.
        target = os.path.basename(os.path.dirname(os.path.dirname(path))).removesuffix(".dir")
        folder = name.split("/CMakeFiles/")[0]
        entry["includes"] = unity_includes(path)
        batch = int(os.path.basename(path).split("_")[1])
        parts = len([f for f in os.listdir(os.path.dirname(path)) if f.endswith("_cxx.cxx")])
        label = f"{folder}/ ({target}, {len(entry['includes'])} files" + (f", part {batch + 1} of {parts})" if parts > 1 else ")")
        entries.append((1, label, entry))
    else:
        entries.append((1, name, entry))
entries.sort(key=lambda e: (e[0], e[1]))
if not entries:
    sys.exit("compile-times: no compile commands for " + " ".join(folders))

def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

# Sources the build generates (the embedded page), compiled alone or inside a
# unity source, come from their target's own rules, without building the
# target's dependencies.
for _, name, entry in entries:
    for path in entry.get("includes", [entry["path"]]):
        if not os.path.exists(path):
            args = arguments(entry)
            target_dir = os.path.dirname(os.path.join(entry["directory"], args[args.index("-o") + 1]))
            target_dir = target_dir.removesuffix("/Unity")
            subprocess.run(["make", "-s", "-f", os.path.relpath(os.path.join(target_dir, "build.make"), build),
                            os.path.relpath(path, build)], cwd=build, check=True, stdout=subprocess.DEVNULL)

def run(entry):
    args = arguments(entry)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(args, cwd=entry["directory"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"compile-times: compiling {entry['file']} failed")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

print(f"load before: {os.getloadavg()[0]:.1f}", flush=True)
total = 0.0
start = time.monotonic()
for _, name, entry in entries:
    seconds = run(entry)
    total += seconds
    print(f"{seconds:7.2f}  {name}", flush=True)
print(f"{total:7.2f}  total processor seconds, {len(entries)} files ({' '.join(folders)}); "
      f"{time.monotonic() - start:.0f} s wall, load after {os.getloadavg()[0]:.1f}")
EOF
