# SPDX-License-Identifier: BSD-3-Clause
"""The streaming filters as objects: made only by their class, made again by
__init__, pickled and copied with their state, showing their coefficients,
and started at rest on a step (zi='step')."""
import copy
import pickle

import numpy as np
import pytest
from scipy import signal

import nuvs

from conftest import assert_close_to_peak

SOS = signal.ellip(6, 1.0, 40.0, 0.2, output="sos")
BA = signal.cheby1(4, 1.0, 0.3)


def make(kind, **kw):
    return nuvs.SosFilter(SOS, **kw) if kind == "sos" else nuvs.LFilter(*BA, **kw)


USES = {
    "call": lambda f: f(np.ones(8)),
    "call 2-D": lambda f: f(np.ones((2, 8))),
    "zi": lambda f: f.zi,
    "reset": lambda f: f.reset(),
    "repr": repr,
    "pickle": pickle.dumps,
}


@pytest.mark.parametrize("cls", [nuvs.SosFilter, nuvs.LFilter])
@pytest.mark.parametrize("use", sorted(USES))
def test_never_initialised_is_refused(cls, use):
    # Made by __new__ alone: no filter, so every use is a TypeError rather
    # than a read of memory that was never written.
    f = cls.__new__(cls)
    with pytest.raises(TypeError, match="never initialised"):
        USES[use](f)


@pytest.mark.parametrize("kind", ["sos", "ba"])
def test_init_again_starts_over_with_the_new_filter(rng, kind):
    x = rng.standard_normal(300)
    f = make(kind)
    f(x)
    if kind == "sos":
        f.__init__(SOS[:2])
        want = signal.sosfilt(SOS[:2], x)
        assert f.zi is None and f.sos.shape == (2, 6)
    else:
        f.__init__([1.0, 0.5], [1.0, -0.25])
        want = signal.lfilter([1.0, 0.5], [1.0, -0.25], x)
        assert f.zi is None and list(f.a) == [1.0, -0.25]
    assert_close_to_peak(f(x), want)
    assert f.zi.shape == ((2, 2) if kind == "sos" else (1,))


@pytest.mark.parametrize("kind", ["sos", "ba"])
@pytest.mark.parametrize("shape,axis", [((500,), -1), ((3, 500), -1), ((500, 2, 3), 0)])
@pytest.mark.parametrize("how", ["pickle", "deepcopy", "copy"])
def test_copies_carry_on_with_the_state(rng, kind, shape, axis, how):
    x = rng.standard_normal(shape)
    first, rest = np.split(x, [123], axis=axis)
    f = make(kind, axis=axis)
    f(first)
    g = {"pickle": lambda f: pickle.loads(pickle.dumps(f)), "deepcopy": copy.deepcopy, "copy": copy.copy}[how](f)
    assert type(g) is type(f)
    np.testing.assert_array_equal(g.zi, f.zi)
    # The copy and the original go on independently, to the same bits.
    np.testing.assert_array_equal(g(rest), f(rest))
    np.testing.assert_array_equal(g.zi, f.zi)


def test_copies_before_the_first_piece_and_float32(rng):
    f = nuvs.SosFilter(SOS.astype(np.float32))
    g = pickle.loads(pickle.dumps(f))
    assert g.zi is None and g.sos.dtype == np.float32
    x = rng.standard_normal(100).astype(np.float32)
    np.testing.assert_array_equal(g(x), f(x))
    assert g(x).dtype == np.float32
    h = pickle.loads(pickle.dumps(nuvs.LFilter(*BA, zi="step")))
    np.testing.assert_array_equal(h(x + 2), nuvs.LFilter(*BA, zi="step")(x + 2))


def test_coefficients_and_repr():
    f = nuvs.SosFilter(SOS, axis=0)
    np.testing.assert_array_equal(f.sos, SOS)
    f.sos[0, 0] = 7.0  # a copy: the filter is not changed through it
    np.testing.assert_array_equal(f.sos, SOS)
    assert repr(f).startswith("SosFilter([[") and repr(f).endswith("axis=0)")
    g = nuvs.LFilter([1.0, 2.0], [1.0, 0.5])
    np.testing.assert_array_equal(g.b, [1.0, 2.0])
    np.testing.assert_array_equal(g.a, [1.0, 0.5])
    assert repr(g) == "LFilter([1., 2.], [1. , 0.5], axis=-1)"


@pytest.mark.parametrize("kind", ["sos", "ba"])
@pytest.mark.parametrize("shape,axis", [((400,), -1), ((3, 400), -1), ((400, 2), 0)])
def test_step_starts_at_rest_on_the_first_sample(rng, kind, shape, axis):
    # scipy's steady state times each channel's first sample; the filter
    # then sits at rest on a constant, and follows the rest as scipy does.
    x = rng.standard_normal(shape) + 5.0
    first = np.take(x, [0], axis=axis)
    if kind == "sos":
        zshape = [1] * (len(shape) + 1)
        zshape[0], zshape[axis % len(shape) + 1] = SOS.shape[0], 2
        zi = signal.sosfilt_zi(SOS).reshape(zshape) * first[np.newaxis]
        want, _ = signal.sosfilt(SOS, x, axis, zi)
    else:
        zshape = [1] * len(shape)
        zshape[axis] = len(BA[1]) - 1
        zi = signal.lfilter_zi(*BA).reshape(zshape) * first
        want, _ = signal.lfilter(*BA, x, axis, zi)
    f = make(kind, zi="step", axis=axis)
    empty = np.take(x, [], axis=axis)
    assert f(empty).shape == empty.shape and f.zi is None  # waits for a sample
    a, b = np.split(x, [7], axis=axis)
    assert_close_to_peak(np.concatenate([f(a), f(b)], axis=axis), want)
    dc_gain = (np.prod(SOS[:, :3].sum(axis=1) / SOS[:, 3:].sum(axis=1)) if kind == "sos"
               else np.sum(BA[0]) / np.sum(BA[1]))
    assert_close_to_peak(make(kind, zi="step")(np.full(50, 3.0)), np.full(50, 3.0 * dc_gain))


def test_step_is_taken_once_and_reset_drops_it(rng):
    f = nuvs.SosFilter(SOS, zi="step")
    f(np.full(10, 2.0))
    f.reset()
    np.testing.assert_array_equal(f(np.full(10, 2.0)), nuvs.sosfilt(SOS, np.full(10, 2.0)))
    f.reset("step")
    np.testing.assert_array_equal(f(np.full(10, 2.0)), nuvs.SosFilter(SOS, zi="step")(np.full(10, 2.0)))
    with pytest.raises(ValueError, match="'step'"):
        nuvs.SosFilter(SOS, zi="steady")
