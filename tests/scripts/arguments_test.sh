#!/usr/bin/env bash
# run.sh and test.sh answer --help and refuse unknown arguments before they
# install, build or start anything.
set -uo pipefail
top=$1
failures=0
check() {  # description, expected status, pattern the output must hold, command...
  local what=$1 want=$2 pattern=$3
  shift 3
  local output status
  output=$(ZUV_BUILD_DIR=/nonexistent/zuv-build timeout 20 "$@" 2>&1)
  status=$?
  if [ $status -ne "$want" ] || ! grep -q -- "$pattern" <<<"$output"; then
    echo "FAIL: $what: status $status (wanted $want), output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}
check "run.sh --help" 0 "Usage: scripts/run.sh" bash "$top/scripts/run.sh" --help
check "run.sh unknown argument" 2 "unknown argument: --bogus" bash "$top/scripts/run.sh" --bogus
check "run.sh stray word" 2 "unknown argument: extra" bash "$top/scripts/run.sh" --listen 127.0.0.1:0 extra
check "run.sh --listen without value" 2 "needs HOST:PORT" bash "$top/scripts/run.sh" --listen
check "test.sh --help" 0 "Usage: scripts/test.sh" bash "$top/scripts/test.sh" --help
check "test.sh unknown argument" 2 "unknown argument: --fast" bash "$top/scripts/test.sh" --fast
check "setup.sh unknown option" 2 "unknown option --bogus" bash "$top/scripts/setup.sh" --bogus
# None of them made the build folder they were pointed at.
if [ -e /nonexistent/zuv-build ]; then echo "FAIL: a build folder was made"; failures=$((failures + 1)); fi
exit $((failures > 0))
