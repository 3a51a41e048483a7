#!/usr/bin/env bash
# Fails when an #include reaches a layer above its own. The layers, lowest first:
#   foundation/     error, json, log: includes only itself
#   platform/       includes only foundation/ and itself ("platform/...")
#   src/core/       the kernel: includes foundation/, platform/ and itself
#   src/models/, src/utilities/, src/services/<folder>/
#                   never "app/"; a service folder includes only the service folders at or below it
#                   in the order listed in src/services/CMakeLists.txt (VORLA_SERVICE_ORDER)
#   src/app/, src/main.cpp   may include all of them
# Nothing under src/ names a file by "src/..." or "../", which would step around the include roots.
set -euo pipefail
cd "$(dirname "$0")/.."

foundation_modules=$(find foundation -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | paste -sd'|')
status=0

# includes <folder>: "file:line:path" for every quoted include under the folder
includes() {
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" --include='*.hpp' --include='*.cpp' --include='*.h' |
    sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*$/\1:\2:\3/' || true
}

# check <folder> <allowed regex over the quoted include path> <what the folder is>
check() {
  local folder=$1 allowed=$2 what=$3 file line path
  while IFS=: read -r file line path; do
    [[ -n "$file" ]] || continue
    if [[ "$path" == app/* && "$folder" != src/app/ ]]; then
      echo "layers: $file:$line includes \"$path\": nothing below start-up includes src/app/"
      status=1
    elif ! [[ "$path" =~ ^($allowed)/ ]]; then
      echo "layers: $file:$line includes \"$path\", which is above $what"
      status=1
    fi
  done < <(includes "$folder")
}

check foundation/ "$foundation_modules" "foundation/"
check platform/ "platform|$foundation_modules" "platform/"
check src/core/ "core|platform|$foundation_modules" "the kernel (src/core/)"
check src/models/ "models|platform|$foundation_modules" "src/models/"
check src/utilities/ "utilities|platform|$foundation_modules" "src/utilities/"

# The service folders, lowest first, as the build lists them.
mapfile -t order < <(sed -n '/^set(VORLA_SERVICE_ORDER/,/)/p' src/services/CMakeLists.txt |
  sed -E 's/^set\(VORLA_SERVICE_ORDER//; s/#.*$//; s/\)//' | tr -s ' \t' '\n' | sed '/^$/d')
if ((${#order[@]} == 0)); then
  echo "layers: no VORLA_SERVICE_ORDER in src/services/CMakeLists.txt"
  status=1
fi
for dir in src/services/*/; do
  name=$(basename "$dir")
  if ! printf '%s\n' "${order[@]}" | grep -qx "$name"; then
    echo "layers: src/services/$name/ has no place in VORLA_SERVICE_ORDER (src/services/CMakeLists.txt)"
    status=1
  fi
done
below="core|models|utilities|platform|$foundation_modules"
for name in "${order[@]}"; do
  below="$below|services/$name"
  [[ -d src/services/$name ]] && check "src/services/$name/" "$below" "src/services/$name/ in the service order"
done

# No path around the include roots, anywhere in src/.
while IFS=: read -r file line path; do
  [[ -n "$file" ]] || continue
  if [[ "$path" == src/* || "$path" == *../* ]]; then
    echo "layers: $file:$line includes \"$path\", a path around the include roots"
    status=1
  fi
done < <(includes src/)

# Project headers are included with quotes, so the checks above see every one of them.
project_roots="src|services|app|core|models|utilities|platform|foundation|$foundation_modules"
while IFS=: read -r file line path; do
  [[ -n "$file" ]] || continue
  echo "layers: $file:$line includes <$path>: a project header is included with quotes"
  status=1
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($project_roots)/" foundation platform src \
  --include='*.hpp' --include='*.cpp' --include='*.h' |
  sed -E 's/^([^:]+):([0-9]+):[^<]*<([^>]+)>.*$/\1:\2:\3/' || true)

if ((status)); then
  echo "layers: an include crosses a layer upwards (foundation -> platform -> core -> services in their order -> app)"
else
  echo "layers: no include crosses a layer upwards"
fi
exit $status
