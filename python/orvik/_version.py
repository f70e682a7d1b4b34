"""The package's version: the project's version (the build checks that they agree)."""

__version__ = "1.0.0"
