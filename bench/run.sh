#!/usr/bin/env bash
# bench/run.sh: builds the benchmark preset (and the release client, for its size), starts what
# each benchmark needs (a desktop session, the development contest server the client syncs its
# clock with) and prints one line per goal with its ratio (ours / baseline unless said).
#   VORLA_BENCH_KEEP=DIR  keep the raw outputs in DIR
#   VORLA_BENCH_QUICK=1   only the window, connection and latency lines (no release build, no
#                         JSON, upload, language relay or editor figures): for runs side by side
#   VORLA_BENCH_IDLE=1    only the idle windows' lines (CPU and memory beside the bare windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VORLA_BENCH_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

# Inside the desktop session: the start-up and bridge benchmarks, then the memory and idle CPU
# of the client's process tree at each window beside a bare WebKit window showing the same bundle.
if [[ "${1:-}" == "--in-session" ]]; then
  out=$2
  b=build/bench
  # The port the bench preset compiles into the client.
  port=8797
  server=
  busy=()
  trap '[[ -n "$server" ]] && kill $server 2>/dev/null || true; busy_stop; companion_stop' EXIT
  # busy_start N: N busy loops of our own (the "busy cores"); busy_stop ends them by their pids.
  busy_start() {
    local i
    for ((i = 0; i < $1; i++)); do
      (while :; do :; done) &
      busy+=($!)
    done
  }
  busy_stop() {
    local p
    for p in "${busy[@]}"; do
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    done
    busy=()
  }
  # start_server START_IN [ARGS...]: a development server whose exam starts START_IN seconds
  # from now (negative: already running).
  start_server() {
    local start_in=$1
    shift
    [[ -n "$server" ]] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
    rm -f "$out/server.log"
    "$b/tools/vorla-dev-server" --port "$port" --start-in "$start_in" "$@" >"$out/server.log" 2>&1 &
    server=$!
    for _ in $(seq 1 100); do
      grep -q "Ctrl+C stops the server" "$out/server.log" 2>/dev/null && break
      sleep 0.1
    done
  }
  start_server 3600

  # The answers of the bare window's stand-in bridge for the login page: the same contest list.
  curl -s "http://127.0.0.1:$port/api/" |
    node -e 'let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () => console.log(JSON.stringify({ fetch_contest_list: JSON.parse(t) })))' \
      >"$out/login-answers.json"
  idle=${VORLA_BENCH_IDLE:-}
  [[ -n "$idle" ]] || VORLA_BENCH_LOGIN_ANSWERS="$out/login-answers.json" \
    "$b/bench/shell_bench" --benchmark_format=json >"$out/shell.json" 2>"$out/shell.err" || true
  if [[ -z "${VORLA_BENCH_QUICK:-}" && -z "$idle" ]]; then
    "$b/bench/editor_lsp_bench" >"$out/editor_lsp.txt" 2>"$out/editor_lsp.err" || true
    # Its own line (the client's log shares its output).
    # Bounded: a web process swamped by the flood can be slow to go away after the figures.
    timeout 300 "$b/bench/socket_flood_bench" 2>"$out/flood.err" | grep '^live connection flood' >"$out/flood.txt" || true
  fi

  # tree_pids PID: PID and every descendant (WebKit's web and network processes are children).
  tree_pids() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree_pids "$c"; done
  }
  # web_pids PID: the web processes in the tree.
  web_pids() {
    local p
    for p in $(tree_pids "$1"); do
      [[ "$(cat /proc/"$p"/comm 2>/dev/null)" == WebKitWebProces* ]] && echo "$p"
    done
    return 0
  }
  # tree_pss PID: proportional set size of the tree in KiB.
  tree_pss() {
    local total=0 p v
    for p in $(tree_pids "$1"); do
      v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || true)
      total=$((total + ${v:-0}))
    done
    echo "$total"
  }
  # tree_ticks PID: CPU clock ticks (user + system) the tree has used so far.
  tree_ticks() {
    local total=0 p v
    for p in $(tree_pids "$1"); do
      v=$(awk '{sub(/.*\) /, ""); print $12 + $13}' /proc/"$p"/stat 2>/dev/null || true)
      total=$((total + ${v:-0}))
    done
    echo "$total"
  }
  # beside NAME MARKER CMD...: starts CMD (a bare window) and keeps it open beside the next
  # measure, which records it as NAME at the same moments as its own program. A tree's PSS
  # depends on which other processes share its libraries at that instant (other programs on a
  # shared machine start and end meanwhile): read at once, both trees see the same sharers.
  companion=
  beside() {
    local name=$1 marker=$2
    shift 2
    companion_dir=$(mktemp -d /tmp/vorla-bench-"$name".XXXXXX)
    mkdir -m 700 "$companion_dir/run"
    XDG_DATA_HOME="$companion_dir/data" XDG_RUNTIME_DIR="$companion_dir/run" VORLA_LOG=debug "$@" >"$out/$name.out" 2>&1 &
    companion=$!
    companion_name=$name
    for _ in $(seq 1 300); do
      grep -q "$marker" "$out/$name.out" && return 0
      sleep 0.1
    done
    echo "$name failed" >>"$out/memory.txt"
    companion_stop
    return 1
  }
  companion_stop() {
    [[ -n "$companion" ]] || return 0
    kill "$companion" 2>/dev/null || true
    wait "$companion" 2>/dev/null || true
    rm -rf "$companion_dir"
    companion=
  }
  # measure NAME MARKER CMD...: starts CMD, waits for MARKER on its output, lets it settle, then
  # records the tree's PSS and its CPU over 10 s of idling (and the companion's, if one is
  # open). A web process that dies on the way takes its CPU time and memory with it: the line
  # then says "crashed" instead of a figure.
  measure() {
    local name=$1 marker=$2
    shift 2
    local dir
    dir=$(mktemp -d /tmp/vorla-bench-"$name".XXXXXX)
    mkdir -m 700 "$dir/run"
    XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" VORLA_LOG=debug "$@" >"$out/$name.out" 2>&1 &
    local pid=$! ok=0 c0 c1 cw0 cw1 cpss=
    for _ in $(seq 1 300); do
      if grep -q "$marker" "$out/$name.out"; then ok=1; break; fi
      sleep 0.1
    done
    if ((ok)); then
      sleep 5
      local t0 t1 w0 w1 pss
      w0=$(web_pids "$pid" | tr '\n' ' ')
      t0=$(tree_ticks "$pid")
      sleep 10
      t1=$(tree_ticks "$pid")
      pss=$(tree_pss "$pid")
      w1=$(web_pids "$pid" | tr '\n' ' ')
      [[ -n "$companion" ]] && cpss=$(tree_pss "$companion")
      if [[ -z "$w0" || "$w0" != "$w1" ]] || grep -q "web process of window .* ended" "$out/$name.out"; then
        echo "$name crashed" >>"$out/memory.txt"
      else
        echo "$name pss_kib=$pss idle_cpu_pct=$(((t1 - t0) * 100 / $(getconf CLK_TCK) / 10))" >>"$out/memory.txt"
      fi
    else
      echo "$name failed" >>"$out/memory.txt"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
    # The companion's memory was read with the client's; its CPU is read now, alone and with the
    # focus, as the client's was: a page that has the focus paints its caret, one without does not.
    if [[ -n "$companion" && -n "${cpss:-}" ]]; then
      local win
      win=$(xdotool search --onlyvisible --pid "$companion" 2>/dev/null | head -n1 || true)
      [[ -n "$win" ]] && xdotool windowactivate --sync "$win" 2>/dev/null || true
      sleep 5
      cw0=$(web_pids "$companion" | tr '\n' ' ')
      c0=$(tree_ticks "$companion")
      sleep 10
      c1=$(tree_ticks "$companion")
      cw1=$(web_pids "$companion" | tr '\n' ' ')
      if [[ -z "$cw0" || "$cw0" != "$cw1" ]]; then
        echo "$companion_name crashed" >>"$out/memory.txt"
      else
        echo "$companion_name pss_kib=$cpss idle_cpu_pct=$(((c1 - c0) * 100 / $(getconf CLK_TCK) / 10))" >>"$out/memory.txt"
      fi
    fi
    companion_stop
  }
  # signed_in START_IN: a server that knows the token the client finds in the credential store,
  # so the client starts signed in and opens the setup window (exam ahead) or the exam window
  # (exam running) by itself.
  signed_in() {
    local token start_in=$1
    shift
    token=bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    echo "$token" >"$out/sessions"
    chmod 600 "$out/sessions"
    start_server "$start_in" --sessions "$out/sessions" "$@"
    printf '%s' "$token" | secret-tool store --label=bench xdg:schema org.vorla.contest.Credential \
      service VorlaContestEngine account user
  }
  signed_out() {
    secret-tool clear xdg:schema org.vorla.contest.Credential service VorlaContestEngine account user 2>/dev/null || true
  }

  signed_out
  # Each bare window is started first, so the client's window is the newest and has the focus.
  beside bare "shown" "$b/bench/shell_bare_window" "$root/ui/dist" /login "$out/login-answers.json" &&
    measure login "page of window login loaded" "$b/src/vorla-contest-engine"
  signed_in 3600
  beside bare_setup "shown" "$b/bench/shell_bare_window" "$root/ui/dist" /login "$out/login-answers.json" &&
    measure setup "page of window setup loaded" "$b/src/vorla-contest-engine"
  signed_in -60 --admin
  # The bare window's answers for the exam page: the same candidate and lists.
  curl -s -H "authorization: Bearer $(head -n1 "$out/sessions")" "http://127.0.0.1:$port/api/user" >"$out/user.json"
  curl -s "http://127.0.0.1:$port/admin/state" >"$out/state.json"
  node -e '
    const fs = require("fs");
    const [user, state] = process.argv.slice(1).map((f) => JSON.parse(fs.readFileSync(f, "utf8")));
    console.log(JSON.stringify({ get_user: user, get_stored_problems: state.problems,
      get_stored_submissions: state.submissions, get_stored_test_codes: state.testCodes,
      is_exam_session_active: true, language_is_available: false }));' "$out/user.json" "$out/state.json" \
    >"$out/exam-answers.json"
  beside bare_exam "shown" "$b/bench/shell_bare_window" "$root/ui/dist" /exam "$out/exam-answers.json" &&
    measure exam "page of window exam loaded" "$b/src/vorla-contest-engine"
  signed_out
  measure blank "loaded" "$b/bench/shell_bare_window"

  # A removal and the exam's end, at rest and with six busy cores: the client's output lines are
  # stamped as they arrive, beside the moment of the removal or the contest's end time.
  # stamp_of FILE REGEX [SECONDS]: the stamp of the first line matching REGEX, waiting up to
  # SECONDS (60). Bash alone, with no program started per look: a loaded machine starts them slowly.
  rm -f "$out/tick"
  mkfifo "$out/tick"
  exec {tick}<>"$out/tick"
  stamp_of() {
    local deadline=$((SECONDS + ${3:-60})) line
    while ((SECONDS < deadline)); do
      if [[ -f "$1" ]]; then
        while IFS= read -r line; do
          if [[ "$line" =~ $2 ]]; then
            echo "${line%% *}"
            return 0
          fi
        done <"$1"
      fi
      read -r -t 0.1 -u "$tick" _ || true
    done
    return 1
  }
  ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
  # stamped NAME CMD...: starts CMD in the background, its output stamped into $out/NAME.log;
  # its pid in $stamped_pid.
  stamped() {
    local name=$1
    shift
    stamped_dir=$(mktemp -d /tmp/vorla-bench-"$name".XXXXXX)
    mkdir -m 700 "$stamped_dir/run"
    XDG_DATA_HOME="$stamped_dir/data" XDG_RUNTIME_DIR="$stamped_dir/run" VORLA_LOG=debug "$@" \
      > >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$out/$name.log") 2>&1 &
    stamped_pid=$!
  }
  unstamp() {
    kill "$stamped_pid" 2>/dev/null || true
    wait "$stamped_pid" 2>/dev/null || true
    rm -rf "$stamped_dir"
  }
  # probe NAME PID: the main loop's answer times over 10 s.
  probe() { "$b/bench/main_loop_probe" "$2" 10 >"$out/$1.probe" 2>&1 || true; }
  latency_runs() {
    local load=$1 shown t0 gone end_time end_at popup started end_in=30
    # The exam window open for 5 s, its main loop probed, then the removal.
    signed_in -60 --admin
    stamped "kick-$load" "$b/src/vorla-contest-engine"
    started=$EPOCHREALTIME
    if shown=$(stamp_of "$out/kick-$load.log" "window exam shown" 120); then
      # The exam's end below comes when this start would have had 20 s of the exam window.
      end_in=$(awk -v a="$started" -v b="$shown" 'BEGIN { t = int(b - a) + 21; print (t < 30 ? 30 : t) }')
      sleep 5
      probe "loop-$load" "$stamped_pid"
      # Written on a connection opened beforehand: no program has to start under load first.
      local body='{"reason":"BY_ADMIN"}'
      exec 3<>"/dev/tcp/127.0.0.1/$port"
      t0=$EPOCHREALTIME
      printf 'POST /admin/kick HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
        "${#body}" "$body" >&3
      cat <&3 >/dev/null || true
      exec 3<&-
      if gone=$(stamp_of "$out/kick-$load.log" "window exam closed"); then
        echo "kick_$load $(ms_between "$t0" "$gone")" >>"$out/latency.txt"
      fi
    fi
    unstamp
    signed_out
    # The exam ends once the client has had its window open for a while (as long as the start
    # above took, and 20 s more).
    signed_in -60 --end-in "$end_in"
    end_time=$(sed -n 's/.*, ends \([^ ]*\).*/\1/p' "$out/server.log" | head -n1)
    end_at=$(date -d "$end_time" +%s.%N)
    stamped "end-$load" "$b/src/vorla-contest-engine"
    # Counted only when the exam window was up before the end.
    if shown=$(stamp_of "$out/end-$load.log" "window exam shown" "$end_in") && (($(ms_between "$shown" "$end_at") > 0)) &&
      popup=$(stamp_of "$out/end-$load.log" "window popup-[0-9a-f-]+ shown" 120); then
      echo "survey_$load $(ms_between "$end_at" "$popup")" >>"$out/latency.txt"
    fi
    unstamp
    signed_out
    # The bare window with the same exam page, probed the same way.
    stamped "bare-$load" "$b/bench/shell_bare_window" "$root/ui/dist" /exam "$out/exam-answers.json"
    if stamp_of "$out/bare-$load.log" "shown" 120 >/dev/null; then
      sleep 5
      probe "bare-loop-$load" "$stamped_pid"
    fi
    unstamp
  }
  [[ -z "$idle" ]] || exit 0
  # A step that fails leaves its line without a figure; the other lines still come.
  latency_runs rest || true
  busy_start 6
  latency_runs busy || true
  busy_stop
  exit 0
fi

if [[ ! -f ui/dist/index.html ]]; then
  bash ui/scripts/build.sh
fi
quick=${VORLA_BENCH_QUICK:-}
idle=${VORLA_BENCH_IDLE:-}
# An idle run is a quick run with fewer lines.
[[ -z "$idle" ]] || quick=1
echo "bench: building (bench preset${quick:+ only}, and the release client for its size)"
cmake --preset bench >/dev/null
if [[ -n "$idle" ]]; then
  cmake --build --preset bench -j "$jobs" --target shell_bare_window vorla-contest-engine vorla-dev-server >/dev/null
elif [[ -n "$quick" ]]; then
  cmake --build --preset bench -j "$jobs" --target socket_bench shell_bench shell_bare_window main_loop_probe \
    vorla-contest-engine vorla-dev-server >/dev/null
else
  cmake --build --preset bench -j "$jobs" --target json_bench socket_bench upload_bench language_bench shell_bench \
    shell_bare_window main_loop_probe editor_lsp_bench socket_flood_bench vorla-contest-engine vorla-dev-server >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target vorla-contest-engine >/dev/null
fi

out=${VORLA_BENCH_KEEP:-$(mktemp -d /tmp/vorla-bench.XXXXXX)}
mkdir -p "$out"
[[ -n "${VORLA_BENCH_KEEP:-}" ]] || trap 'rm -rf "$out"' EXIT
b=build/bench
echo "bench: running (a few minutes)"
[[ -n "$quick" ]] || "$b/bench/json_bench" --benchmark_format=json >"$out/json.json"
[[ -n "$idle" ]] || "$b/bench/socket_bench" --benchmark_format=json >"$out/socket.json"
if [[ -z "$quick" ]]; then
  "$b/bench/upload_bench" --mib 64 --rounds 3 >"$out/upload.txt"
  # Its own lines, one per goal (the client's log shares its output).
  "$b/bench/language_bench" 2>"$out/language.err" | grep '^language relay' >"$out/language.txt" || true
fi
bash scripts/with-session.sh bash bench/run.sh --in-session "$out"
if [[ -z "$quick" ]]; then
  strip -o "$out/client.stripped" build/release/src/vorla-contest-engine
  stat -c %s "$out/client.stripped" >"$out/size.txt"
fi

node - "$out" "$quick" "$idle" <<'JS'
const fs = require('fs');
const out = process.argv[2];
const quick = Boolean(process.argv[3]);
const idle = Boolean(process.argv[4]);
const read = (f) => { try { return fs.readFileSync(`${out}/${f}`, 'utf8'); } catch { return ''; } };
const bench = (f) => { try { return JSON.parse(read(f)).benchmarks ?? []; } catch { return []; } };
const find = (list, name) => list.find((b) => b.name.startsWith(name) && !b.error_occurred);
const r = (x, d = 2) => (x === undefined || Number.isNaN(x) ? '?' : x.toFixed(d));
const lines = [];

const json = bench('json.json');
for (const [set, label] of [['Problems', '1000 problems'], ['Submissions', 'submissions']]) {
  const rd = find(json, `BM_${set}_ReadFromText`), wr = find(json, `BM_${set}_Write`);
  lines.push(`json read ${label}: strict read ${r(rd?.ours_us, 0)} us vs nlohmann parse ${r(rd?.nlohmann_us, 0)} us, ratio ${r(rd?.ratio)}`);
  lines.push(`json write ${label}: write ${r(wr?.ours_us, 0)} us vs dump ${r(wr?.nlohmann_us, 0)} us, ratio ${r(wr?.ratio)}`);
}

const sock = bench('socket.json');
const bound = (...bs) => bs.some((b) => (b?.server_cpu ?? 0) >= 0.9) ? ' (the server is the bottleneck here)' : '';
{
  const ours = find(sock, 'BM_LiveConnectionRoundTrip/512/1'), bare = find(sock, 'BM_BareBeastRoundTrip/512/1');
  lines.push(`request one at a time: p50 ${r(ours?.p50_us, 0)} us vs bare Beast ${r(bare?.p50_us, 0)} us, ratio ${r(ours?.p50_us / bare?.p50_us)}; ` +
             `p99 ${r(ours?.p99_us, 0)} us vs ${r(bare?.p99_us, 0)} us, ratio ${r(ours?.p99_us / bare?.p99_us)}${bound(ours, bare)}`);
  const o64 = find(sock, 'BM_LiveConnectionRoundTrip/2048/64'), b64 = find(sock, 'BM_BareBeastRoundTrip/2048/64');
  lines.push(`requests, 64 in flight: ${r(o64?.rps, 0)}/s vs bare Beast ${r(b64?.rps, 0)}/s, ratio ${r(o64?.rps / b64?.rps)} ` +
             `(server thread ${r((o64?.server_cpu ?? NaN) * 100, 0)}% / ${r((b64?.server_cpu ?? NaN) * 100, 0)}% of a core)${bound(o64, b64)}`);
}

const upload = read('upload.txt').trim();
if (upload) lines.push(upload);
const language = read('language.txt').trim();
lines.push(...(language ? language.split('\n') : ['language relay: no figures (see language.err)']));

const shell = bench('shell.json');
{
  const c = find(shell, 'BM_StartClient'), b = find(shell, 'BM_StartBareWebView');
  lines.push(`start to first window shown: client ${r(c?.shown_ms, 0)} ms vs bare WebKit window with the same page, shown after its first render, ${r(b?.shown_ms, 0)} ms, ratio ${r(c?.shown_ms / b?.shown_ms)}; ` +
             `page loaded ${r(c?.loaded_ms, 0)} ms vs ${r(b?.loaded_ms, 0)} ms, ratio ${r(c?.loaded_ms / b?.loaded_ms)}`);
  const cmd = find(shell, 'BM_CommandRoundTrip'), p = find(shell, 'BM_PagePromiseOnly');
  lines.push(`bridge command round trip: ${r(cmd?.real_time, 0)} us vs page promise ${r(p?.real_time, 2)} us, ratio ${r(cmd?.real_time / p?.real_time, 0)}`);
}

const editor = read('editor_lsp.txt').split('\n').find((l) => l.startsWith('keystroke'));
lines.push(editor || `keystroke to clangd diagnostics on the markers: failed (${read('editor_lsp.err').trim().split('\n').pop() ?? ''})`);
const flood = read('flood.txt').trim();
lines.push(flood || `live connection flood: failed (${read('flood.err').trim().split('\n').pop() ?? ''})`);

const mem = Object.fromEntries(read('memory.txt').trim().split('\n').filter(Boolean).map((l) => {
  const [name, ...kv] = l.split(' ');
  if (kv[0] === 'crashed' || kv[0] === 'failed') return [name, { [kv[0]]: true }];
  return [name, Object.fromEntries(kv.map((x) => x.split('=')).map(([k, v]) => [k, Number(v)]))];
}));
const mib = (k) => (k === undefined ? '?' : (k / 1024).toFixed(0));
const fig = (m, f) => (m === undefined ? 'not measured' : m.crashed ? 'crashed (web process died)' : m.failed ? 'window never loaded' : f(m));
for (const w of ['login', 'setup', 'exam']) {
  const m = mem[w];
  // The bare window shows the login page, or the exam page for the exam window.
  const bare = w === 'exam' ? mem.bare_exam : w === 'setup' ? mem.bare_setup : mem.bare;
  const page = w === 'exam' ? 'exam page' : 'login page';
  lines.push(`idle ${w} window over 10 s, whole process tree: CPU ${fig(m, (x) => `${x.idle_cpu_pct}%`)} of a core ` +
             `vs bare WebKit window ${fig(mem.blank, (x) => `${x.idle_cpu_pct}%`)} (trivial page), ${fig(bare, (x) => `${x.idle_cpu_pct}%`)} (the same ${page}); ` +
             `memory (PSS) ${fig(m, (x) => `${mib(x.pss_kib)} MiB`)} vs bare window with the same bundle's ${page} ` +
             `${fig(bare, (x) => `${mib(x.pss_kib)} MiB`)}, ratio ${m && !m.crashed && !m.failed && bare?.pss_kib ? r(m.pss_kib / bare.pss_kib) : '?'}`);
}

{
  const latency = Object.fromEntries(read('latency.txt').trim().split('\n').filter(Boolean).map((l) => l.split(' ')));
  const probe = (name) => Object.fromEntries((read(`${name}.probe`).match(/\w+=[\d.]+/g) ?? []).map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v)]));
  const loop = (load) => {
    const c = probe(`loop-${load}`), b = probe(`bare-loop-${load}`);
    return `${r(c.p99_ms, 0)} ms (max ${r(c.max_ms, 0)}) vs bare WebKit window with the same page ${r(b.p99_ms, 0)} ms (max ${r(b.max_ms, 0)}), ratio ${r(c.p99_ms / b.p99_ms)}`;
  };
  lines.push(`main loop answer time with the exam window open, p99 over 10 s: at rest ${loop('rest')}; with six busy cores ${loop('busy')}`);
  const goal = (name, what) => {
    const ms = (load) => latency[`${name}_${load}`] === undefined ? undefined : Number(latency[`${name}_${load}`]);
    const rest = ms('rest'), busy = ms('busy');
    return `${what}: at rest ${r(rest, 0)} ms vs goal 1000 ms, ratio ${r(rest / 1000)}; with six busy cores ${r(busy, 0)} ms vs goal 3000 ms, ratio ${r(busy / 3000)}`;
  };
  lines.push(goal('kick', 'KICK to exam window gone'));
  lines.push(goal('survey', 'end time to survey popup shown'));
}

const size = Number(read('size.txt'));
lines.push(`release executable, stripped: ${(size / 1048576).toFixed(1)} MiB (${size} bytes)`);
// A quick run has no JSON, upload, language, editor, flood or size figures.
console.log(lines.filter((l) => (!quick || !/^(json |upload|language relay|keystroke|live connection flood|release executable)/.test(l)) &&
                                (!idle || l.startsWith('idle '))).join('\n'));
JS
