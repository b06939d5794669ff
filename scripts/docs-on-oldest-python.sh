#!/usr/bin/env bash
# Runs docs/reference.md's examples on the oldest Python the module supports (3.10 by default),
# with the module that `make build` installed into the project's environment: it is built for the
# stable ABI of 3.10 (abi3), so the same .so imports there. The interpreter is looked for under
# pyenv ($PYENV_ROOT, else ~/.pyenv), then on PATH; a candidate counts only when it runs and is
# that version (a pyenv shim whose version is not selected does not). Without one, one line says
# the examples were skipped and the script succeeds.
#
# Usage: scripts/docs-on-oldest-python.sh VENV_PYTHON [VERSION]
set -euo pipefail

venv_python=$1
version=${2:-3.10}
root=$(cd "$(dirname "$0")/.." && pwd)

is_version() {
  "$1" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" \
    >/dev/null 2>&1
}

interpreter=
for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/python"$version" \
                 "$(command -v "python$version" || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ] && is_version "$candidate"; then
    interpreter=$candidate
    break
  fi
done
if [ -z "$interpreter" ]; then
  echo "skipped: docs/reference.md examples on Python $version (no python$version installed)"
  exit 0
fi

# A folder that holds only the installed package, so that nothing else of the project's
# environment (built for its own Python) is importable there.
package=$("$venv_python" -c 'import os, quorvane; print(os.path.dirname(quorvane.__file__))')
only_package=$(mktemp -d)
trap 'rm -rf "$only_package"' EXIT
ln -s "$package" "$only_package/quorvane"
"$interpreter" -s "$root/tests/module/doc_examples.py" --module-path "$only_package" \
  "$root/docs/reference.md"
