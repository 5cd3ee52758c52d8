#!/usr/bin/env bash
# Builds the libFuzzer target with clang, the library's sources compiled in with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for SECONDS seconds.
#   usage: fuzz/run.sh SECONDS [libFuzzer option...]
# FUZZ_DIR (default build-fuzz) keeps the binary, the corpus it grows and crash files;
# a crash file is replayed with: build-fuzz/ostrel_fuzz CRASH-FILE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [libFuzzer option...]}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz/run.sh: SECONDS must be a number" >&2; exit 2; }
shift
work=${FUZZ_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
jobs=${JOBS:-2}
mkdir -p "$work/obj" "$work/corpus" "$work/seeds" "$work/artifacts"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=all
       -fsanitize=fuzzer-no-link,address,undefined -I "$root/ostrel/include")

# Compiles, at most $jobs at a time; a failed compile ends the script through set -e.
running=0
compile() {  # SOURCE OBJECT [FLAG...]
  if ((running == jobs)); then
    wait -n
    running=$((running - 1))
  fi
  "$cxx" "${flags[@]}" "${@:3}" -c "$1" -o "$2" &
  running=$((running + 1))
}
objects=()
for source in "$root"/ostrel/src/*.cpp; do
  object="$work/obj/lib-$(basename "${source%.cpp}").o"
  compile "$source" "$object" -I "$root/ostrel/src" -DOSTREL_BUILDING_LIBRARY
  objects+=("$object")
done
for source in "$root"/fuzz/harness.cpp "$root"/fuzz/fuzz_target.cpp; do
  object="$work/obj/$(basename "${source%.cpp}").o"
  compile "$source" "$object"
  objects+=("$object")
done
while ((running > 0)); do
  wait -n
  running=$((running - 1))
done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$work/ostrel_fuzz"

# The seeds are plain documents; the target reads its options from a first byte, so each
# seed goes in with a few of them (namespaces, buffer API, default handler, external
# entities, and chunk seeds among them).
rm -f "$work/seeds/"*
for seed in "$root"/fuzz/seeds/*; do
  for options in 10 31 56 7b 9f e8 0f; do
    { printf "\\x$options"; cat "$seed"; } > "$work/seeds/$options-$(basename "$seed")"
  done
done

echo "fuzzing for $seconds s (log: $work/fuzz.log)"
status=0
ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
  "$work/ostrel_fuzz" -max_total_time="$seconds" -dict="$root/fuzz/xml.dict" -max_len=8192 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$@" "$work/corpus" "$work/seeds" > "$work/fuzz.log" 2>&1 || status=$?
if ((status != 0)); then
  tail -n 200 "$work/fuzz.log"
  echo "fuzz/run.sh: the fuzz target failed (status $status); crash files in $work/artifacts" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/fuzz.log" || true
echo "fuzzing found no fault; corpus: $(find "$work/corpus" -type f | wc -l) inputs"
