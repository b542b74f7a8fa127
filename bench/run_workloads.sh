#!/usr/bin/env bash
# The workload table: builds talvor_workloads twice (this tree's library and the baseline checkout's sources),
# runs the two alternately class by class, measures the peak memory of talvor-detect in both builds, and prints
# a markdown table with the goals of the bounded-cost and speed issues.
#
#   bash bench/run_workloads.sh            regular classes best of 5, degenerate ones once in the baseline, memory
#   bash bench/run_workloads.sh --quick    regular classes, one call each, no degenerate classes, no memory
#   options: --no-degenerate  --degenerate-runs N (baseline calls per degenerate class, default 1)
#            --runs N  --budget S  --min-time S (see talvor_workloads)  --class NAME (repeatable)
#            --rounds R (run every class R times in each build, alternating, and keep the best)
#            --quick-turns N (alternating turns per round of a class whose best call is under 1.5 s, default 3)
#            --no-memory  --skip-build  --jobs N (default 8)
#            --build DIR (default <tree>/build-workloads)  --base DIR (default /work/base)
#            --base-build DIR (default <base>/build-bench: the baseline's own talvor-detect)
#            --out FILE (also write the tables there)
#
# Timing figures on a shared machine are noisy: compare runs, not single figures.
set -euo pipefail
# The whole script is one block, read before it runs, so that editing the file meanwhile cannot change a run.
{
tree="$(cd "$(dirname "$0")/.." && pwd)"
build="$tree/build-workloads"
base=/work/base
baseBuild=""
jobs=8
runs=5
budget=8
minTime=0.5
rounds=1
quickTurns=3
quickClassMs=1500
degenerate=1
degenerateRuns=1
memory=1
skipBuild=0
outFile=""
classes=()

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) runs=1; budget=0; minTime=0; quickTurns=1; degenerate=0; memory=0 ;;
    --no-degenerate) degenerate=0 ;;
    --degenerate-runs) degenerateRuns="${2:?"$1 needs a value"}"; shift ;;
    --runs) runs="${2:?"$1 needs a value"}"; shift ;;
    --budget) budget="${2:?"$1 needs a value"}"; shift ;;
    --min-time) minTime="${2:?"$1 needs a value"}"; shift ;;
    --rounds) rounds="${2:?"$1 needs a value"}"; shift ;;
    --quick-turns) quickTurns="${2:?"$1 needs a value"}"; shift ;;
    --class) classes+=("${2:?"$1 needs a value"}"); shift ;;
    --no-memory) memory=0 ;;
    --skip-build) skipBuild=1 ;;
    --jobs) jobs="${2:?"$1 needs a value"}"; shift ;;
    --build) build="${2:?"$1 needs a value"}"; shift ;;
    --base) base="${2:?"$1 needs a value"}"; shift ;;
    --base-build) baseBuild="${2:?"$1 needs a value"}"; shift ;;
    --out) outFile="${2:?"$1 needs a value"}"; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "$baseBuild" ] || baseBuild="$base/build-bench"
build="$(realpath -m "$build")"; base="$(realpath -m "$base")"; baseBuild="$(realpath -m "$baseBuild")"
after="$build/bench/talvor_workloads"
before="$build/bench/talvor_workloads_baseline"

if [ "$skipBuild" -eq 0 ]; then
  echo "=== building both workload programs in $build (baseline sources: $base) ===" >&2
  cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_BENCH=ON -DTALVOR_BUILD_TESTS=OFF \
    -DTALVOR_BENCH_BASELINE_SOURCE="$base" >/dev/null
  cmake --build "$build" -j"$jobs" --target talvor_workloads talvor_workloads_baseline talvor-make-grid \
    talvor-detect >/dev/null
  if [ "$memory" -eq 1 ]; then
    echo "=== building the baseline's talvor-detect in $baseBuild ===" >&2
    # -Wno-psabi: the baseline's vector helpers draw GCC's note on the 32-byte ABI (not a fault).
    cmake -S "$base" -B "$baseBuild" -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_TESTS=OFF \
      -DCMAKE_CXX_FLAGS=-Wno-psabi >/dev/null
    cmake --build "$baseBuild" -j"$jobs" --target talvor-detect >/dev/null
  fi
fi

# The classes to run: the ones named, or every class of the table (degenerate ones unless left out).
if [ ${#classes[@]} -eq 0 ]; then
  while IFS=$'\t' read -r name kind _; do
    [ "$kind" = degenerate ] && [ "$degenerate" -eq 0 ] && continue
    classes+=("$name")
  done < <("$after" --list)
fi
declare -A description kindOf
while IFS=$'\t' read -r name kind text; do description[$name]="$text"; kindOf[$name]="$kind"; done < <("$after" --list)

# Raw lines of both builds (side, then the program's columns), kept for a closer look after the run.
mkdir -p "$build"
results="$build/workloads-results.tsv"
: >"$results"
runOne() { # side program class
  local side="$1" program="$2" name="$3" n="$runs"
  # The baseline spends 4-19 s per call on a degenerate class: it runs those once (by default); the build under
  # test runs them like the regular classes, its budget cutting a call that is still slow.
  if [ "$side" = before ] && [ "${kindOf[$name]:-}" = degenerate ]; then n="$degenerateRuns"; fi
  local lines
  if ! lines="$("$program" --class "$name" --runs "$n" --budget "$budget" --min-time "$minTime")"; then
    echo "$name: the $side build failed (its row shows 'missing')" >&2
    return 0
  fi
  printf '%s\n' "$lines" | awk -v side="$side" '!/^#/ { print side "\t" $0 }' >>"$results"
}
for name in "${classes[@]}"; do
  [ -n "${kindOf[$name]:-}" ] || { echo "unknown class '$name' (see $after --list)" >&2; exit 2; }
done
# Slowest best call of a class so far over both builds, in whole ms (0 when neither build gave one).
slowestBest() {
  awk -F'\t' -v name="$1" '$2 == name && $5 > worst { worst = $5 } END { printf "%d", worst + 0 }' "$results"
}
index=0
runPair() { # class
  # Alternate which build goes first, so that a drift of the machine's load favours neither.
  if [ $((index % 2)) -eq 0 ]; then runOne before "$before" "$1"; runOne after "$after" "$1"
  else runOne after "$after" "$1"; runOne before "$before" "$1"; fi
  index=$((index + 1))
}
for ((round = 1; round <= rounds; ++round)); do
  for name in "${classes[@]}"; do
    echo "--- $name (round $round of $rounds)" >&2
    runPair "$name"
    # A burst of other work on the machine spoils every call of one build's turn alike, however many calls it
    # makes; quick classes therefore get further alternating turns, which cost little.
    slowest="$(slowestBest "$name")"
    if [ "$slowest" -gt 0 ] && [ "$slowest" -lt "$quickClassMs" ]; then
      for ((turn = 2; turn <= quickTurns; ++turn)); do runPair "$name"; done
    fi
  done
done

peakKb() { # program grid
  # The host's exit status (no hole found, say) does not matter here, only its peak resident size.
  { /usr/bin/time -v "$1" "$2" 2>&1 >/dev/null || true; } | awk -F': ' '/Maximum resident set size/ {print $2}'
}
memBefore=""; memAfter=""
if [ "$memory" -eq 1 ]; then
  grid="$build/plate2048.tgrd"
  [ -f "$grid" ] || "$build/bench/talvor-make-grid" "$grid" 2048
  echo "--- peak memory of talvor-detect on $grid" >&2
  memBefore="$(peakKb "$baseBuild/examples/talvor-detect" "$grid")"
  memAfter="$(peakKb "$build/examples/talvor-detect" "$grid")"
fi

report() {
  local dirty=""
  [ -z "$(git -C "$tree" status --porcelain --untracked-files=no 2>/dev/null)" ] || dirty=" with uncommitted changes"
  echo "Tree: $(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?')$dirty; baseline: $base" \
       "($(git -C "$base" rev-parse --short HEAD 2>/dev/null || echo '?')); $(date -u '+%Y-%m-%d %H:%M UTC');" \
       "best call of each class: up to $runs calls (budget ${budget} s, minimum ${minTime} s), degenerate classes" \
       "$degenerateRuns call(s) in the baseline; $rounds round(s), $quickTurns turns of each build per round for" \
       "classes under $quickClassMs ms."
  echo
  echo "| class | input | points | before ms | after ms | speed-up | points/s after | holes | patches | same result |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for name in "${classes[@]}"; do
    awk -F'\t' -v name="$name" -v text="${description[$name]}" '
      # Several rounds give several lines per build: the best call of all of them counts.
      $2 == name { side = $1; cells = $3; calls[side] += $4; holes[side] = $8; patches[side] = $9
                   if (!(side in best) || $5 < best[side]) best[side] = $5
                   if ((side in digest) && digest[side] != $10) digest[side] = "differs between rounds"
                   else digest[side] = $10 }
      END {
        if (!(("before") in best) || !(("after") in best)) { printf "| %s | %s | %s | missing | | | | | | |\n", name, text, cells; exit }
        same = (digest["before"] == digest["after"] && patches["before"] == patches["after"]) ? "yes" : "NO"
        onceBefore = calls["before"] == 1 ? " (1 call)" : ""
        onceAfter = calls["after"] == 1 ? " (1 call)" : ""
        printf "| %s | %s | %d | %.1f%s | %.1f%s | %.2fx | %.3g M/s | %s | %s | %s |\n", name, text, cells,
               best["before"], onceBefore, best["after"], onceAfter, best["before"] / best["after"],
               cells / best["after"] / 1000,
               holes["after"], patches["after"], same
      }' "$results"
  done
  echo
  echo "| goal | before | after | target | pass |"
  echo "|---|---|---|---|---|"
  awk -F'\t' -v memBefore="$memBefore" -v memAfter="$memAfter" '
    { key = $1 SUBSEP $2; if (!(key in best) || $5 < best[key]) best[key] = $5 }
    function has(side, c) { return (side SUBSEP c) in best }
    function verdict(ok) { return ok ? "pass" : "FAIL" }
    # A ratio of two classes within one build; the goal is judged on the after build.
    function ratio(a, b, limit, text) {
      if (!has("after", a) || !has("after", b)) return
      r = best["after" SUBSEP a] / best["after" SUBSEP b]
      was = has("before", a) && has("before", b) ? sprintf("%.2f", best["before" SUBSEP a] / best["before" SUBSEP b]) : ""
      printf "| %s: %s / %s | %s | %.2f | <= %g | %s |\n", text, a, b, was, r, limit, verdict(r <= limit)
    }
    function speedup(c, limit, text) {
      if (!has("after", c) || !has("before", c)) return
      s = best["before" SUBSEP c] / best["after" SUBSEP c]
      printf "| %s: %s, before / after | | %.2fx | >= %gx | %s |\n", text, c, s, limit, verdict(s >= limit)
    }
    END {
      ratio("repeated2048", "plate8_w1", 2, "issue 12, repeated point")
      ratio("repeated4096", "plate8_4096", 2, "issue 12, repeated point")
      ratio("plate8_dist1e30", "plate8_w1", 2, "issue 12, distance 1e30")
      ratio("plate8_w2^30", "plate8_w3", 2, "issue 12, window 2^30")
      ratio("plate8_w512", "plate8_w3", 5, "issue 12, window 512")
      ratio("line_repeated", "line_flat", 2, "issue 12, repeated-point line")
      ratio("line_repeated_w2^30", "line_repeated_w3", 2, "issue 12, line window 2^30")
      speedup("office1", 3, "issue 13, scene")
      speedup("table_scene", 3, "issue 13, scene")
      speedup("column_dropout", 20, "issue 13, a thousand patches")
      ratio("plate8_w3", "plate8_w1", 1.2, "issue 13, smoothing")
      speedup("plate8_w1", 0.95, "issue 13, plate no slower (5% timing noise allowed)")
      worst = ""; bestClass = ""
      for (key in best) {
        split(key, part, SUBSEP)
        if (part[1] != "after" || !has("before", part[2])) continue
        s = best["before" SUBSEP part[2]] / best[key]
        if (worst == "" || s < worstS) { worst = part[2]; worstS = s }
        if (bestClass == "" || s > bestS) { bestClass = part[2]; bestS = s }
      }
      if (worst != "") {
        printf "| issue 13, no class slower: worst class %s | | %.2fx | >= 0.95x (timing noise) | %s |\n", worst,
               worstS, verdict(worstS >= 0.95)
        printf "| (best class: %s) | | %.2fx | | |\n", bestClass, bestS
      }
      if (memBefore != "" && memAfter != "")
        printf "| issue 13, peak memory of talvor-detect, 2048 x 2048 plate file | %d kB | %d kB | <= before (+1%%) | %s |\n",
               memBefore, memAfter, verdict(memAfter <= memBefore * 1.01)
    }' "$results"
}

if [ -n "$outFile" ]; then report | tee "$outFile"; else report; fi
exit
}
