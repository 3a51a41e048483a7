#!/usr/bin/env bash
# bench/run.sh: builds the benchmark preset (and the release client, for its size), starts what
# each benchmark needs (a desktop session, the development contest server the client syncs its
# clock with) and prints one line per goal with its ratio (ours / baseline unless said).
#   VORLA_BENCH_KEEP=DIR  keep the raw outputs in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VORLA_BENCH_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

# Inside the desktop session: the start-up and bridge benchmarks, then the memory and idle CPU
# of the client's process tree beside a bare WebKit window showing the same bundle.
if [[ "${1:-}" == "--in-session" ]]; then
  out=$2
  b=build/bench
  # The port the bench preset compiles into the client.
  "$b/tools/vorla-dev-server" --port 8797 --start-in 3600 >"$out/server.log" 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    grep -q "Ctrl+C stops the server" "$out/server.log" 2>/dev/null && break
    sleep 0.1
  done

  "$b/bench/shell_bench" --benchmark_format=json >"$out/shell.json" 2>"$out/shell.err" || true
  "$b/bench/editor_lsp_bench" >"$out/editor_lsp.txt" 2>"$out/editor_lsp.err" || true

  # tree_pids PID: PID and every descendant.
  tree_pids() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree_pids "$c"; done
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
  # measure NAME MARKER CMD...: starts CMD, waits for MARKER on its output, lets it settle, then
  # records the tree's PSS and its CPU over 10 s of idling.
  measure() {
    local name=$1 marker=$2
    shift 2
    local dir
    dir=$(mktemp -d /tmp/vorla-bench-"$name".XXXXXX)
    mkdir -m 700 "$dir/run"
    XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" VORLA_LOG=debug "$@" >"$out/$name.out" 2>&1 &
    local pid=$! ok=0
    for _ in $(seq 1 300); do
      if grep -q "$marker" "$out/$name.out"; then ok=1; break; fi
      sleep 0.1
    done
    if ((ok)); then
      sleep 5
      local t0 t1
      t0=$(tree_ticks "$pid")
      sleep 10
      t1=$(tree_ticks "$pid")
      echo "$name pss_kib=$(tree_pss "$pid") idle_cpu_pct=$(((t1 - t0) * 100 / $(getconf CLK_TCK) / 10))" >>"$out/memory.txt"
    else
      echo "$name failed" >>"$out/memory.txt"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
  }
  measure login "page of window login loaded" "$b/src/vorla-contest-engine"
  measure bare "loaded" "$b/bench/shell_bare_window" "$root/ui/dist" /login
  exit 0
fi

if [[ ! -f ui/dist/index.html ]]; then
  bash ui/scripts/build.sh
fi
echo "bench: building (bench preset, and the release client for its size)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target json_bench socket_bench upload_bench language_bench shell_bench \
  shell_bare_window editor_lsp_bench vorla-contest-engine vorla-dev-server >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target vorla-contest-engine >/dev/null

out=${VORLA_BENCH_KEEP:-$(mktemp -d /tmp/vorla-bench.XXXXXX)}
mkdir -p "$out"
[[ -n "${VORLA_BENCH_KEEP:-}" ]] || trap 'rm -rf "$out"' EXIT
b=build/bench
echo "bench: running (a few minutes)"
"$b/bench/json_bench" --benchmark_format=json >"$out/json.json"
"$b/bench/socket_bench" --benchmark_format=json >"$out/socket.json"
"$b/bench/upload_bench" --mib 64 --rounds 3 >"$out/upload.txt"
# Its own lines, one per goal (the client's log shares its output).
"$b/bench/language_bench" 2>"$out/language.err" | grep '^language relay' >"$out/language.txt" || true
bash scripts/with-session.sh bash bench/run.sh --in-session "$out"
strip -o "$out/client.stripped" build/release/src/vorla-contest-engine
stat -c %s "$out/client.stripped" >"$out/size.txt"

node - "$out" <<'JS'
const fs = require('fs');
const out = process.argv[2];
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
  lines.push(`start to first window shown: client ${r(c?.shown_ms, 0)} ms vs bare WebKit window ${r(b?.shown_ms, 0)} ms, ratio ${r(c?.shown_ms / b?.shown_ms)}; ` +
             `page loaded ${r(c?.loaded_ms, 0)} ms vs ${r(b?.loaded_ms, 0)} ms, ratio ${r(c?.loaded_ms / b?.loaded_ms)}`);
  const cmd = find(shell, 'BM_CommandRoundTrip'), p = find(shell, 'BM_PagePromiseOnly');
  lines.push(`bridge command round trip: ${r(cmd?.real_time, 0)} us vs page promise ${r(p?.real_time, 1)} us, ratio ${r(cmd?.real_time / p?.real_time, 0)}`);
}

const editor = read('editor_lsp.txt').split('\n').find((l) => l.startsWith('keystroke'));
lines.push(editor || `keystroke to clangd diagnostics on the markers: failed (${read('editor_lsp.err').trim().split('\n').pop() ?? ''})`);

const mem = Object.fromEntries(read('memory.txt').trim().split('\n').filter(Boolean).map((l) => {
  const [name, ...kv] = l.split(' ');
  return [name, Object.fromEntries(kv.map((x) => x.split('=')).map(([k, v]) => [k, Number(v)]))];
}));
const mib = (k) => (k === undefined ? '?' : (k / 1024).toFixed(0));
lines.push(`memory (PSS, whole process tree), login window idle: client ${mib(mem.login?.pss_kib)} MiB vs bare WebKit window with the same bundle ` +
           `${mib(mem.bare?.pss_kib)} MiB, ratio ${r(mem.login?.pss_kib / mem.bare?.pss_kib)}`);
lines.push(`idle CPU over 10 s, login window: client ${mem.login?.idle_cpu_pct ?? '?'}% vs bare window ${mem.bare?.idle_cpu_pct ?? '?'}% of a core`);
lines.push(`memory with the exam window open: not measured here (reaching it needs a signed-in client driven through login and setup)`);

const size = Number(read('size.txt'));
lines.push(`release executable, stripped: ${(size / 1048576).toFixed(1)} MiB (${size} bytes)`);
console.log(lines.join('\n'));
JS
