#!/usr/bin/env bash
# The workload table: builds talvor_workloads against this tree's library and runs it class by class. With
# --base DIR it also builds the program against the sources of that earlier checkout, runs the two alternately
# and compares them; without it the table holds this tree's figures alone. Prints markdown tables: the classes
# and the goals of the current work (those that need a baseline only when one is named).
#
#   bash bench/run_workloads.sh            regular classes best of 5, degenerate ones, memory
#   bash bench/run_workloads.sh --quick    regular classes, one call each, no degenerate classes, no memory
#   options: --base DIR (a checkout of the build to compare with; default none: this tree alone)
#            --no-degenerate  --degenerate-runs N (baseline calls per degenerate class, default 1)
#            --runs N  --budget S  --min-time S (see talvor_workloads)  --class NAME (repeatable)
#            --rounds R (run every class R times in each build, alternating, and keep the best)
#            --quick-turns N (alternating turns per round of a class whose best call is under 1.5 s, default 3)
#            --no-memory  --skip-build  --jobs N (default 8)  --build DIR (default <tree>/build-workloads)
#            --base-build DIR (where the baseline's own talvor-detect is built; default <build>/baseline-detect)
#            --out FILE (also write the tables there)
#
# Timing figures on a shared machine are noisy: compare runs, not single figures.
set -euo pipefail
# The whole script is one block, read before it runs, so that editing the file meanwhile cannot change a run.
{
tree="$(cd "$(dirname "$0")/.." && pwd)"
build="$tree/build-workloads"
base=""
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

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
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
build="$(realpath -m "$build")"
[ -n "$baseBuild" ] || baseBuild="$build/baseline-detect"
baseBuild="$(realpath -m "$baseBuild")"
after="$build/bench/talvor_workloads"
before=""
if [ -n "$base" ]; then
  base="$(realpath -m "$base")"
  before="$build/bench/talvor_workloads_baseline"
  [ -f "$base/include/TalvorLib.h" ] && [ -d "$base/src" ] ||
    { echo "--base $base: no checkout of TalvorLib there (include/TalvorLib.h and src/ are missing)" >&2; exit 2; }
fi

if [ "$skipBuild" -eq 0 ]; then
  # The baseline option is always set, to empty without --base, so that a baseline named in an earlier run
  # of the same build directory does not stay in its cache.
  targets=(talvor_workloads talvor-make-grid talvor-detect)
  if [ -n "$base" ]; then
    targets+=(talvor_workloads_baseline)
    echo "=== building both workload programs in $build (baseline sources: $base) ===" >&2
  else
    echo "=== building the workload program in $build (no baseline) ===" >&2
  fi
  cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_BENCH=ON -DTALVOR_BUILD_TESTS=OFF \
    -DTALVOR_BENCH_BASELINE_SOURCE="$base" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null
  if [ "$memory" -eq 1 ] && [ -n "$base" ]; then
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
  if [ -z "$before" ]; then runOne after "$after" "$1"; return; fi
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
  [ -z "$base" ] || memBefore="$(peakKb "$baseBuild/examples/talvor-detect" "$grid")"
  memAfter="$(peakKb "$build/examples/talvor-detect" "$grid")"
fi

report() {
  local dirty="" baseText="no baseline (this tree alone)"
  [ -z "$(git -C "$tree" status --porcelain --untracked-files=no 2>/dev/null)" ] || dirty=" with uncommitted changes"
  if [ -n "$base" ]; then
    baseText="baseline: $base ($(git -C "$base" rev-parse --short HEAD 2>/dev/null || echo 'not a git checkout'))"
    baseText+=", degenerate classes $degenerateRuns call(s) in it"
  fi
  echo "Tree: $(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?')$dirty; $baseText;" \
       "$(date -u '+%Y-%m-%d %H:%M UTC'); best call of each class: up to $runs calls (budget ${budget} s," \
       "minimum ${minTime} s); $rounds round(s), $quickTurns turns of each build per round for classes under" \
       "$quickClassMs ms."
  echo
  if [ -n "$base" ]; then
    echo "| class | input | points | before ms | after ms | speed-up | points/s after | holes | patches | same result |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
  else
    echo "| class | input | points | ms | points/s | holes | patches |"
    echo "|---|---|---|---|---|---|---|"
  fi
  for name in "${classes[@]}"; do
    awk -F'\t' -v name="$name" -v text="${description[$name]}" -v compared="${base:+1}" '
      # Several rounds give several lines per build: the best call of all of them counts.
      $2 == name { side = $1; cells = $3; calls[side] += $4; holes[side] = $8; patches[side] = $9
                   if (!(side in best) || $5 < best[side]) best[side] = $5
                   if ((side in digest) && digest[side] != $10) digest[side] = "differs between rounds"
                   else digest[side] = $10 }
      END {
        if (!compared) {
          if (!(("after") in best)) { printf "| %s | %s | %s | missing | | | |\n", name, text, cells; exit }
          printf "| %s | %s | %d | %.1f%s | %.3g M/s | %s | %s |\n", name, text, cells, best["after"],
                 calls["after"] == 1 ? " (1 call)" : "", cells / best["after"] / 1000, holes["after"],
                 patches["after"]
          exit
        }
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
  if [ -n "$base" ]; then
    echo "| goal | before | after | target | pass |"
    echo "|---|---|---|---|---|"
  else
    echo "| goal | after | target | pass |"
    echo "|---|---|---|---|"
  fi
  # A goal whose classes did not run (a class left out, or missing from this tree) prints no row.
  awk -F'\t' -v memBefore="$memBefore" -v memAfter="$memAfter" -v compared="${base:+1}" '
    { key = $1 SUBSEP $2; if (!(key in best) || $5 < best[key]) best[key] = $5 }
    function has(side, c) { return (side SUBSEP c) in best }
    function verdict(ok) { return ok ? "pass" : "FAIL" }
    function row(text, was, now, target, pass) {
      ++rows
      if (compared) printf "| %s | %s | %s | %s | %s |\n", text, was, now, target, pass
      else printf "| %s | %s | %s | %s |\n", text, now, target, pass
    }
    # A ratio of two classes within one build; the goal is judged on the after build, and the before column
    # shows the same ratio in the baseline.
    function ratio(a, b, limit, text) {
      if (!has("after", a) || !has("after", b)) return
      r = best["after" SUBSEP a] / best["after" SUBSEP b]
      was = has("before", a) && has("before", b) ? sprintf("%.2f", best["before" SUBSEP a] / best["before" SUBSEP b]) : ""
      row(text ": " a " / " b, was, sprintf("%.2f", r), "<= " limit, verdict(r <= limit))
    }
    # The speed-up of one class over the baseline: only when one is named.
    function speedup(c, limit, text) {
      if (!has("after", c) || !has("before", c)) return
      s = best["before" SUBSEP c] / best["after" SUBSEP c]
      row(text ": " c ", before / after", "", sprintf("%.2fx", s), ">= " limit "x", verdict(s >= limit))
    }
    END {
      speedup("rough", 4, "rough surface")
      ratio("rough2048", "rough", 4.5, "rough surface, four times the points")
      speedup("plate8_dist30", 2.5, "references 300 points away")
      speedup("office1", 0.95, "scene no slower (5% timing noise allowed)")
      speedup("table_scene", 0.95, "scene no slower (5% timing noise allowed)")
      speedup("plate8_w1", 1.3, "clean plate")
      speedup("plate8_4096", 1.3, "clean plate")
      # Bounded cost: degenerate input and large windows cost no more than the clean input of the same size.
      ratio("repeated2048", "plate8_w1", 2, "bounded cost, repeated point")
      ratio("repeated4096", "plate8_4096", 2, "bounded cost, repeated point")
      ratio("plate8_dist1e30", "plate8_w1", 2, "bounded cost, distance 1e30")
      ratio("plate8_w2^30", "plate8_w3", 2, "bounded cost, window 2^30")
      ratio("plate8_w512", "plate8_w3", 5, "bounded cost, window 512")
      ratio("line_repeated", "line_flat", 2, "bounded cost, repeated-point line")
      ratio("line_repeated_w2^30", "line_repeated_w3", 2, "bounded cost, line window 2^30")
      ratio("plate8_w3", "plate8_w1", 1.2, "smoothing costs little")
      worst = ""; bestClass = ""
      for (key in best) {
        split(key, part, SUBSEP)
        if (part[1] != "after" || !has("before", part[2])) continue
        s = best["before" SUBSEP part[2]] / best[key]
        if (worst == "" || s < worstS) { worst = part[2]; worstS = s }
        if (bestClass == "" || s > bestS) { bestClass = part[2]; bestS = s }
      }
      if (worst != "") {
        row("no class slower: worst class " worst, "", sprintf("%.2fx", worstS), ">= 0.95x (timing noise)",
            verdict(worstS >= 0.95))
        row("(best class: " bestClass ")", "", sprintf("%.2fx", bestS), "", "")
      }
      if (memBefore != "" && memAfter != "")
        row("peak memory of talvor-detect, 2048 x 2048 plate file", memBefore " kB", memAfter " kB",
            "<= before (+1%)", verdict(memAfter <= memBefore * 1.01))
      else if (memAfter != "")
        row("peak memory of talvor-detect, 2048 x 2048 plate file (judged with --base)", "", memAfter " kB", "", "")
      if (rows == 0) row("(no goal applies to the classes that ran)", "", "", "", "")
    }' "$results"
}

if [ -n "$outFile" ]; then report | tee "$outFile"; else report; fi
exit
}
