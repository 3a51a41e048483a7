#!/usr/bin/env bash
# leak-filter.sh PROGRAM [ARGS...]: runs a desktop test program (GoogleTest, sanitizer build) so
# that memory the desktop libraries (GLib, GTK, WebKit, fontconfig...) keep for themselves never
# fails it, while a leak allocated by our own code still does.
#
# LeakSanitizer's fast unwinder stops inside libraries built without frame pointers, so a leak of
# theirs can come out as a two-frame stack no suppression matches; and suppressing whole libraries
# would also hide our own leaks made inside their callbacks (every stack passes through the main
# loop). Here every allocation is unwound fully, every frame prints its module, and each leaked
# block is judged by its innermost frame that is not an allocator (the sanitizer, the C and C++
# runtimes, GLib's g_malloc family): a frame of a program built in this checkout makes the leak
# ours, any other frame makes it the library's. Other sanitizer errors and test failures keep
# their status.
set -uo pipefail

if (($# == 0)); then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
work=$(mktemp -d /tmp/vorla-leaks.XXXXXX)
trap 'rm -rf "$work"' EXIT

leak_status=23
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0:exitcode=$leak_status:stack_trace_format='    #%n %p in %f %L {%m}'"
export GTEST_OUTPUT="xml:$work/result.xml"

# The program's standard error goes on to ours and is kept for judging.
{ "$@" 2>&1 1>&3 3>&- | tee "$work/stderr" >&2; } 3>&1
status=${PIPESTATUS[0]}

if ((status != leak_status)) || ! grep -q "ERROR: LeakSanitizer" "$work/stderr"; then
  exit $status
fi
if grep -Eq "ERROR: AddressSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer" "$work/stderr"; then
  exit $status
fi
# Only a program whose tests all passed may be let off: the leak check's status hides its own.
if [[ ! -s "$work/result.xml" ]] || ! grep -Eq '<testsuites [^>]*failures="0"[^>]*errors="0"' "$work/result.xml"; then
  exit $status
fi

verdict=$(awk -v root="$root/" '
  function allocator(module, fn) {
    if (module !~ /^\/(usr|lib)/) return 0
    if (module ~ /\/(libasan|liblsan|libubsan|libc|libstdc\+\+|libgcc_s|ld-linux[^\/]*)\.so[^\/]*$/) return 1
    return module ~ /\/libglib-2\.0\.so[^\/]*$/ &&
           fn ~ /^g_(try_)?(malloc|malloc0|realloc)(_n)?$|^g_(memdup2?|strn?dup|strdupv|strdup_v?printf|strconcat|slice_alloc0?|slice_copy)$/
  }
  /^(Direct|Indirect) leak of / { open = 1; judged = 0; next }
  open && /^ *#[0-9]+ / {
    if (judged) next
    module = ""
    if (match($0, /\{[^}]*\}$/)) module = substr($0, RSTART + 1, RLENGTH - 2)
    fn = ""
    if (match($0, / in [^ ]+/)) fn = substr($0, RSTART + 4, RLENGTH - 4)
    if (allocator(module, fn)) next
    judged = 1
    if (index(module, root) == 1) ours++; else theirs++
    next
  }
  open && !/^ *#/ { if (!judged) theirs++; open = 0 }
  END { if (open && !judged) theirs++; printf "%d %d\n", ours, theirs }
' "$work/stderr")
read -r ours theirs <<<"$verdict"
if ((ours > 0)); then
  echo "leak-filter: $ours leaked block(s) allocated by our code (and $theirs inside the desktop libraries)" >&2
  exit $status
fi
echo "leak-filter: $theirs leaked block(s) allocated inside the desktop libraries, none by our code: passed" >&2
exit 0
