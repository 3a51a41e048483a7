#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the client need.
# Safe to run twice: apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  g++ cmake ninja-build pkg-config ccache git ca-certificates
  # the LLVM linker: links the sanitizer builds several times faster than the default one
  lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the curl command line, beside which the upload benchmark measures
  curl
  # core libraries
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev openssl
  # credential store (platform/credentials)
  libsecret-1-dev
  # archives of the language servers' shipped resources (platform/archive)
  libarchive-dev
  # the C and C++ header pack of the judge's environment, and the C and C++ language server
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross linux-libc-dev-arm64-cross clangd
  # window shell, system queries and the desktop session of the GUI tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev libegl-dev libx11-dev libxres-dev libxcb-res0-dev xvfb openbox xdotool dbus gnome-keyring libsecret-tools x11-utils
  # web interface page tests (ui): the headless shell, without the full browser's window pages
  chromium-headless-shell
  # the end-to-end journeys: WebDriver for the client's web views, and a network namespace of
  # their own (ip brings its loopback up)
  webkit2gtk-driver iproute2
  # coverage-guided fuzzing: clang 16 with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$p" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "deps: all packages present"
fi

# The interface builds with Node.js 20 or newer and npm (Debian 12's own nodejs is 18, too old).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)) || ! command -v npm >/dev/null; then
  echo "deps: the interface needs Node.js 20 or newer with npm on the PATH (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# The Python language server (pinned, with its lockfile), linked in beside the client by the build.
if [[ ! -x "$(dirname "$0")/../tools/language-servers/node_modules/.bin/pyright-langserver" ]]; then
  (cd "$(dirname "$0")/../tools/language-servers" && npm ci --no-audit --no-fund)
fi

# The end-to-end journeys' WebDriver client (pinned, with its lockfile).
e2e="$(dirname "$0")/../tests/e2e"
if [[ ! -f "$e2e/node_modules/.package-lock.json" || "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]]; then
  (cd "$e2e" && npm ci --no-audit --no-fund)
fi
