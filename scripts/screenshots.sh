#!/usr/bin/env bash
# Pictures of the main states of the app (offscreen, no display needed) into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
mkdir -p build/screenshots
QT_QPA_PLATFORM=offscreen build/tools/dralven_screenshots build/screenshots
