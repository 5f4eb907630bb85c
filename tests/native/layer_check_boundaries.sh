#!/usr/bin/env bash
# The layer check fails when the platform boundary is crossed: on a copy of
# the tree, one violation at a time is seeded (the web engine called from
# core, an OS call in the shell, the program's path read a second time, a
# bare bool for a call that can fail, a Linux header included by the shell)
# and the check must fail and name it. A comment that names such a call is
# not a violation.
set -euo pipefail
. "$(dirname "$0")/layer_check_seeding.sh"

copy_tree
expect_pass "the copied tree as it is"

# The web engine called from core.
echo 'void seeded() { JSConfigureSignalForGC(1); }' >>"$tmp/tree/src/core/threads.cpp"
expect_failure "web engine called from core" \
  'core/threads.cpp:[0-9]+: uses the web engine'

# An OS call in the shell.
copy_tree
echo 'void seeded() { struct stat s; stat("/", &s); }' >>"$tmp/tree/src/shell/content_server.cpp"
expect_failure "OS call in the shell" \
  'shell/content_server.cpp:[0-9]+: calls the operating system'

# The program's path read a second time, in the shell.
copy_tree
echo 'static const char* seeded = "/proc/self/exe";' >>"$tmp/tree/src/shell/gtk_windows.cpp"
expect_failure "program path read in a second file" \
  'shell/gtk_windows.cpp reads /proc/self/exe'

# A platform call that can fail answering a bare bool...
copy_tree
echo 'bool try_thing();' >>"$tmp/tree/src/platform/window.h"
expect_failure "bare bool in the platform's interface" \
  'platform/window.h:[0-9]+: try_thing returns a bare bool/int'
# ...and an App call doing so.
copy_tree
sed -i 's/virtual Status set_window_position(/virtual bool set_window_position(/' "$tmp/tree/src/core/app.h"
grep -q 'virtual bool set_window_position(' "$tmp/tree/src/core/app.h"
expect_failure "bare bool in the App port" \
  'core/app.h:[0-9]+: set_window_position returns a bare bool/int'

# The shell including a Linux header of the platform.
copy_tree
sed -i '0,/^#include "/s//#include "platform\/linux\/runtime_dir.h"\n#include "/' "$tmp/tree/src/shell/content_server.cpp"
expect_failure "Linux header included by the shell" \
  'shell/content_server.cpp includes "platform/linux/runtime_dir.h"'

# Comments that name such calls are not read.
copy_tree
printf '%s\n' '// JSConfigureSignalForGC(1) is called by the shell' >>"$tmp/tree/src/core/threads.cpp"
printf '%s\n' '// no stat("/", &s) here; platform::look_at_path does it' >>"$tmp/tree/src/shell/content_server.cpp"
printf '%s\n' '// the path comes from /proc/self/exe, through program_path' >>"$tmp/tree/src/shell/gtk_windows.cpp"
printf '%s\n' '// bool try_thing();' >>"$tmp/tree/src/platform/window.h"
expect_pass "comments naming such calls"
