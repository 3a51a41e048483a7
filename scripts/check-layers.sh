#!/usr/bin/env bash
# Fails when an #include reaches a layer above its own. The layers, lowest first:
#   foundation/  error, json, log: includes only itself
#   platform/    includes only foundation/ and itself ("platform/...")
#   src/         may include both
set -euo pipefail
cd "$(dirname "$0")/.."

foundation_modules=$(find foundation -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | paste -sd'|')
status=0

# check <folder> <allowed regex over the quoted include path>
check() {
  local folder=$1 allowed=$2 file line path
  while IFS= read -r hit; do
    file=${hit%%:*}
    line=${hit#*:}
    line=${line%%:*}
    path=$(sed -E 's/^[^"]*"([^"]+)".*$/\1/' <<<"${hit#*:*:}")
    if ! [[ "$path" =~ ^($allowed)/ ]]; then
      echo "layers: $file:$line includes \"$path\", which is above ${folder%/}/"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.hpp' --include='*.cpp' --include='*.h' || true)
}

check foundation/ "$foundation_modules"
check platform/ "platform|$foundation_modules"

if ((status)); then
  echo "layers: an include crosses a layer upwards (foundation -> platform -> src)"
else
  echo "layers: no include crosses a layer upwards"
fi
exit $status
