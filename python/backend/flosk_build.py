"""The build backend (PEP 517) of the Python module flosk, kept in the tree.

It needs nothing from a package index (pyproject.toml asks for no build requirements),
so ``pip install .`` works offline, in a venv of any Python 3.8+ with its headers, and
works the same for a user who has an index. The extension is built by the project's own
CMake build, as everything else is: cmake (3.25 or newer) and a C++20 compiler are what
it takes, as for the programs. The wheel is written here with the standard library.

Environment: CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: the cores).
"""

import base64
import glob
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "flosk"
SUMMARY = "Restore and pack FLOSK packed files through libflosk"
PACKAGE = os.path.join(ROOT, "python", "flosk")


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(unflosk VERSION ([0-9.]+)", f.read())
    if match is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        f"Summary: {SUMMARY}\n"
        "Requires-Python: >=3.8\n"
    )


def _tag():
    """This interpreter's wheel tag: the extension is built for it alone."""
    impl = {"cpython": "cp", "pypy": "pp"}.get(sys.implementation.name, sys.implementation.name)
    version = f"{impl}{sys.version_info[0]}{sys.version_info[1]}"
    abi = (sysconfig.get_config_var("SOABI") or "").split("-")[0]
    abi = f"{version}{getattr(sys, 'abiflags', '')}" if impl == "cp" else abi.replace(".", "_")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{version}-{abi}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def _build_extension(build_dir):
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("building flosk needs cmake 3.25 or newer on PATH")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    configure = [cmake, "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DUNFLOSK_TESTS=OFF", "-DUNFLOSK_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
    # pip shows what the build says only when asked (-v), and its error when it fails.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run([cmake, "--build", build_dir, "--target", "flosk_python", "--parallel", jobs],
                   check=True, stdout=sys.stderr)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    built = glob.glob(os.path.join(build_dir, "python", "flosk", "_flosk*" + suffix))
    if len(built) != 1:
        raise RuntimeError(f"the build made {built} instead of one _flosk{suffix}")
    return built[0]


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="flosk-build-") as build_dir:
        extension = _build_extension(build_dir)
        files = {}
        # The package's files, as python/CMakeLists.txt installs them.
        for name in sorted(os.listdir(PACKAGE)):
            if not (name.endswith((".py", ".pyi")) or name == "py.typed"):
                continue
            with open(os.path.join(PACKAGE, name), "rb") as f:
                files[f"flosk/{name}"] = f.read()
        with open(extension, "rb") as f:
            files[f"flosk/{os.path.basename(extension)}"] = f.read()
    info = _dist_info()
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\n"
        "Generator: flosk_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {_tag()}\n"
    ).encode()
    files[f"{info}/top_level.txt"] = b"flosk\n"
    record = "".join(_record_line(path, data) for path, data in files.items()) + f"{info}/RECORD,,\n"
    wheel_name = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
        wheel.writestr(f"{info}/RECORD", record)
    return wheel_name


def _tracked_files():
    """The files of the source tree: git's list when it is a checkout, else all but builds."""
    try:
        out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True, capture_output=True).stdout
        return sorted(p for p in out.decode().split("\0") if p)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))]
            found += [os.path.relpath(os.path.join(folder, n), ROOT) for n in names]
        return sorted(found)


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{_version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in _tracked_files():
            sdist.add(os.path.join(ROOT, path), arcname=f"{base}/{path}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
