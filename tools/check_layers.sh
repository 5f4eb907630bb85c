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
# The platform boundary (comment lines are not read):
#   no web engine in core   core neither includes WebKit/JavaScriptCore nor
#                           calls webkit_*, jsc_* or JS*() (the shell owns
#                           the engine)
#   no OS calls in shell    the shell calls no stat/access/readlink/mkdir/
#                           unlink/nftw/spawn/fork/exec ... nor their GLib
#                           wrappers; it asks platform/files.h and the rest
#                           of the platform's interface
#   the program's path      '/proc/self/exe' is read in exactly one file,
#                           under platform/linux/ (platform::program_path)
#   one error style         in platform/*.h and core/app.h no function
#                           returns a bare bool or integer, except the
#                           queries listed below that cannot fail: a call
#                           that can fail returns Status/Result
# Prints each violation and exits 1 when there is any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src"

features="window_ctl input_hook tray updater single_instance elevation autostart external_links"
is_feature() { [[ " $features " == *" $1 "* ]]; }

# The folders a file in folder $1 may include, into $ok (no subshell: this
# runs once per include line).
allowed() {
  local from="$1"
  case "$from" in
    core) ok="core" ;;
    shell) ok="shell core platform" ;;
    platform) ok="platform" ;;
    platform/linux | platform/linux/*) ok="platform platform/linux/" ;;
    platform/fake) ok="platform platform/fake core" ;;
    app) ok="*" ;;
    *)
      if is_feature "$from"; then ok="$from core platform"; else ok="?"; fi ;;
  esac
}

fail=0
while IFS= read -r line; do
  file="${line%%:*}"
  inc="${line#*\"}"
  inc="${inc%\"*}"
  from="${file%/*}"
  from="${from#./}"
  [[ "$inc" == */* ]] || continue  # a header beside the file, or a generated one
  to="${inc%/*}"
  [[ "$to" == "$from" ]] && continue
  [[ "$inc" == core/result.h ]] && continue
  allowed "$from"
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
  [[ "${decl#*:}" =~ ^(struct|class|enum\ class|enum|using)\ +([A-Za-z_][A-Za-z0-9_]*) ]] || continue
  type="${BASH_REMATCH[2]}"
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

# ---- The platform boundary ---------------------------------------------------

# grep -n output without the comment lines ("file:line:  // ..."); finding
# nothing is no error.
code_lines() { grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)' || true; }
search() { grep "$@" || true; }
report() {  # $1: what is wrong; stdin: grep -n lines (not a pipe: it sets fail)
  local why="$1" hit
  while IFS= read -r hit; do
    [[ -n "$hit" ]] || continue
    echo "layer check: ${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $why"
    fail=1
  done
}

# No web engine in core.
report "uses the web engine (core stays free of it; the shell owns the engine)" < <(
  search -rnE '#[[:space:]]*include[[:space:]]*<(webkit|jsc|JavaScriptCore)|\b(webkit_[a-z_]+|jsc_[a-z_]+|jsc[A-Z][A-Za-z]+|JS[A-Z][a-z][A-Za-z]*)[[:space:]]*\(' \
    --include='*.h' --include='*.cpp' --include='*.in' core/ | code_lines)

# No OS calls in the shell (`struct stat s;` has no parenthesis and passes).
os_calls='stat|lstat|fstat|access|readlink|realpath|mkdtemp|mkostemp|mkstemp|mkdir|rmdir|unlink|nftw|posix_fallocate|posix_spawnp?|fork|execvp?e?'
glib_os_calls='g_spawn_[a-z_]+|g_file_test|g_file_read_link|g_(l?stat|access|unlink|rmdir|mkdir(_with_parents)?|mkdtemp(_full)?|remove|rename)'
report "calls the operating system (go through platform/files.h or another platform call)" < <(
  search -rnE "(^|[^A-Za-z0-9_.>])($os_calls|$glib_os_calls)[[:space:]]*\(" \
    --include='*.h' --include='*.cpp' shell/ | code_lines)

# The program's path is read in one file.
exe_readers="$(search -rnF '/proc/self/exe' --include='*.h' --include='*.cpp' . | code_lines | cut -d: -f1 | sort -u)"
if [[ "$(wc -w <<<"$exe_readers")" -ne 1 || "$exe_readers" != ./platform/linux/* ]]; then
  n="$(wc -w <<<"$exe_readers")"
  [[ "$n" -gt 0 ]] || echo "layer check: no file reads /proc/self/exe (platform::program_path, under platform/linux/, does)"
  for f in $exe_readers; do
    echo "layer check: ${f#./} reads /proc/self/exe, one of $n files (exactly one file under platform/linux/ may: platform::program_path)"
  done
  fail=1
fi

# One error style at the boundary: a platform call or an App call that can
# fail returns Status/Result. These answer facts and cannot fail:
allowed_bare_returns=(
  "core/app.h has_window"                # whether the window exists: a lookup in the shell's own table
  "core/app.h is_main_thread"            # a comparison with the main thread's id
  "platform/input.h next_record"         # false ends the stream (stopped or closed): an iterator, nothing to act on
  "platform/input.h wayland_session"     # read from the session's environment
  "platform/input.h open_devices"        # a count the source keeps
  "platform/services.h tray_exists"      # a lookup in the tray's own table
  "platform/services.h process_has_admin_rights"  # the process's effective user id
  "platform/services.h can_start_elevated_copy"   # a capability of the system (none on Linux), not an attempt
  "platform/window.h own_process_id"     # getpid()
)
bare_type='bool|char|short|int|long|long long|unsigned|unsigned (int|long|long long)|size_t|ssize_t|pid_t|u?int(8|16|32|64)_t|u?intptr_t'
while IFS= read -r hit; do
  [[ -n "$hit" ]] || continue
  file="${hit%%:*}"
  name="$(sed -E 's/^[^:]+:[0-9]+://; s/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' <<<"$hit")"
  [[ " ${allowed_bare_returns[*]} " == *" ${file#./} $name "* ]] && continue
  echo "layer check: ${file#./}:$(cut -d: -f2 <<<"$hit"): $name returns a bare bool/int for a call that can fail (use Status/Result)"
  fail=1
done < <(search -nE "^[[:space:]]*(\[\[nodiscard\]\][[:space:]]*)?((virtual|static|inline|extern|constexpr|friend)[[:space:]]+)*(const[[:space:]]+)?(std::)?($bare_type)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(" \
  platform/*.h core/app.h | code_lines)

if (( fail )); then exit 1; fi
echo "layer check: passed"
