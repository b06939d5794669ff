"""The `_native` module of another build, for the benchmarks that compare builds (`--baseline`)."""

import glob
import importlib.machinery
import importlib.util


def load_baseline(folder: str):
    """The `_native` module of the build in `folder` (which holds `quorvane/_native*.so`, or the
    `_native*.so` itself), loaded beside this one under its own name."""
    paths = glob.glob(f"{folder}/quorvane/_native*.so") or glob.glob(f"{folder}/_native*.so")
    if not paths:
        raise SystemExit(f"no _native*.so under {folder}")
    loader = importlib.machinery.ExtensionFileLoader("_native", paths[0])
    spec = importlib.util.spec_from_file_location("_native", paths[0], loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module
