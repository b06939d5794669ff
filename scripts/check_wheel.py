"""Checks a repaired wheel the way a user without the -dev packages meets it: installs it into a
fresh virtual environment (no system site-packages), runs the quickstart there, and checks with
ldd that the extension module needs no shared library from the system beyond the C and C++
runtimes that every Linux system provides.

Usage: check_wheel.py <wheel file>
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import venv

# Libraries a manylinux wheel may take from the system (the C runtime, the C++ runtime and the
# dynamic loader); everything else must be bundled inside the wheel.
SYSTEM_LIBRARIES = re.compile(
    r"^(linux-vdso|ld-linux[-\w.]*|libc|libm|libdl|librt|libpthread|libstdc\+\+|libgcc_s)\.so")


def main(wheel: pathlib.Path) -> int:
    root = pathlib.Path(__file__).resolve().parents[1]
    with tempfile.TemporaryDirectory() as tmp:
        env_dir = pathlib.Path(tmp) / "venv"
        venv.create(env_dir, with_pip=True, system_site_packages=False)
        python = env_dir / "bin" / "python"
        subprocess.run([python, "-m", "pip", "install", "-q", "--no-deps", str(wheel)], check=True)
        # Run from the temporary folder so that the source tree's python/ is not on the path.
        subprocess.run([python, str(root / "examples" / "quickstart.py")], check=True, cwd=tmp,
                       stdout=subprocess.DEVNULL)
        module = subprocess.run(
            [python, "-c", "import quorvane._native as m; print(m.__file__)"],
            check=True, capture_output=True, text=True, cwd=tmp).stdout.strip()
        ldd = subprocess.run(["ldd", module], check=True, capture_output=True, text=True).stdout
        outside = []
        for line in ldd.splitlines():
            name = line.strip().split()[0]
            target = line.split("=>")[1].strip() if "=>" in line else ""
            bundled = "quorvane.libs" in target or ".libs/" in target
            if "not found" in line:
                outside.append(f"{name} (not found)")
            elif not bundled and not SYSTEM_LIBRARIES.match(name) and not name.startswith("/"):
                outside.append(f"{name} => {target}")
        if outside:
            print("the module needs system libraries that the wheel does not bundle:")
            for entry in outside:
                print("  " + entry)
            return 1
    print(f"{wheel.name}: installs into a fresh environment, runs the quickstart, bundles its libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
