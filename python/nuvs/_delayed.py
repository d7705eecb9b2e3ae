# SPDX-License-Identifier: BSD-3-Clause
"""Cascades with sections whose b0 is 0, which the library's biquad form
does not take (it refuses b0 = 0).

A section (0, b1, b2 | 1, a1, a2) is the section (b1, b2, 0 | 1, a1, a2)
followed by a delay of one sample. In the transposed direct form II both
have a state of their own, and with r the delayed sample that is due next,
the states after any sample are related by

    r = d0,    d0' = d1 - a1 d0,    d1' = -a2 d0          (in)
    d0 = r,    d1 = d0' + a1 r                             (out)

so the section is filtered by the library as the shifted one, its output
moved on by one sample, and its delay line mapped in and out. A section
whose numerator is all zeros passes no input at all: its output is the
response of its poles to its state, which the section (1, 0, 0 | 1, a1, a2)
gives for an input of zeros (the numerator never meets a zero input).
Sections with b0 != 0 between them are filtered in runs, one call each."""
import numpy as np

from . import _filters


def _shifted_section(row, u, z, workers, lanes):
    """One normalised section with b0 == 0 over u (channels..., n), from
    its delay line z (channels..., 2); returns the output and the final
    delay line."""
    _, b1, b2, _, a1, a2 = row
    if b1 == 0 and b2 == 0:
        poles = np.array([[1.0, 0.0, 0.0, 1.0, a1, a2]])
        y, zf = _filters.sosfilt(poles, np.zeros_like(u), -1, z[np.newaxis], workers=workers, _lanes=lanes)
        return y, zf[0]
    d0, d1 = z[..., 0], z[..., 1]
    z_in = np.stack((d1 - a1 * d0, -a2 * d0), axis=-1)
    shifted = np.array([b1, b2, 0.0, 1.0, a1, a2])
    if b1 == 0:
        y_s, zf_s = _shifted_section(shifted, u, z_in, workers, lanes)
    else:
        y_s, zf_s = _filters.sosfilt(shifted[np.newaxis], u, -1, z_in[np.newaxis], workers=workers, _lanes=lanes)
        zf_s = zf_s[0]
    r = y_s[..., -1]
    y = np.concatenate((d0[..., np.newaxis], y_s[..., :-1]), axis=-1)
    zf = np.stack((r, zf_s[..., 0] + a1 * r), axis=-1)
    return y, zf


def sosfilt_rows(sos, x, zi, workers, lanes):
    """The cascade sos (real, a0 != 0, some b0 == 0) over the rows x
    (channels..., n) of float64, from zi (sections, channels..., 2) or
    zeros; returns the output rows and the final delay lines in zi's
    layout. lanes: as sosfilt's _lanes."""
    sections = sos.shape[0]
    if zi is None:
        zi = np.zeros((sections,) + x.shape[:-1] + (2,))
    zf = np.empty_like(zi, dtype=np.float64)
    u = x
    j = 0
    while j < sections:
        if sos[j, 0] != 0:
            k = j
            while k < sections and sos[k, 0] != 0:
                k += 1
            u, zf[j:k] = _filters.sosfilt(sos[j:k], u, -1, zi[j:k], workers=workers, _lanes=lanes)
            j = k
        else:
            u, zf[j] = _shifted_section(sos[j] / sos[j, 3], u, zi[j], workers, lanes)
            j += 1
    return u, zf
