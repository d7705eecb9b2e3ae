# SPDX-License-Identifier: BSD-3-Clause
"""nuvs: IIR filtering of double-precision signals, a drop-in for
scipy.signal's ``sosfilt`` and ``lfilter`` that runs on the processor's best
vector code path and on every core.

Functions
---------
sosfilt   -- a cascade of second-order sections, as scipy.signal.sosfilt
lfilter   -- one direct-form filter, as scipy.signal.lfilter
sosfiltfilt -- zero-phase filtering through sections, as scipy.signal.sosfiltfilt
filtfilt  -- zero-phase filtering through one direct form, as scipy.signal.filtfilt
sosfilt_zi, lfilter_zi -- the steady state of a step, as scipy.signal's
lfiltic   -- the state that past inputs and outputs leave, as scipy.signal.lfiltic
cpu_path  -- the name of the code path in use ("sse2" ... "avx2")

Streaming filters
-----------------
SosFilter -- sections that keep their delay lines from piece to piece
LFilter   -- the same for one direct-form filter
"""
from . import _nuvs
from ._filters import lfilter, sosfilt
from ._initial import lfilter_zi, lfiltic, sosfilt_zi
from ._zerophase import filtfilt, sosfiltfilt
from ._streams import LFilter, SosFilter

__version__ = _nuvs.__version__

__all__ = ["sosfilt", "lfilter", "sosfiltfilt", "filtfilt", "sosfilt_zi", "lfilter_zi", "lfiltic",
           "SosFilter", "LFilter", "cpu_path", "__version__"]


def cpu_path():
    """The code path that the library chose for this processor.

    Returns
    -------
    str
        One of ``"sse2"``, ``"ssse3"``, ``"sse42"``, ``"avx"``, ``"avx2"``.
        Quote it, with ``nuvs.__version__``, in bug reports.
    """
    return _nuvs.cpu_path()
