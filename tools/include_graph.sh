#!/usr/bin/env bash
# The include graph between source folders: one line per edge
# "from -> to (n)", where n counts the #include lines behind it.
# Usage: tools/include_graph.sh [--dot] [source root, default: src]
set -euo pipefail
dot=0
if [[ "${1:-}" == "--dot" ]]; then dot=1; shift; fi
root="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
cd "$root"
edges=$(grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' --include='*.h' --include='*.cpp' . |
  sed -E 's|^\./||; s|:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)"$| \1|' |
  awk '{ from = $1; sub(/\/[^\/]*$/, "", from); to = $2;
         if (to !~ /\//) next;               # same-folder or generated header
         sub(/\/[^\/]*$/, "", to);
         if (from != to) print from " -> " to }' |
  sort | uniq -c | awk '{ print $2 " -> " $4 " (" $1 ")" }')
if (( dot )); then
  echo "digraph includes {"
  printf '%s\n' "$edges" | sed -E 's|^([^ ]+) -> ([^ ]+) \(([0-9]+)\)$|  "\1" -> "\2" [label=\3];|'
  echo "}"
else
  printf '%s\n' "$edges"
fi
