#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dralven PDF.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
app=build/DralvenPDF.app/Contents/MacOS/DralvenPDF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Dralven PDF is built, but there is no display to show its window on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it from a desktop session, or on a virtual display with:  xvfb-run -a ./scripts/run.sh" >&2
  exit 2
fi
exec "$app" "$@"
