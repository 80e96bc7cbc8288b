#!/usr/bin/env bash
# The Python module as its users install it: pip install . from this tree, with no package
# index, in a fresh venv made from each Python given (default: this machine's python3 and
# Debian's /usr/bin/python3), then its tests against the programs built in BUILD_DIR.
# Debian's python3 gets its venv with --system-site-packages, where Debian's fsspec, Dask,
# distributed and pandas are, and there their tests must run (FLOSK_REQUIRE_FSSPEC=1);
# elsewhere they are skipped with a message. The stubs are checked with mypy everywhere.
# Usage: scripts/check_python.sh [BUILD_DIR [PYTHON...]]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
build=$(cd "${1:-build}" && pwd)
shift || true
pythons=("$@")
[ ${#pythons[@]} -gt 0 ] || pythons=(python3 /usr/bin/python3)

export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
export FLOSK_BINARY=$build/flosk UNFLOSK_BINARY=$build/unflosk
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
export FLOSK_REQUIRE_MYPY=1
for python in "${pythons[@]}"; do
  venv=$(mktemp -d)
  if [ "$(command -v "$python")" = /usr/bin/python3 ]; then
    "$python" -m venv --system-site-packages "$venv"
    require_fsspec=1
  else
    "$python" -m venv "$venv"
    require_fsspec=0
  fi
  echo "== $("$venv/bin/python" --version) from $python: pip install ."
  "$venv/bin/pip" install --quiet "$tree"
  # From elsewhere, so that the installed module is the one imported.
  (cd "$venv" && FLOSK_REQUIRE_FSSPEC=$require_fsspec "$venv/bin/python" -m unittest discover -s "$tree/python/tests")
  rm -rf "$venv"
done
