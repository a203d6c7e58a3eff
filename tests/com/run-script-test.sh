#!/usr/bin/env bash
# Registers murmo.ocx in the Wine prefix, runs a JScript file against it with cscript, unregisters it.
# Passes only when cscript exits 0 and the script printed its summary line with no failure.
# Usage: run-script-test.sh WINE_RUN BIN_DIR SCRIPT_NAME (the script lies in BIN_DIR)
set -uo pipefail
wine_run=$1 bin=$2 script=$3
cd "$bin" || exit 1
export MURMO_WINE_TIMEOUT=${MURMO_WINE_TIMEOUT:-120}
if ! "$wine_run" regsvr32 /s murmo.ocx; then
  echo "run-script-test: regsvr32 murmo.ocx failed" >&2
  exit 1
fi
out=$("$wine_run" cscript //nologo "$script" 2>&1)
status=$?
echo "$out"
"$wine_run" regsvr32 /u /s murmo.ocx || { echo "run-script-test: regsvr32 /u failed" >&2; status=1; }
if [ $status -ne 0 ]; then
  echo "run-script-test: cscript exited with $status" >&2
  exit 1
fi
if ! grep -Eq '^murmo-com-script: [0-9]+ checks, 0 failed' <<<"$out"; then
  echo "run-script-test: no passing summary line" >&2
  exit 1
fi
