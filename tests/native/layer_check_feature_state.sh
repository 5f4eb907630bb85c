#!/usr/bin/env bash
# The layer check fails when a feature's state is put back into core: on a
# copy of the tree, window control's state header moves to core (under its
# own name, then under a neutral one) and the check must fail and name it.
set -euo pipefail
. "$(dirname "$0")/layer_check_seeding.sh"

copy_tree
expect_pass "the copied tree as it is"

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
