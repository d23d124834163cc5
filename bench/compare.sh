#!/usr/bin/env bash
# One benchmark, two builds, the same run: BUILD_A (say main before a change)
# and BUILD_B (after), each with the launcher, demo server and patch driver of
# its own checkout. The bench runs ROUNDS times (default 1) for each build, A
# then B in turn, each time with ROUNDS=1; then its output is printed once with
# every figure that differed as [A | B xB/A] (medians over the rounds; below 1:
# B's is smaller, faster for a time, slower for a rate). Each run's own output
# stays in OUT (default a new folder under /tmp). The bench's other settings
# (CLIENT_MB, SETS, PEERS, LARGE, PACK, KILLS, RATE...) go in the environment
# as usual; SEED is fixed for both builds. Example:
#   BUILD_A=../base/build BUILD_B=build ROUNDS=3 SETS=large bench/compare.sh bench/download.sh
source "$(dirname "$0")/common.sh"
bench=$(realpath "${1:?usage: BUILD_A=DIR BUILD_B=DIR [ROUNDS=N] bench/compare.sh BENCH_SCRIPT}")
tree_a=$(realpath "${BUILD_A:?BUILD_A: the first build tree}")
tree_b=$(realpath "${BUILD_B:?BUILD_B: the second build tree}")
out=${OUT:-$(mktemp -d /tmp/vesk-compare-XXXXXX)}
mkdir -p "$out"
for BUILD in "$tree_a" "$tree_b"; do DRIVER=$BUILD/bench/patch_driver need_build; done
export SEED=${SEED:-$RANDOM}
for round in $(seq "${ROUNDS:-1}"); do
  for side in A B; do
    tree=$tree_a
    [[ $side == B ]] && tree=$tree_b
    echo "round $round, $side: $tree (load $(load))" >&2
    BUILD=$tree LAUNCHER=$tree/bin/vesk-launcher NO_BUILD=1 ROUNDS=1 bash "$bench" >"$out/$side.$round" ||
      { echo "$bench failed with $tree; its output: $out/$side.$round" >&2; exit 1; }
  done
done

echo "$(basename "$bench"): A $tree_a, B $tree_b; ${ROUNDS:-1} round(s) each; runs in $out"
python3 - "$out" "${ROUNDS:-1}" <<'PY'
import re, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
number = re.compile(r"(?<![A-Za-z_\d.])\d+(?:\.\d+)?")
load = re.compile(r"load( now)?:? \d+\.\d+ \d+\.\d+ \d+\.\d+")

def lines(path):
    # (key, numbers) per line; the key is the line without its figures and
    # the machine's load, numbered when the same key comes again.
    seen, out = {}, []
    for line in open(path).read().splitlines():
        line = load.sub("load …", line)
        key = " ".join(number.sub("#", line).split())
        seen[key] = seen.get(key, 0) + 1
        out.append(((key, seen[key]), line))
    return out

runs = {side: [{k: number.findall(line) for k, line in lines(f"{out}/{side}.{r}")} for r in range(1, rounds + 1)]
        for side in "AB"}

def median(values):
    decimals = max(len(v.partition(".")[2]) for v in values)
    return f"{statistics.median(float(v) for v in values):.{decimals}f}"

for (key, n), line in lines(f"{out}/A.1"):
    text, parts = number.split(line), []
    for i in range(len(text) - 1):
        a = [run[(key, n)][i] for run in runs["A"] if (key, n) in run]
        b = [run[(key, n)][i] for run in runs["B"] if (key, n) in run]
        if not b:
            parts.append(f"[{median(a)} | -]")
        elif len(set(a + b)) == 1:
            parts.append(a[0])
        else:
            ma, mb = median(a), median(b)
            ratio = f"x{float(mb) / float(ma):.3f}" if float(ma) else "x-"
            parts.append(f"[{ma} | {mb} {ratio}]")
    print("".join(t + p for t, p in zip(text, parts + [""])))
# Lines B printed that A never did (an aim met on one side only, say).
a_keys = {k for run in runs["A"] for k in run}
for r, run in enumerate(runs["B"], 1):
    for k, line in lines(f"{out}/B.{r}"):
        if k not in a_keys:
            print(f"B only (round {r}): {line}")
PY
