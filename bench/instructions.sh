#!/usr/bin/env bash
# Counts the instructions per byte of input that ostrel, pugixml and libxml2 execute to parse
# a slice of each benchmark shape and the set of small files, with callgrind (valgrind).
# Unlike times, the counts are the same on a busy machine, so they show what a change to the
# parser costs or saves.
# Only the parse call is counted (reading the file and starting the process are not).
# Valgrind offers programs no AVX-512, so on a CPU with it these are the AVX2 level's counts.
#   usage: bench/instructions.sh [MIB-PER-DOCUMENT]     (default: 2 MiB)
# BUILD_DIR (default build-bench) is the build tree; the table also goes to
# BUILD_DIR/bench/bench-instructions.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
mebibytes=${1:-2}
parsers=("ostrel whole" "pugixml" "libxml2 whole")

bash "$root/scripts/bootstrap" --bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_BENCH=ON \
  -DOSTREL_CONFORMANCE=OFF > /dev/null
cmake --build "$build" -j"${JOBS:-2}" --target ostrel_bench ostrel_corpus > /dev/null
corpus=$build/bench/corpus-slice-${mebibytes}MiB
# Written anew when the generator has changed since.
[[ $corpus/written -nt $build/bench/ostrel_corpus ]] || {
  "$build/bench/ostrel_corpus" "$corpus" "$mebibytes" > /dev/null
  touch "$corpus/written"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# instructions PARSER ARGUMENT...: the instructions of one parse call under callgrind, or
# nothing when the parser is a peer that refuses the input (ostrel_bench exits with 3).
instructions() {
  local parser=$1 status=0
  shift
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measuredParse \
    --callgrind-out-file="$scratch/out" "$build/bench/ostrel_bench" --once "$parser" "$@" \
    2> "$scratch/log" || status=$?
  case $status in
    0) awk '/^summary:/ { print $2 }' "$scratch/out" ;;
    3) ;;
    *)
      cat "$scratch/log" >&2
      exit 1
      ;;
  esac
}

# row LABEL BYTES ARGUMENT...: one line of the table, for the input that the arguments name.
row() {
  local label=$1 bytes=$2 parser count
  shift 2
  printf '| %s | %s |' "$label" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')"
  for parser in "${parsers[@]}"; do
    count=$(instructions "$parser" "$@")
    printf ' %s |' "$(awk -v n="$count" -v b="$bytes" 'BEGIN { printf n == "" ? "-" : "%.1f", n / b }')"
  done
  printf '\n'
}

table=$build/bench/bench-instructions.md
{
  printf 'Instructions per byte of input, callgrind, %s MiB per document\n\n' "$mebibytes"
  printf '| input | MiB |'
  printf ' %s |' "${parsers[@]}"
  printf '\n|---|---:|'
  printf -- '---:|%.0s' "${parsers[@]}"
  printf '\n'
  for document in "$corpus"/*.xml; do
    row "$(basename "$document" .xml)" "$(stat -c %s "$document")" "$document"
  done
  row "ns (ns)" "$(stat -c %s "$corpus/ns.xml")" --ns "$corpus/ns.xml"
  row small "$(cat "$corpus"/small/*.xml | wc -c)" --set "$corpus/small"
} | tee "$table"
echo "wrote $table"
