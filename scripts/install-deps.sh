#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet: the Debian packages of the
# C++ libraries (Debian 12 or 13, run as root) and, in the project's virtual environment, the
# Python build and test tools. Installs nothing that is already present.
set -euo pipefail
venv="${1:-.venv}"
python="${PYTHON:-python3}"

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
boost_json=""
for candidate in libboost-json1.81-dev libboost-json1.83-dev libboost-json-dev; do
  if have_pkg "$candidate"; then boost_json="$candidate"; break; fi
done
[ -n "$boost_json" ] || need+=("BOOST_JSON")
for pkg in g++ make pkg-config libre2-dev libpcre2-dev libicu-dev libfmt-dev libgtest-dev; do
  have_pkg "$pkg" || need+=("$pkg")
done
include_dir=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
[ -f "$include_dir/Python.h" ] || need+=(python3-dev)
"$python" -c 'import venv, ensurepip' 2>/dev/null || need+=(python3-venv)

if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  pkgs=()
  for pkg in "${need[@]}"; do
    if [ "$pkg" = BOOST_JSON ]; then
      if apt-cache show libboost-json1.81-dev >/dev/null 2>&1; then pkgs+=(libboost-json1.81-dev)
      else pkgs+=(libboost-json-dev); fi
    else
      pkgs+=("$pkg")
    fi
  done
  echo "installing Debian packages: ${pkgs[*]}"
  apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
missing=$("$venv/bin/python" - <<'PY'
import importlib.util
wanted = {"pytest": "pytest", "hypothesis": "hypothesis", "scikit_build_core": "scikit-build-core",
          "cmake": "cmake", "ninja": "ninja", "mypy": "mypy"}
print(" ".join(pkg for mod, pkg in wanted.items() if importlib.util.find_spec(mod) is None))
PY
)
if [ -n "$missing" ]; then
  echo "installing Python tools: $missing"
  "$venv/bin/python" -m pip install -q $missing
fi
