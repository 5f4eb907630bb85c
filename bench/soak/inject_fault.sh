#!/usr/bin/env bash
# Makes one thread of a running process fault for real, as a crash in a
# library would: the thread is sent into libc's strlen with a bad pointer, so
# the kernel logs the fault ("traps: ... general protection fault ... in
# libc.so.6[...]", or "segfault at 10" with `segv`) and the process dies of it.
# A `kill -SEGV` logs nothing there; this checks the soak's kernel-log path.
#   bench/soak/inject_fault.sh PID [THREAD_NAME] [gpf|segv]
#   THREAD_NAME: the thread's name as /proc shows it (default: the web
#   process's compositing thread, "eadedCompositor", or the main thread when
#   the process has none); needs gdb.
set -euo pipefail
pid=$1
name=${2:-}
kind=${3:-gpf}
command -v gdb >/dev/null || { echo "inject_fault: needs gdb (apt-get install gdb)" >&2; exit 2; }
tid=
for t in /proc/"$pid"/task/*; do
  if [ "$(cat "$t/comm" 2>/dev/null)" = "${name:-eadedCompositor}" ]; then tid=${t##*/}; break; fi
done
if [ -z "$tid" ] && [ -z "$name" ] && [ -d /proc/"$pid" ]; then tid=$pid; fi
[ -n "$tid" ] || { echo "inject_fault: process $pid has no thread named ${name:-eadedCompositor}" >&2; exit 2; }
name=$(cat /proc/"$pid"/task/"$tid"/comm)
case $kind in
  gpf) addr=0x8000000000000000 ;;   # not a canonical address: a general protection fault
  segv) addr=0x10 ;;                # an unmapped page: a segfault
  *) echo "inject_fault: gpf or segv" >&2; exit 2 ;;
esac
# orig_rax = -1: the thread sits in a system call, which must not be restarted
# (that would move its ip back) when gdb lets it go on.
gdb -q -batch -p "$pid" \
  -ex "python [t.switch() for t in gdb.selected_inferior().threads() if t.ptid[1] == $tid]" \
  -ex 'set $orig_rax = -1' -ex "set \$rdi = $addr" -ex 'set $pc = (long)&__strlen_sse2' \
  -ex 'info registers rip' -ex detach >/dev/null
echo "inject_fault: thread $name[$tid] of process $pid sent into strlen($addr)"
