"""The first steps with revazuv: import the package and check what was built."""

import revazuv

print(f"revazuv {revazuv.__version__}")
