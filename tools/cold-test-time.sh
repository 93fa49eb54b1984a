#!/usr/bin/env bash
# Times `make test` as CI meets it: a fresh clone of this checkout's HEAD, an empty compiler
# cache, pinned to two processors, the packages already installed. Prints the time of each
# phase (configure, each tree, each suite), the whole run with its CPU time and peak memory,
# and the ten slowest tests. With --warm it then removes that clone, runs `make test` in a
# second fresh clone in another folder with the first one's compiler cache, and times that too.
#
#   tools/cold-test-time.sh [--cpus 0,1] [--warm] [--keep]
set -euo pipefail
cpus=0,1 warm=0 keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--cpus LIST] [--warm] [--keep]" >&2; exit 2 ;;
  esac
done
source=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(mktemp -d /tmp/tessary-cold.XXXXXX)
[ $keep = 1 ] || trap 'rm -rf "$work"' EXIT
revision=$(git -C "$source" rev-parse HEAD)
export CCACHE_DIR=$work/ccache
jobs=$(taskset -c "$cpus" nproc)

run() {
  local label=$1 phases=$work/phases-$1.txt clone=$work/clone-$1
  git clone -q "$source" "$clone"
  git -C "$clone" checkout -q "$revision"
  : > "$phases"
  local status=0
  ( cd "$clone" && /usr/bin/time -f "%e %U %S %M" -o "$work/whole-$label.txt" \
      taskset -c "$cpus" make test JOBS="$jobs" PHASES="$phases" > "$work/make-$label.log" 2>&1 ) || status=$?
  # time prints "Command exited with non-zero status N" first when make fails.
  read -r wall user system peak < <(tail -n 1 "$work/whole-$label.txt")
  echo "== $label make test on processors $cpus ($jobs jobs): exit status $status"
  awk '{ printf "  %-22s %7.1f s wall %8.1f s CPU\n", $1, $2, $3 + $4 }' "$phases"
  awk -v w="$wall" -v u="$user" -v s="$system" -v m="$peak" 'BEGIN {
      printf "  %-22s %7.1f s wall (%d min %02d s) %8.1f s CPU, peak %.2f GB in one process\n",
             "whole", w, int(w / 60), w % 60, u + s, m / 1048576 }'
  awk -v w="$wall" '$1 ~ /^suite-/ { t += $2 } END { printf "  suites: %.0f %% of the whole\n", 100 * t / w }' "$phases"
}

run cold
echo "  ten slowest tests (sanitizer tree, seconds):"
sort -k3 -g -r "$work/clone-cold/build/asan/Testing/Temporary/CTestCostData.txt" 2>/dev/null | grep -v '^---' | awk 'NR <= 10' |
  awk '{ printf "    %-44s %6.1f\n", $1, $3 }'
if [ $warm = 1 ]; then
  # Nothing the second clone builds may depend on the first one's folder.
  rm -rf "$work/clone-cold"
  run warm
fi
[ $keep = 0 ] || echo "kept in $work"
