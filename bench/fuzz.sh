#!/usr/bin/env bash
# Fuzzes every native reader of outside input with libFuzzer under
# AddressSanitizer + UndefinedBehaviorSanitizer, a fixed number of inputs
# each, and prints one table (target, inputs, seconds, crashes).
#
#   bench/fuzz.sh                      all targets, 10 000 000 inputs each
#   RUNS=N bench/fuzz.sh [TARGET...]   other counts, some targets only
#   PARALLEL=3                         targets run at once (one core each)
#   FUZZ_BUILD=build-fuzz              its own build folder (clang)
#   RESULTS=1                          also write the table into bench/RESULTS.md
#
# Needs clang and its sanitizer and fuzzer runtimes (Debian: clang
# libclang-rt-14-dev); the script says so when they are missing. Seeds are in
# fuzz/corpus/<target>/ and stay untouched: each run grows a copy under the
# build folder. A crash leaves its input in <build>/fuzz-out/<target>/ and the
# report in <target>.log there; turn it into a regression test of tests/native.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-10000000}
PARALLEL=${PARALLEL:-3}
JOBS=${JOBS:-3}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
ALL_TARGETS=(fuzz_autostart_entry fuzz_content_lookup fuzz_hit_rects fuzz_minisign fuzz_page_message
  fuzz_release_manifest)
TARGETS=("${@:-${ALL_TARGETS[@]}}")

missing=""
command -v clang >/dev/null && command -v clang++ >/dev/null || missing="clang"
if [[ -z $missing ]]; then
  rt_dir=$(clang -print-runtime-dir 2>/dev/null || true)
  [[ -n $rt_dir && -e $rt_dir/libclang_rt.fuzzer-x86_64.a ]] || \
    ls "$(clang -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing="libclang-rt-14-dev"
fi
if [[ -n $missing ]]; then
  echo "fuzz: missing $missing; install it with: sudo apt-get install clang libclang-rt-14-dev" >&2
  exit 2
fi

if [[ ! -f $FUZZ_BUILD/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -DTAV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$FUZZ_BUILD" -j"$JOBS" --target "${TARGETS[@]}" >/dev/null

out="$FUZZ_BUILD/fuzz-out"
mkdir -p "$out"
run_one() {
  local t=$1 dir="$out/$1"
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$t"/* "$dir/corpus/" 2>/dev/null || true
  local start end rc=0
  start=$(date +%s.%N)
  # Longest input: 4 KiB, an executable path 1 KiB (the entry's code is
  # linear in it; shorter inputs make many more runs), a page message 64 KiB
  # (deep nesting).
  local max_len=4096
  case $t in
    fuzz_autostart_entry) max_len=1024 ;;
    fuzz_page_message) max_len=65536 ;;
  esac
  (cd "$dir" && "$OLDPWD/$FUZZ_BUILD/fuzz/$t" -runs="$RUNS" -max_len="${MAX_LEN:-$max_len}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 corpus >"$t.log" 2>&1) || rc=$?
  end=$(date +%s.%N)
  local crashes
  crashes=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if ((rc != 0 && crashes == 0)); then crashes=1; fi
  local done_runs
  done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/$t.log" | grep -o '[0-9]*$' || echo 0)
  printf "%s %s %s %s\n" "$t" "${done_runs:-0}" "$(awk -v a="$start" -v b="$end" "BEGIN { printf \"%.0f\", b - a }")" "$crashes" >"$dir/result"
}

pids=()
for t in "${TARGETS[@]}"; do
  while (( $(jobs -rp | wc -l) >= PARALLEL )); do wait -n || true; done
  run_one "$t" &
  pids+=($!)
done
wait || true

table="| target | inputs | seconds | crashes |
|---|---:|---:|---:|"
total_crashes=0
for t in "${TARGETS[@]}"; do
  read -r name runs secs crashes <"$out/$t/result"
  table+=$'\n'"| $name | $runs | $secs | $crashes |"
  total_crashes=$((total_crashes + crashes))
done
echo "$table"

if [[ ${RESULTS:-0} == 1 ]]; then
  section="<!-- fuzz -->
## Fuzzing

\`bench/fuzz.sh\`: libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, $PARALLEL targets at
once, clang $(clang -dumpversion), $(date -u +%Y-%m-%d). Seeds in \`fuzz/corpus/\`.

$table
<!-- /fuzz -->"
  SECTION="$section" node -e '
    const fs = require("fs"); const file = "bench/RESULTS.md";
    let text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "# Benchmark results\n\n";
    const s = process.env.SECTION;
    const re = /<!-- fuzz -->[\s\S]*?<!-- \/fuzz -->/;
    if (re.test(text)) text = text.replace(re, s);
    else if (text.includes("<!-- table -->")) text = text.replace("<!-- table -->", s + "\n\n<!-- table -->");
    else text = text.trimEnd() + "\n\n" + s + "\n";
    fs.writeFileSync(file, text);'
fi
((total_crashes == 0))
