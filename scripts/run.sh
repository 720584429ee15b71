#!/usr/bin/env bash
# The project's main job. The web host does not exist yet, so for now this
# installs what is needed, builds, and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "run.sh: the web host is not built yet; building and running the test suite instead."
exec bash "$top/scripts/test.sh"
