#!/usr/bin/env bash
# The layer rule of the native side, checked on every #include "…" under src/:
#   core            includes core only
#   a feature       includes core, platform and its own folder only
#                   (features meet through hooks the app layer wires)
#   shell           includes core, the platform's interface and its own folder
#   platform        the interface includes platform only; platform/linux
#                   (and its sub-folders) the interface and itself;
#                   platform/fake may also include core (the fake App)
#   app             may include everything
#   and every layer may include core/result.h: Result/Status is the one way a
#   call reports failure, the platform's calls included
# Feature state stays with its feature: core holds no file named after a
# feature (window_ctl_state.h, input_hook_*.cpp, …), and every type a core
# header declares is used outside core by something other than one feature
# alone (the app layer, which knows every feature, does not count): a type
# only one feature uses is that feature's, and lives in its folder.
# Also: every source file under src/ is named in CMakeLists.txt (the targets
# list their sources; nothing is collected by a pattern).
# Prints each violation and exits 1 when there is any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src"

features="window_ctl input_hook tray updater single_instance elevation autostart external_links"
is_feature() { [[ " $features " == *" $1 "* ]]; }

# The folders a file in folder $1 may include.
allowed() {
  local from="$1"
  case "$from" in
    core) echo "core" ;;
    shell) echo "shell core platform" ;;
    platform) echo "platform" ;;
    platform/linux | platform/linux/*) echo "platform platform/linux/" ;;
    platform/fake) echo "platform platform/fake core" ;;
    app) echo "*" ;;
    *)
      if is_feature "$from"; then echo "$from core platform"; else echo "?"; fi ;;
  esac
}

fail=0
while IFS= read -r line; do
  file="${line%%:*}"
  inc="${line#*\"}"
  inc="${inc%\"*}"
  from="$(dirname "$file")"
  from="${from#./}"
  [[ "$inc" == */* ]] || continue  # a header beside the file, or a generated one
  to="$(dirname "$inc")"
  [[ "$to" == "$from" ]] && continue
  [[ "$inc" == core/result.h ]] && continue
  ok="$(allowed "$from")"
  if [[ "$ok" == "?" ]]; then
    echo "layer check: $file: folder $from belongs to no layer (add it to tools/check_layers.sh)"
    fail=1
    continue
  fi
  [[ "$ok" == "*" ]] && continue
  [[ " $ok " == *" platform/linux/ "* && "$to/" == platform/linux/* ]] && continue
  if [[ " $ok " != *" $to "* ]]; then
    echo "layer check: ${file#./} includes \"$inc\" ($from may include: $ok)"
    fail=1
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' --include='*.h' --include='*.cpp' .)

# Feature state stays with its feature.
for f in core/*; do
  base="$(basename "$f")"
  for feature in $features; do
    if [[ "$base" == "$feature".* || "$base" == "$feature"_* ]]; then
      echo "layer check: src/$f is named after the feature $feature (its state and code live in src/$feature)"
      fail=1
    fi
  done
done
while IFS= read -r decl; do
  file="${decl%%:*}"
  type="$(sed -E 's/^(struct|class|enum class|enum|using) +([A-Za-z_][A-Za-z0-9_]*).*/\2/' <<<"${decl#*:}")"
  users=""
  while IFS= read -r user; do
    folder="${user#./}"
    folder="${folder%%/*}"
    [[ "$folder" == core || "$folder" == app ]] && continue
    [[ " $users " == *" $folder "* ]] || users="$users $folder"
  done < <(grep -rlw --include='*.h' --include='*.cpp' -- "$type" . | sort)
  users="${users# }"
  if [[ -n "$users" && "$users" != *" "* ]] && is_feature "$users"; then
    echo "layer check: ${file#./} declares $type, which only the feature $users uses (move it to src/$users)"
    fail=1
  fi
done < <(grep -HE '^(struct|class|enum class|enum|using) +[A-Za-z_][A-Za-z0-9_]* *([:{=]|final|$)' core/*.h core/*.h.in 2>/dev/null)

# Every source is listed in a target.
lists="$(cat "$root/CMakeLists.txt" "$root"/cmake/*.cmake 2>/dev/null)"
while IFS= read -r src; do
  src="src/${src#./}"
  if ! grep -qF "$src" <<<"$lists"; then
    echo "layer check: $src is in no target of CMakeLists.txt"
    fail=1
  fi
done < <(find . -name '*.cpp' | sort)
tests="$(cat "$root/tests/native/CMakeLists.txt")"
for t in "$root"/tests/native/test_*.cpp; do
  name="$(basename "$t" .cpp)"
  if ! grep -qw "$name" <<<"$tests"; then
    echo "layer check: tests/native/$name.cpp is not built (list it in tests/native/CMakeLists.txt)"
    fail=1
  fi
done

if (( fail )); then exit 1; fi
echo "layer check: passed"
