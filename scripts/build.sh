#!/usr/bin/env bash
# Configures and builds into build/ (the page first when its sources are present).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f ui/package.json ]; then
  (cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
cmake -S . -B build -G Ninja -DQUORVEL_WERROR="${QUORVEL_WERROR:-OFF}" -DQUORVEL_WINDOW_TEST_BUILD=ON >/dev/null
cmake --build build
