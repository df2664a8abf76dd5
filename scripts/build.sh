#!/usr/bin/env bash
# Configures and builds into build/ (the page first when its sources are present).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f ui/package.json ]; then
  (cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DQUORVEL_WERROR="${QUORVEL_WERROR:-OFF}" -DQUORVEL_WINDOW_TEST_BUILD=ON "${launcher[@]}" >/dev/null
cmake --build build
