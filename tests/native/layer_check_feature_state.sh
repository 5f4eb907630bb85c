#!/usr/bin/env bash
# The layer check fails when a feature's state is put back into core: on a
# copy of the tree, window control's state header moves to core (under its
# own name, then under a neutral one) and the check must fail and name it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

copy_tree() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/tests"
  cp -r "$root/src" "$root/tools" "$root/cmake" "$root/CMakeLists.txt" "$tmp/tree/"
  cp -r "$root/tests/native" "$tmp/tree/tests/"
}
expect_failure() {
  local what="$1" pattern="$2" out
  if out="$("$tmp/tree/tools/check_layers.sh" 2>&1)"; then
    echo "FAIL: $what: the layer check passed"
    exit 1
  fi
  if ! grep -qE "$pattern" <<<"$out"; then
    echo "FAIL: $what: no line matching /$pattern/ in:"
    echo "$out"
    exit 1
  fi
  echo "ok: $what"
  grep -E "$pattern" <<<"$out"
}

copy_tree
"$tmp/tree/tools/check_layers.sh" >/dev/null || { echo "FAIL: the copied tree does not pass as it is"; exit 1; }

# Back in core under the feature's name.
mv "$tmp/tree/src/window_ctl/window_ctl_state.h" "$tmp/tree/src/core/window_ctl_state.h"
grep -rl 'window_ctl/window_ctl_state.h' "$tmp/tree/src" | xargs sed -i 's#window_ctl/window_ctl_state.h#core/window_ctl_state.h#'
expect_failure "state header named after its feature" \
  'src/core/window_ctl_state.h is named after the feature window_ctl'

# Back in core under a neutral name: its types are still one feature's.
copy_tree
mv "$tmp/tree/src/window_ctl/window_ctl_state.h" "$tmp/tree/src/core/pet_state.h"
grep -rl 'window_ctl/window_ctl_state.h' "$tmp/tree/src" | xargs sed -i 's#window_ctl/window_ctl_state.h#core/pet_state.h#'
expect_failure "one feature's types in a core header" \
  'core/pet_state.h declares WindowCtlState, which only the feature window_ctl uses'
