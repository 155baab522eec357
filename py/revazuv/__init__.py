"""revazuv: subsurface geodata on a fast C++ core.

Wells, logs, tops and trajectories; grid, mesh and triangulated surfaces; point
and polygon sets; all held in one project that saves into a single file.
"""

from . import _revazuv
from ._revazuv import *  # noqa: F401,F403
from ._revazuv import __version__

__all__ = [name for name in dir(_revazuv) if not name.startswith("_")] + ["__version__"]
