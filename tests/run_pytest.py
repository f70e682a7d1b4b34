"""Runs the Python package's tests with pytest, for ctest (PythonPackage).

    run_pytest.py TESTS_DIR

Exits with pytest's status, or with 77 (which ctest counts as skipped) and a
message saying how to install it when this Python has no pytest.
"""
import importlib.util
import sys

SKIPPED = 77


def main(argv):
    if len(argv) != 2:
        print("usage: run_pytest.py TESTS_DIR", file=sys.stderr)
        return 2
    if importlib.util.find_spec("pytest") is None:
        print("SKIPPED: no pytest for %s; install it with scripts/install-deps.sh "
              "(Debian's python3-pytest)" % sys.executable)
        return SKIPPED
    import pytest
    return int(pytest.main(["-q", "-p", "no:cacheprovider", argv[1]]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
