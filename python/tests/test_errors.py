# SPDX-License-Identifier: BSD-3-Clause
"""Every refused argument: the exception type scipy raises (ValueError unless
scipy raises another), a message that names the problem, the library's
status text where the library found it, and nothing written."""
import numpy as np
import pytest
from scipy import signal

import nuvs
from nuvs import _nuvs

SOS = signal.butter(4, 0.2, output="sos")  # 2 sections
BA = signal.butter(2, 0.2)
X = np.ones((2, 50))
DIV_BY_ZERO = "nuvStsDivByZeroErr: An attempt to divide by zero"


def with_row(j, col, value):
    sos = SOS.copy()
    sos[j, col] = value
    return sos


# name: (call, exception, regular expression of the message, does scipy
# raise the same type for the same call (None: scipy accepts it))
CASES = {
    "lfilter a0 = 0": (lambda: nuvs.lfilter([1.0, 0.5], [0.0, 1.0], X), ValueError, r"a\[0\] is 0.*" + DIV_BY_ZERO,
                       lambda: signal.lfilter([1.0, 0.5], [0.0, 1.0], X)),
    "lfilter gain a0 = 0": (lambda: nuvs.lfilter([1.0], [-0.0], X), ValueError, r"a\[0\] is 0.*" + DIV_BY_ZERO,
                            None),
    "sos a0 = 0": (lambda: nuvs.sosfilt(with_row(1, 3, 0.0), X), ValueError, "section 1 has a0 = 0.*" + DIV_BY_ZERO,
                   lambda: signal.sosfilt(with_row(1, 3, 0.0), X)),
    "sos 1-D of 5": (lambda: nuvs.sosfilt(np.ones(5), X), ValueError, r"sos array must be shape \(n_sections, 6\)",
                     lambda: signal.sosfilt(np.ones(5), X)),
    "sos 7 columns": (lambda: nuvs.sosfilt(np.ones((2, 7)), X), ValueError, "sos array must be shape",
                      lambda: signal.sosfilt(np.ones((2, 7)), X)),
    "sos 3-D": (lambda: nuvs.sosfilt(np.ones((1, 2, 6)), X), ValueError, "sos array must be shape",
                lambda: signal.sosfilt(np.ones((1, 2, 6)), X)),
    "sos zi sections": (lambda: nuvs.sosfilt(SOS, X, zi=np.zeros((3, 2, 2))), ValueError,
                        r"Invalid zi shape.*must have shape \(2, 2, 2\), got \(3, 2, 2\)",
                        lambda: signal.sosfilt(SOS, X, zi=np.zeros((3, 2, 2)))),
    "sos zi axis": (lambda: nuvs.sosfilt(SOS, X, axis=0, zi=np.zeros((2, 2, 2))), ValueError,
                    r"must have shape \(2, 2, 50\)", lambda: signal.sosfilt(SOS, X, axis=0, zi=np.zeros((2, 2, 2)))),
    "lfilter zi length": (lambda: nuvs.lfilter(*BA, X, zi=np.zeros((2, 3))), ValueError,
                          r"Unexpected shape for zi: expected \(2, 2\), found \(2, 3\)",
                          lambda: signal.lfilter(*BA, X, zi=np.zeros((2, 3)))),
    "lfilter zi channels": (lambda: nuvs.lfilter(*BA, X, zi=np.zeros((3, 2))), ValueError,
                            "Unexpected shape for zi", lambda: signal.lfilter(*BA, X, zi=np.zeros((3, 2)))),
    "lfilter zi ndim": (lambda: nuvs.lfilter(*BA, X, zi=np.zeros(2)), ValueError, "as many dimensions as x",
                        lambda: signal.lfilter(*BA, X, zi=np.zeros(2))),
    "sosfilt axis": (lambda: nuvs.sosfilt(SOS, X, axis=2), np.AxisError, "axis 2 is out of bounds", None),
    "lfilter axis": (lambda: nuvs.lfilter(*BA, X, axis=-3), np.AxisError, "axis -3 is out of bounds", None),
    "x 0-d": (lambda: nuvs.sosfilt(SOS, 1.0), ValueError, "x must be at least 1-D",
              lambda: signal.sosfilt(SOS, 1.0)),
    "b 2-D": (lambda: nuvs.lfilter(np.ones((2, 2)), [1.0], X), ValueError, "b and a must be 1-D",
              lambda: signal.lfilter(np.ones((2, 2)), [1.0, 0.5], X)),
    "a empty": (lambda: nuvs.lfilter([1.0], [], X), ValueError, "must not be empty", None),
    "complex b": (lambda: nuvs.lfilter([1j], [1.0], X), ValueError, "b has complex coefficients with nonzero", None),
    "complex a": (lambda: nuvs.filtfilt([1.0], [1.0, 0.5j], X), ValueError, "a has complex coefficients", None),
    "complex sos": (lambda: nuvs.sosfiltfilt(SOS + 1e-9j, X), ValueError, "sos has complex coefficients", None),
    "a0 = 0 before zi": (lambda: nuvs.sosfilt(with_row(0, 3, 0.0), X, zi=np.zeros((3, 2, 2))), ValueError,
                         r"sos\[:, 3\] should be all ones",
                         lambda: signal.sosfilt(with_row(0, 3, 0.0), X, zi=np.zeros((3, 2, 2)))),
    "complex long double x": (lambda: nuvs.sosfilt(SOS, X.astype(np.clongdouble)), TypeError, "double precision",
                              None),
    "sosfiltfilt padlen": (lambda: nuvs.sosfiltfilt(SOS, X, padlen=50), ValueError, "greater than padlen, which is 50",
                           lambda: signal.sosfiltfilt(SOS, X, padlen=50)),
    "filtfilt padtype": (lambda: nuvs.filtfilt(*BA, X, padtype="zero"), ValueError, "Unknown value 'zero'",
                         lambda: signal.filtfilt(*BA, X, padtype="zero")),
    "filtfilt method": (lambda: nuvs.filtfilt(*BA, X, method="pads"), ValueError, "method must be 'pad' or 'gust'",
                        lambda: signal.filtfilt(*BA, X, method="pads")),
    "filtfilt default padlen": (lambda: nuvs.filtfilt(*BA, X[:, :9]), ValueError, "which is 9",
                                lambda: signal.filtfilt(*BA, X[:, :9])),
    "out shape": (lambda: nuvs.sosfiltfilt(SOS, X, out=np.empty((50, 2))), ValueError, r"out must have the shape",
                  None),
    "out dtype": (lambda: nuvs.filtfilt(*BA, X, out=np.empty(X.shape, np.float32)), TypeError,
                  "out must have the result's dtype, float64", None),
    "out of gust": (lambda: nuvs.filtfilt(*BA, X, method="gust", out=np.empty(X.shape, complex)), TypeError,
                    "out must have the result's dtype", None),
    "out read-only": (lambda: nuvs.sosfiltfilt(SOS, X, out=np.broadcast_to(0.0, X.shape)), ValueError,
                      "out is read-only", None),
    "out not an array": (lambda: nuvs.sosfiltfilt(SOS, X, out=[0.0] * 100), TypeError, "out must be a numpy array",
                         None),
    "lfilter_zi a zeros": (lambda: nuvs.lfilter_zi([1.0], []), ValueError, "at least one nonzero",
                           lambda: signal.lfilter_zi([1.0], [])),
    "sosfilt_zi shape": (lambda: nuvs.sosfilt_zi(np.ones((2, 5))), ValueError, r"sos must be shape \(n_sections, 6\)",
                         lambda: signal.sosfilt_zi(np.ones((2, 5)))),
    "long double x": (lambda: nuvs.lfilter(*BA, X.astype(np.longdouble)), TypeError, "double precision", None),
    "workers 0": (lambda: nuvs.lfilter(*BA, X, workers=0), ValueError, "workers must not be zero", None),
    "workers float": (lambda: nuvs.sosfilt(SOS, X, workers=1.5), TypeError, "^workers must be an integer or None",
                      None),
    "workers far below": (lambda: nuvs.sosfilt(SOS, X, workers=-2**63 - 1), ValueError,
                          "^workers value out of range; got -9223372036854775809", None),
    "axis beyond a C long": (lambda: nuvs.sosfilt(SOS, X, axis=10**30), np.AxisError, "out of bounds", None),
    "stream axis beyond": (lambda: nuvs.SosFilter(SOS, axis=-10**30)(X), np.AxisError, "out of bounds", None),
    "core sos 3 columns": (lambda: _nuvs.Design.biquad(np.ones((1, 3))), ValueError, r"shape \(n_sections, 6\)",
                           None),
    "core sos no sections": (lambda: _nuvs.Design.biquad(np.ones((0, 6))), ValueError, "at least one section",
                             None),
    "sosfilt out shape": (lambda: nuvs.sosfilt(SOS, X, out=np.empty((2, 49))), ValueError,
                          r"out must have the shape of x, \(2, 50\), got \(2, 49\)", None),
    "lfilter out dtype": (lambda: nuvs.lfilter(*BA, X, out=np.empty(X.shape, np.float32)), TypeError,
                          "out must have the result's dtype, float64, got float32", None),
    "sosfilt out not an array": (lambda: nuvs.sosfilt(SOS, X, out=[0.0] * 100), TypeError,
                                 "out must be a numpy array", None),
    "stream a0 = 0": (lambda: nuvs.LFilter([1.0, 2.0], [0.0, 1.0]), ValueError, r"a\[0\] is 0.*" + DIV_BY_ZERO,
                      None),
    "stream b0 = 0": (lambda: nuvs.SosFilter(with_row(1, 0, 0.0)), ValueError, "section 1 has b0 = 0", None),
    "stream sos shape": (lambda: nuvs.SosFilter(np.ones((2, 5))), ValueError, "sos array must be shape", None),
    "stream zi sections": (lambda: nuvs.SosFilter(SOS, zi=np.zeros((3, 2))), ValueError,
                           r"n_sections=2.*got \(3, 2\)", None),
    "stream zi axis length": (lambda: nuvs.SosFilter(SOS, zi=np.zeros((2, 2, 3))), ValueError,
                              "length 2 along axis 2", None),
    "stream lfilter zi": (lambda: nuvs.LFilter(*BA, zi=np.zeros((4, 3))), ValueError,
                          r"length 2 \(the order\) along axis 1", None),
    "stream axis": (lambda: nuvs.LFilter(*BA, axis=1)(np.ones(5)), np.AxisError, "out of bounds", None),
    "stream x 0-d": (lambda: nuvs.LFilter(*BA)(np.float64(1.0)), ValueError, "at least 1-D", None),
}


@pytest.mark.parametrize("name", CASES)
def test_refused(name):
    call, exc, message, scipy_call = CASES[name]
    with pytest.raises(exc, match=message):
        call()
    if scipy_call is not None:
        with pytest.raises(exc):
            scipy_call()


def test_refused_with_a_short_message():
    # A refused argument is named, never shown with the whole signal.
    x = np.arange(100000.0)
    for call in (lambda: nuvs.sosfilt(SOS, x, workers="2"), lambda: nuvs.sosfilt(SOS, x, workers=np.ones(2)),
                 lambda: nuvs.lfilter(*BA, x, axis=1.0)):
        with pytest.raises(TypeError) as info:
            call()
        assert len(str(info.value)) < 200


def test_failed_reset_keeps_the_stream():
    x = np.linspace(-1.0, 1.0, 300)
    f = nuvs.SosFilter(SOS)
    f(x[:100])
    before = f.zi.copy()
    with pytest.raises(ValueError):
        f.reset(np.zeros((2, 3)))
    with pytest.raises(TypeError):
        f.reset(np.zeros((2, 2), complex))
    np.testing.assert_array_equal(f.zi, before)
    np.testing.assert_allclose(f(x[100:]), signal.sosfilt(SOS, x)[100:], rtol=0, atol=1e-13)
