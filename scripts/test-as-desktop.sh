#!/usr/bin/env bash
# Runs the built suite once more as on a desktop session: logind's /run/user/<uid> there (the user's
# own, closed to others) and XDG_RUNTIME_DIR pointing at it. As root it happens in a private mount
# namespace, so the machine's own /run stays as it was. Afterwards the runtime folder and the
# temporary folder's dralven-<uid> must hold what they held before: the suite leaves nothing there.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${BUILD_DIR:-build}" && pwd)
uid=$(id -u)
temp_folder="${TMPDIR:-/tmp}/dralven-$uid"

listing() { ls -A "$1" 2>/dev/null || true; }

if [ -z "${DRALVEN_DESKTOP_PASS:-}" ]; then
  runtime="/run/user/$uid"
  if [ "$uid" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
    exec env DRALVEN_DESKTOP_PASS=namespace unshare -m --propagation private "$0" "$@"
  elif [ -d "$runtime" ] && [ -O "$runtime" ] && [ "$(stat -c %a "$runtime")" = 700 ]; then
    exec env DRALVEN_DESKTOP_PASS=session "$0" "$@"
  fi
  echo "desktop pass skipped: no /run/user/$uid of ours here, and no private mount namespace to make one in"
  exit 0
fi

runtime="/run/user/$uid"
if [ "$DRALVEN_DESKTOP_PASS" = namespace ]; then
  # What logind makes at login, in this namespace only.
  if [ -d /run/user ]; then
    mount -t tmpfs -o mode=755 tmpfs /run/user
  else
    mount -t tmpfs -o mode=755 tmpfs /run
  fi
  mkdir -p -m 700 "$runtime"
fi
export XDG_RUNTIME_DIR="$runtime"
before_runtime=$(listing "$runtime")
before_temp=$(listing "$temp_folder")

echo "desktop pass: XDG_RUNTIME_DIR=$runtime, umask $(umask)"
status=0
(cd "$build_dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600) ||
  status=$?

if [ "$(listing "$runtime")" != "$before_runtime" ]; then
  echo "the suite left files in $runtime:"; listing "$runtime"; status=1
fi
if [ "$(listing "$temp_folder")" != "$before_temp" ]; then
  echo "the suite left files in $temp_folder:"; listing "$temp_folder"; status=1
fi
exit $status
