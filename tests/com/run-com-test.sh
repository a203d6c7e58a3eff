#!/usr/bin/env bash
# Runs the COM container test under Wine against a murmo-server of the posix build on a loopback
# address, then stops that server. Passes only when the program exits 0 and prints its summary line
# with no failure (a crash under Wine may exit 0 or hang: the runner bounds it).
# Usage: run-com-test.sh MURMO_SERVER ADDRESS WINE_RUN PROGRAM
set -uo pipefail
server=$1 address=$2 wine_run=$3 program=$4

if [ ! -x "$server" ]; then
  echo "run-com-test: $server is missing: build the release preset first (make build)" >&2
  exit 1
fi
work=$(mktemp -d)
server_pid=
drain_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  if [ -n "$drain_pid" ]; then wait "$drain_pid" 2>/dev/null; fi
  exec 3<&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server's log comes through a pipe: its "listening" line says it is ready.
mkfifo "$work/log"
"$server" --listen "$address" --log-level info </dev/null >/dev/null 2>"$work/log" &
server_pid=$!
exec 3<"$work/log"
ready=
while IFS= read -r -t 10 line <&3; do
  echo "server: $line"
  case $line in *listening*) ready=1; break ;; esac
done
if [ -z "$ready" ]; then
  echo "run-com-test: murmo-server did not start on $address" >&2
  exit 1
fi
cat <&3 >"$work/server.log" &
drain_pid=$!

MURMO_WINE_TIMEOUT=${MURMO_WINE_TIMEOUT:-180} "$wine_run" "$program" "$address" >"$work/out" 2>&1
status=$?
cat "$work/out"
if [ $status -ne 0 ]; then
  echo "run-com-test: the test program exited with $status" >&2
  exit 1
fi
if ! grep -Eq '^murmo-com-tests: [0-9]+ checks, 0 failed' "$work/out"; then
  echo "run-com-test: no passing summary line" >&2
  exit 1
fi
