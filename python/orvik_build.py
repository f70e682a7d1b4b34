"""Build backend (PEP 517) for the orvik package: writes the wheel with the
standard library alone, so that installing needs no download.

By default the wheel is pure Python (py3-none-any) and finds the library at
run time. With the config setting "library" (the path of a built
libOrvikAgentAPI.so.1), the wheel carries that library inside the package and
is tagged for this platform (py3-none-<platform>):

    python3 -c 'import orvik_build; orvik_build.build_wheel("out", {"library": "lib.so.1"})'
"""

import base64
import hashlib
import os
import re
import sysconfig
import zipfile

NAME = "orvik"
HERE = os.path.dirname(os.path.abspath(__file__))


def _read_version():
    with open(os.path.join(HERE, NAME, "_version.py")) as f:
        return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)


VERSION = _read_version()
DIST_INFO = f"{NAME}-{VERSION}.dist-info"
METADATA = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Query an Orvik search server through the OrvikAgentAPI library\n"
            "Requires-Python: >=3.7\n")
LIBRARY_NAME = "libOrvikAgentAPI.so.1"


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _wheel_text(library):
    tag = f"py3-none-{_platform_tag()}" if library else "py3-none-any"
    purelib = "false" if library else "true"
    return tag, f"Wheel-Version: 1.0\nGenerator: orvik_build\nRoot-Is-Purelib: {purelib}\nTag: {tag}\n"


def _library_setting(config_settings):
    library = (config_settings or {}).get("library")
    if library and not os.path.isfile(library):
        raise FileNotFoundError(f"library {library} not found")
    return library


def _package_files():
    root = os.path.join(HERE, NAME)
    for folder, _, files in os.walk(root):
        for f in sorted(files):
            if f.endswith(".pyc") or f.startswith("libOrvikAgentAPI.so"):
                continue
            path = os.path.join(folder, f)
            yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, DIST_INFO)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "w") as f:
        f.write(METADATA)
    with open(os.path.join(target, "WHEEL"), "w") as f:
        f.write(_wheel_text(_library_setting(config_settings))[1])
    return DIST_INFO


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    library = _library_setting(config_settings)
    tag, wheel = _wheel_text(library)
    name = f"{NAME}-{VERSION}-{tag}.whl"
    record = []
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as whl:
        entries = [(arc, open(path, "rb").read(), 0o644) for path, arc in _package_files()]
        if library:
            with open(library, "rb") as f:
                entries.append((f"{NAME}/{LIBRARY_NAME}", f.read(), 0o755))
        entries += [(f"{DIST_INFO}/METADATA", METADATA.encode(), 0o644),
                    (f"{DIST_INFO}/WHEEL", wheel.encode(), 0o644)]
        for arc, data, mode in entries:
            info = zipfile.ZipInfo(arc, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(info, data)
            record.append(_record_line(arc, data))
        record.append(f"{DIST_INFO}/RECORD,,")
        whl.writestr(f"{DIST_INFO}/RECORD", "\n".join(record) + "\n")
    return name


def build_sdist(sdist_directory, config_settings=None):
    import tarfile
    base = f"{NAME}-{VERSION}"
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for rel in ("pyproject.toml", "orvik_build.py", "README.md"):
            tar.add(os.path.join(HERE, rel), arcname=f"{base}/{rel}")
        for path, arc in _package_files():
            tar.add(path, arcname=f"{base}/{arc}")
        info = METADATA.encode()
        import io
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(info)
        tar.addfile(member, io.BytesIO(info))
    return name
