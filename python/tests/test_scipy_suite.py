# SPDX-License-Identifier: BSD-3-Clause
"""scipy's own tests of the filters, run against nuvs.

scipy 1.10's signal/tests/test_signaltools.py is loaded from the installed
scipy as a module of its own, with scipy's sosfilt, lfilter, sosfiltfilt,
filtfilt, sosfilt_zi, lfilter_zi, lfiltic and _filtfilt_gust replaced by
nuvs's, both the names it imports and those it reaches through
``signal.``. The double-precision classes, real and complex, are collected
here; the float32, extended-precision, Decimal and object classes test
dtypes that nuvs does not filter in (or rounds differently from) scipy.
Every one of them passes; docs/python.md lists what nuvs does otherwise
than scipy where these tests do not look."""
import importlib.util
import pathlib
import types

import pytest
import scipy.signal

import nuvs
from nuvs import _zerophase

_SOURCE = pathlib.Path(scipy.signal.__file__).parent / "tests" / "test_signaltools.py"

OURS = {
    "sosfilt": nuvs.sosfilt,
    "lfilter": nuvs.lfilter,
    "sosfiltfilt": nuvs.sosfiltfilt,
    "filtfilt": nuvs.filtfilt,
    "sosfilt_zi": nuvs.sosfilt_zi,
    "lfilter_zi": nuvs.lfilter_zi,
    "lfiltic": nuvs.lfiltic,
    "_filtfilt_gust": _zerophase._filtfilt_gust,
}


def _load():
    spec = importlib.util.spec_from_file_location("nuvs_scipy_signaltools", _SOURCE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.__dict__.update(OURS)
    # `signal.name` inside the tests: scipy.signal with ours in front.
    module.signal = types.SimpleNamespace(**{**vars(scipy.signal), **OURS})
    return module


_scipy_tests = _load()

def _copied(cls, dtypes=None):
    """A class of scipy's tests for pytest to collect here, its methods
    those of scipy (they run in the loaded module, against nuvs), with `dt`
    parametrised over `dtypes`."""
    body = {}
    for base in cls.__mro__[:-1]:
        for k, v in vars(base).items():
            if not k.startswith("__"):
                body.setdefault(k, v)
    if dtypes is not None:
        body["pytestmark"] = [pytest.mark.parametrize("dt", dtypes)]
    return type(cls.__name__, (), body)


TestLinearFilterFloat64 = _copied(_scipy_tests.TestLinearFilterFloat64)
TestLinearFilterComplex128 = _copied(_scipy_tests.TestLinearFilterComplex128)
TestSOSFilt = _copied(_scipy_tests.TestSOSFilt, "dD")
TestFiltFilt = _copied(_scipy_tests.TestFiltFilt)
TestSOSFiltFilt = _copied(_scipy_tests.TestSOSFiltFilt)
TestLFilterZI = _copied(_scipy_tests.TestLFilterZI)
test_filtfilt_gust = _scipy_tests.test_filtfilt_gust


def test_the_functions_are_ours():
    """The replacement took: the loaded tests call nuvs, not scipy."""
    for name, fn in OURS.items():
        assert getattr(_scipy_tests, name) is fn
        assert getattr(_scipy_tests.signal, name) is fn
    assert _scipy_tests.zpk2sos is scipy.signal.zpk2sos
