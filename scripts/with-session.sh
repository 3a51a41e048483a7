#!/usr/bin/env bash
# with-session.sh CMD...: runs CMD inside a private desktop session and cleans up after it:
# a session bus (dbus-run-session), gnome-keyring's Secret Service unlocked with a throwaway
# password, an Xvfb display and the openbox window manager. Data, keyring and runtime folders
# are temporary, so nothing touches the user's own.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 CMD..." >&2
  exit 2
fi

if [[ -z "${VORLA_SESSION_BUS:-}" ]]; then
  export VORLA_SESSION_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
unset VORLA_SESSION_BUS

# Every step of the start has a bound and names itself when it runs out: a session that never
# comes up must fail with its cause, not hang the test it was started for.
KEYRING_START_LIMIT=30 # seconds
X_CLIENT_LIMIT=5       # seconds, one xprop call
DISPLAY_LIMIT=20       # seconds for the display to answer a client
WM_START_LIMIT=30      # seconds for one start of the window manager

session_dir=$(mktemp -d /tmp/vorla-session.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$session_dir"
}
trap cleanup EXIT

mkdir -p "$session_dir/data" "$session_dir/config" "$session_dir/cache" "$session_dir/run"
chmod 700 "$session_dir/run"
export XDG_DATA_HOME="$session_dir/data"
export XDG_CONFIG_HOME="$session_dir/config"
export XDG_CACHE_HOME="$session_dir/cache"
export XDG_RUNTIME_DIR="$session_dir/run"

# Secret Service: the keyring daemon prints the variables its clients need.
keyring_status=0
keyring_env=$(echo -n "vorla-session" |
  timeout "$KEYRING_START_LIMIT" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null) || keyring_status=$?
if ((keyring_status == 124)); then
  echo "with-session: the keyring daemon did not start within ${KEYRING_START_LIMIT} s" >&2
  exit 1
fi
while IFS= read -r line; do
  [[ "$line" == *=* ]] && export "${line?}"
done <<<"$keyring_env"
if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then
  pids+=("$GNOME_KEYRING_PID")
fi

# Xvfb chooses a free display itself and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$session_dir/display" 2>"$session_dir/xvfb.log" &
pids+=($!)
for _ in $(seq 1 200); do
  [[ -s "$session_dir/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$session_dir/display" ]]; then
  echo "with-session: Xvfb did not start" >&2
  cat "$session_dir/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$(head -n1 "$session_dir/display")"
export GDK_BACKEND=x11
export MESA_SHADER_CACHE_DISABLE=true

# The display must answer a client before the window manager starts: an openbox that cannot open
# it exits at once, and every test after it would run without a window manager.
xprop_root() { timeout "$X_CLIENT_LIMIT" xprop -root "$@" 2>/dev/null; }
answered=0
deadline=$((SECONDS + DISPLAY_LIMIT))
while ((SECONDS < deadline)); do
  xprop_root >/dev/null && { answered=1; break; }
  sleep 0.1
done
if ((!answered)); then
  echo "with-session: the display $DISPLAY did not answer within ${DISPLAY_LIMIT} s" >&2
  cat "$session_dir/xvfb.log" >&2 || true
  exit 1
fi

# wm_up: the window manager has announced itself on the display.
wm_up() { xprop_root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
# start_wm: starts openbox and waits until it is up or has exited.
start_wm() {
  openbox --sm-disable >>"$session_dir/openbox.log" 2>&1 &
  wm_pid=$!
  pids+=("$wm_pid")
  local deadline=$((SECONDS + WM_START_LIMIT))
  while ((SECONDS < deadline)); do
    wm_up && return 0
    # Exited: reaped here and off the cleanup list, so no later process with its pid is killed.
    kill -0 "$wm_pid" 2>/dev/null || { wait "$wm_pid" || true; unset 'pids[-1]'; return 1; }
    sleep 0.1
  done
  return 1
}
# An openbox that exited at start (seen once on a loaded machine, its display already answering)
# gets one more start; tests never run without a window manager.
if ! start_wm && { kill -0 "$wm_pid" 2>/dev/null || ! start_wm; }; then
  echo "with-session: the window manager did not start on $DISPLAY" >&2
  cat "$session_dir/openbox.log" >&2 || true
  exit 1
fi

set +e
"$@"
status=$?
set -e
exit $status
