"""Why the minimum-curvature V-cycle needs a long Krylov space: a small study in numpy.

usage: mincurv_multigrid_study.py N LAYOUT VARIANT[,VARIANT...] [STRIPS]

Assembles the minimum-curvature system (tension 0.25, ghost rule at the edges, anchors
eliminated) on an N x N lattice for one of bench/mincurv_layouts.py's layouts (lines,
wells, random<count>), then counts the GMRES(60) iterations to a relative residual of
1e-10 with a multigrid preconditioner built the way the library builds its own
(bilinear transfers, Galerkin coarse operators, two Gauss-Seidel sweeps each side, an
exact coarsest solve), in these variants:

  V          V-cycle down to a coarsest level of at most 600 rows
  two-grid   the first coarse level solved exactly
  three-grid the second coarse level solved exactly
  W          W-cycle (each coarse level visited twice)
  cubic      cubic prolongation and restriction (Galerkin)
  smoothedP  the finest prolongation smoothed by one damped Jacobi step of the
             anchored operator
  smoothedP-all  every level's prolongation smoothed so by its own operator (wider
             coarse stencils: 9 x 9 and up)
  smoothedP-kept  the same, each prolongation cut back to the bilinear one's pattern
             (rows rescaled to keep constants): coarse stencils stay 5 x 5
  raise      coarse diagonals raised by 1e-3 of themselves
  noanchors  the same lattice without anchors, shifted by 1e-5 (edges and coarsening alone)
  f-relaxed  every non-coarse node's prolongation row from its own equation (one
             undamped Jacobi step on those rows alone)
  anchors-kept  every coarser prolongation leaves out the nodes next to an anchor
  K          K-cycle: two flexible GMRES steps per coarse level, outer flexible GMRES
  sa, rootnode  pyamg's algebraic multigrid (smoothed aggregation, root-node) with the
             bilinear functions as near-null space: an algebraic reference
  penalty    anchors as stiff springs (1e4) on the whole lattice, V-cycle unpunched
  emin[-gG][-rR][-sS][-fF][-qQ]  prolongations from level F (default 1) on minimise
             trace(P^T A_s P) (A_s the symmetric part) by S (4) projected CG steps on
             bilinear's pattern grown by G (1) fine nodes, reproducing 1, x, y (Q=4: and
             xy) on the rows farther than R (2) nodes from an anchor, free on the others
  rediscretised[-gK]  coarse levels below the first K (0) Galerkin ones discretise the
             equation on the coarser lattice, anchors moved to their nearest coarse nodes
  VARIANT+dK the variant's cycle wrapped in an exact deflation of the system's K
             eigenvalues nearest zero (a diagnostic: they come from ARPACK on the system)
  VARIANT+dKnE  the same with each mode tilted by E (the sine of the angle) towards the
             next K eigenvectors: how accurate cheaply found modes must be
  VARIANT+pK[sS][e][cC][r][lL][z][x]  the same deflation with K cheap vectors: the K
             eigenvectors of smallest |eigenvalue| of the coarsest operator (right ones, and
             left ones from its transpose; L levels above the coarsest with lL) prolonged to
             the finest level through the hierarchy's prolongations, then S (0) Gauss-Seidel
             sweeps on A x = 0 (A^T x = 0 for the left ones); e: the left ones also solved
             exactly on the finest edge strips (the 4th argument's) each pass; r: 2K vectors
             carried up and two-sided Rayleigh-Ritz keeps the K of smallest |Ritz value|;
             cC: the right ones then take C steps of the cycle's error propagation I - M A;
             z: the right vectors used as the left ones too; x: the exact right modes
             (ARPACK) beside the cheap left ones (a diagnostic). Prints the set-up's cost in
             finest-level products and how near the vectors come to the exact modes (sine
             of the largest angle, and the best the prolongations' range allows)
  VARIANT+cS[xK]  the same with each corner's K (1) modes found on the S x S corner
             block alone (local, cheap)
  VARIANT+bK the cycle (deflated as above if asked) followed by a residual-minimising
             correction on K vectors found by ten cycles of subspace iteration with the
             cycle's own error propagation (its growing or slowest modes)
  VARIANT+m  also print the cycle's six slowest modes and where they live (share of the
             mass within 4 nodes of an edge and within 2 of an anchor)
  VARIANT+s  also count the cycles BiCGStab (a short recurrence) and GMRES(20) take
  (suffixes in this order: V+d4+p8s2+b4+m+s)

A 4th argument WIDTH[:LEVELS] makes every cycle (or the first LEVELS levels) solve its
edge strips (nodes within WIDTH of the lattice's edge) exactly after the forward sweeps
in the library's four blocks one after the other (WIDTHring: the whole ring at once;
WIDTHover: the bottom and top blocks the whole width, the corners solved twice);
by default the cycle has none. Two more suffixes, in this order: sSHIFT factors each
strip block with its diagonal raised by SHIFT of itself (a regularised block), and
cSIZE[fFROM] adds each corner's SIZE x SIZE block (halved on each coarser level, kept
while wider than WIDTH + 1, from level FROM on) to the blocks solved exactly. Each variant prints its levels,
coarse entries a row, V work (all levels' entries over the finest's), GMRES iterations
and the cycle's residual reduction a cycle as a solver on its own ("alone"; > 1
diverges).

Pure Python (scipy, pyamg for the Gauss-Seidel sweeps): N = 128 or 256 runs in seconds
to minutes. Results: bench/RESULTS.md, "Minimum curvature: what limits the V-cycle",
"the V-cycle's slow modes live at the edges, not at the anchors" and "near-null modes
from the coarsest level".
"""

import math
import re
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla
import pyamg
from pyamg.relaxation.relaxation import gauss_seidel

from mincurv_layouts import layout_points, smooth_z

STENCIL = (
    [(0, 0, 16.0)]
    + [(di, dj, -6.25) for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1))]
    + [(di, dj, 1.5) for di, dj in ((1, 1), (1, -1), (-1, 1), (-1, -1))]
    + [(di, dj, 0.75) for di, dj in ((2, 0), (-2, 0), (0, 2), (0, -2))]
)


def fold(i, n):
    """The ghost rule: node i of an axis of n nodes as (inside node, weight) pairs."""
    if 0 <= i < n:
        return [(i, 1.0)]
    a, b = (fold(i + 1, n), fold(i + 2, n)) if i < 0 else (fold(i - 1, n), fold(i - 2, n))
    return [(k, 2 * w) for k, w in a] + [(k, -w) for k, w in b]


# The stencil is 0.75 of the biharmonic's plus 0.25 of the negative Laplacian's (tension 0.25).
BIHARMONIC = (
    [(0, 0, 20.0)]
    + [(di, dj, -8.0) for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1))]
    + [(di, dj, 2.0) for di, dj in ((1, 1), (1, -1), (-1, 1), (-1, -1))]
    + [(di, dj, 1.0) for di, dj in ((2, 0), (-2, 0), (0, 2), (0, -2))]
)
LAPLACIAN = [(0, 0, 4.0)] + [(di, dj, -1.0) for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1))]


def full_operator(n, stencil=STENCIL):
    rows, cols, vals = [], [], []
    for i in range(n):
        for j in range(n):
            for di, dj, c in stencil:
                for ii, wi in fold(i + di, n):
                    for jj, wj in fold(j + dj, n):
                        rows.append(i * n + j)
                        cols.append(ii * n + jj)
                        vals.append(c * wi * wj)
    a = sp.csr_matrix((vals, (rows, cols)), shape=(n * n, n * n))
    a.sum_duplicates()
    return a


def anchored_system(n, layout):
    a_full = full_operator(n)
    sums = {}
    for x, y in layout_points(layout, n):
        k = int(math.floor(x + 0.5)) * n + int(math.floor(y + 0.5))
        s = sums.setdefault(k, [0.0, 0])
        s[0] += smooth_z(x, y, n)
        s[1] += 1
    fixed = np.zeros(n * n, bool)
    z = np.zeros(n * n)
    for k, (s, c) in sums.items():
        fixed[k], z[k] = True, s / c
    free = np.flatnonzero(~fixed)
    a = a_full[free][:, free].tocsr()
    b = -(a_full[free][:, np.flatnonzero(fixed)] @ z[fixed])
    return a_full, a, b, free, fixed


def one_axis(odd_weights):
    """Prolongation along one axis: fine node 2c is coarse node c, an odd node takes
    odd_weights(c, coarse) (pairs of coarse node and weight), c the coarse node below."""

    def build(fine):
        coarse = (fine + 1) // 2
        p = sp.lil_matrix((fine, coarse))
        for f in range(fine):
            c = f // 2
            for cc, w in ((c, 1.0),) if f % 2 == 0 else odd_weights(c, coarse):
                p[f, cc] = w
        return p.tocsr()

    return build


# The last odd node of an even count: extrapolated from the last two coarse nodes.
def _beyond(c):
    return ((c, 1.5), (c - 1, -0.5))


linear_1d = one_axis(lambda c, coarse: ((c, 0.5), (c + 1, 0.5)) if c + 1 < coarse else _beyond(c))


def _cubic(c, coarse):
    if c >= 1 and c + 2 < coarse:
        return ((c - 1, -1 / 16), (c, 9 / 16), (c + 1, 9 / 16), (c + 2, -1 / 16))
    if c + 2 < coarse:  # one-sided quadratic at the start
        return ((c, 3 / 8), (c + 1, 6 / 8), (c + 2, -1 / 8))
    if c + 1 < coarse:  # and at the end
        return ((c - 1, -1 / 8), (c, 6 / 8), (c + 1, 3 / 8))
    return _beyond(c)


cubic_1d = one_axis(_cubic)


def transfer(n, one_d):
    return sp.kron(one_d(n), one_d(n)).tocsr()


def smoothed(a, p):
    """p smoothed by one damped Jacobi step of a (4/3 over the spectral radius of D^-1 a)."""
    dinv = sp.diags(1.0 / a.diagonal())
    w = np.random.default_rng(0).random(a.shape[0])
    for _ in range(30):
        w = dinv @ (a @ w)
        rho = np.linalg.norm(w)
        w /= rho
    return (p - (4 / 3 / rho) * (dinv @ (a @ p))).tocsr()


def f_relaxed(a, p):
    """Each fine node that is not a coarse node takes the value its own row gives from
    the prolongation's values at its neighbours (one Jacobi step of a on the
    non-coarse rows only, undamped): unchanged where a annihilates the bilinear
    interpolant, bent where the row differs (next to an anchor)."""
    a = a.tocsr()
    is_c = np.asarray((p == 1.0).sum(axis=1)).ravel() == 1
    d = a.diagonal()
    off = (a - sp.diags(d)).tocsr()
    bent = (-sp.diags(1.0 / d) @ (off @ p)).tocsr()
    keep_c = sp.diags(is_c.astype(float))
    return (keep_c @ p + sp.diags((~is_c).astype(float)) @ bent).tocsr()


def truncated(p_smooth, p):
    """p_smooth kept on p's pattern, each row scaled to p's row sum (constants kept)."""
    mask = p.copy()
    mask.data[:] = 1.0
    t = p_smooth.multiply(mask).tocsr()
    want, have = np.asarray(p.sum(axis=1)).ravel(), np.asarray(t.sum(axis=1)).ravel()
    scale = np.divide(want, have, out=np.ones_like(want), where=np.abs(have) > 1e-12)
    return (sp.diags(scale) @ t).tocsr()


def hierarchy(a, p0, n, one_d, coarsest=600, exact_at=None, raise_diag=0.0, smooth_all=False, anchors=None):
    """[(A, P)] from the finest level down, the last with its LU in place of P.
    anchors: (i, j) of the anchored fine nodes; each coarser level's prolongation
    then leaves out the nodes nearest them (they keep their value on every level)."""
    levels, cur, p, m = [], a, p0, n
    scale = 1
    while True:
        if anchors is not None and levels:
            keep = np.ones(m * m)
            for i, j in anchors:
                for ci in {i // scale, min((i + scale - 1) // scale, m - 1)}:
                    for cj in {j // scale, min((j + scale - 1) // scale, m - 1)}:
                        keep[ci * m + cj] = 0.0
            p = (sp.diags(keep) @ p).tocsr()
        last = exact_at is not None and len(levels) == exact_at
        if last or cur.shape[0] <= coarsest or m < 8:
            levels.append((cur, spla.splu(cur.tocsc())))
            return levels
        if smooth_all == "f-relaxed":
            p = f_relaxed(cur, p)
        elif smooth_all == "truncated":
            p = truncated(smoothed(cur, p), p)
        elif smooth_all:
            p = smoothed(cur, p)
        levels.append((cur, p))
        cur = (p.T @ cur @ p).tocsr()
        if raise_diag:
            cur = (cur + raise_diag * sp.diags(cur.diagonal())).tocsr()
        m = (m + 1) // 2
        scale *= 2
        p = transfer(m, one_d)


# ---------------------------------------------------------------------------------
# Energy-minimising prolongation on a bounded pattern.


def level_coords(m, rows=None):
    """(i, j) lattice coordinates of a level's rows (all m x m nodes, or the given ones)."""
    k = np.arange(m * m) if rows is None else rows
    return k // m, k % m


def near_anchor(m, anchors, scale, radius):
    """Nodes of an m x m level (spacing `scale` fine nodes) within `radius` of its nodes of
    an anchor (Chebyshev distance), as a flat boolean mask."""
    from scipy.ndimage import maximum_filter

    grid = np.zeros((m, m), bool)
    for i, j in anchors:
        for ci in {i // scale, min((i + scale - 1) // scale, m - 1)}:
            for cj in {j // scale, min((j + scale - 1) // scale, m - 1)}:
                grid[ci, cj] = True
    if radius > 0:
        grid = maximum_filter(grid, size=2 * radius + 1)
    return grid.ravel()


def grown_pattern(p, m, rows, grow):
    """p's pattern with, for each row at (i, j), every coarse node (ci, cj) with
    |i - 2 ci| <= 1 + grow and |j - 2 cj| <= 1 + grow (bilinear's window grown by `grow`
    fine nodes each side); values p's, zero on the new entries. Sorted CSR."""
    mc = (m + 1) // 2
    fi, fj = level_coords(m, rows)
    r_all, c_all = [p.tocoo().row], [p.tocoo().col]
    reach = (2 + grow) // 2 + 1
    for di in range(-reach, reach + 1):
        ci = fi // 2 + di
        ok_i = (np.abs(fi - 2 * ci) <= 1 + grow) & (ci >= 0) & (ci < mc)
        for dj in range(-reach, reach + 1):
            cj = fj // 2 + dj
            ok = ok_i & (np.abs(fj - 2 * cj) <= 1 + grow) & (cj >= 0) & (cj < mc)
            r_all.append(np.flatnonzero(ok))
            c_all.append((ci * mc + cj)[ok])
    r, c = np.concatenate(r_all), np.concatenate(c_all)
    pc = p.tocoo()
    is_c = np.zeros(p.shape[0], bool)
    is_c[pc.row[pc.data == 1.0]] = True
    is_c &= np.diff(p.tocsr().indptr) == 1
    keep = ~is_c[r] | (np.arange(len(r)) < len(pc.row))  # C rows: injection only
    r, c = r[keep], c[keep]
    pat = sp.csr_matrix((np.ones(len(r)), (r, c)), shape=p.shape)
    pat.sum_duplicates()
    pat.sort_indices()
    pat.data[:] = 0.0
    pat.data[_positions(pat, pc.row, pc.col)] = pc.data
    return pat


def _positions(pat, rows, cols):
    """Index into pat.data of each (row, col) entry (which must exist in pat's pattern)."""
    keys = np.repeat(np.arange(pat.shape[0]), np.diff(pat.indptr)) * pat.shape[1] + pat.indices
    want = rows.astype(np.int64) * pat.shape[1] + cols
    return np.searchsorted(keys, want)  # keys ascend: sorted CSR


def on_pattern(pat, mat):
    """mat's values at pat's entries (zero where mat has none), as a data array."""
    mat = mat.tocsr()
    mat.sum_duplicates()
    mkeys = np.repeat(np.arange(mat.shape[0]), np.diff(mat.indptr)).astype(np.int64) * mat.shape[1] + mat.indices
    order = np.argsort(mkeys, kind="stable")
    mkeys, mvals = mkeys[order], mat.data[order]
    keys = np.repeat(np.arange(pat.shape[0]), np.diff(pat.indptr)).astype(np.int64) * pat.shape[1] + pat.indices
    at = np.minimum(np.searchsorted(mkeys, keys), len(mkeys) - 1)
    return np.where(mkeys[at] == keys, mvals[at], 0.0)


def energy_minimised(a, p, m, rows, constrained, steps, near_null=3):
    """p's F rows moved to minimise trace(P^T A_s P) (A_s the symmetric part of a) on p's
    (fixed) pattern by `steps` Jacobi-preconditioned CG steps, each row of the search
    kept in the affine space where P reproduces the coarse (1, x, y) [and xy with
    near_null=4] on the rows `constrained` marks; C rows (one entry 1) stay injection."""
    p = p.tocsr().copy()
    p.sort_indices()
    mc = (m + 1) // 2
    lens = np.diff(p.indptr)
    k = lens.max()
    slot = np.arange(k)[None, :] < lens[:, None]
    gather = np.where(slot, p.indptr[:-1, None] + np.arange(k)[None, :], 0)
    is_c = (lens == 1) & np.isclose(p.data[p.indptr[:-1]], 1.0)
    fi, fj = level_coords(m, rows)
    ci, cj = p.indices[gather] // mc, p.indices[gather] % mc
    dx, dy = (2 * ci - fi[:, None]) * slot, (2 * cj - fj[:, None]) * slot
    cols = [slot.astype(float), dx.astype(float), dy.astype(float), (dx * dy).astype(float)][:near_null]
    b = np.stack(cols, axis=2)  # (n, k, q)
    eye = np.eye(k)[None] * slot[:, :, None] * slot[:, None, :]
    q = eye - np.einsum("nkq,nql->nkl", b, np.linalg.pinv(b))
    q = np.where(constrained[:, None, None], q, eye)
    q[is_c] = 0.0

    def project(data):
        v = np.where(slot, data[gather], 0.0)
        v = np.einsum("nkl,nl->nk", q, v)
        out = np.zeros_like(data)
        out[gather[slot]] = v[slot]
        return out

    a_s = ((a + a.T) * 0.5).tocsr()
    dinv = np.repeat(1.0 / a_s.diagonal(), lens)

    def apply(data):
        d = sp.csr_matrix((data, p.indices, p.indptr), shape=p.shape)
        return on_pattern(p, a_s @ d)

    r = -project(apply(p.data))
    z = project(dinv * r)
    d = z.copy()
    rz = r @ z
    for _ in range(steps):
        ad = apply(d)
        curv = d @ ad
        if curv <= 0 or rz <= 0:
            break
        alpha = rz / curv
        p.data += alpha * d
        r -= alpha * project(ad)
        z = project(dinv * r)
        rz, rz_old = r @ z, rz
        d = z + (rz / rz_old) * d
    p.eliminate_zeros()
    return p


def emin_hierarchy(a, p0, n, anchors, grow=1, radius=2, steps=4, start=1, near_null=3, coarsest=600, free=None):
    """Galerkin hierarchy whose prolongations from level `start` on are energy-minimised
    on bilinear's pattern grown by `grow` (the finest with its anchored rows cut out,
    as in `hierarchy`)."""
    levels, cur, p, m, scale = [], a, p0, n, 1
    while True:
        if cur.shape[0] <= coarsest or m < 8:
            levels.append((cur, spla.splu(cur.tocsc())))
            return levels
        if len(levels) >= start:
            rows = free if not levels else None
            pat = grown_pattern(p, m, rows, grow)
            near = near_anchor(m, anchors, scale, radius)
            constrained = ~(near if rows is None else near[rows])
            p = energy_minimised(cur, pat, m, rows, constrained, steps, near_null)
        levels.append((cur, p))
        cur = (p.T @ cur @ p).tocsr()
        m, scale = (m + 1) // 2, scale * 2
        p = transfer(m, linear_1d)


def deflated_by(a, z, w, precondition):
    """precondition with the span of z (right vectors; w the left ones) removed exactly:
    the correction Z (W^H A Z)^-1 W^H r applied before and after the cycle."""
    e = np.linalg.inv(w.conj().T @ (a @ z))

    def project(r):
        return np.real(z @ (e @ (w.conj().T @ r)))

    def deflated(r):
        x = project(r)
        x += precondition(r - a @ x)
        return x + project(r - a @ x)

    return deflated


def near_null_deflation(a, k, precondition, noise=0.0):
    """precondition wrapped in an exact deflation of a's k eigenvalues nearest zero (right
    eigenvectors Z, left W; the correction Z (W^H A Z)^-1 W^H r applied before and after
    the cycle): what a coarse space holding those modes would do. A diagnostic: the
    eigenvectors come from shift-and-invert ARPACK on the whole system. With `noise`, each
    mode is tilted by that much (the sine of the angle) towards a random combination of
    the next k eigenvectors: how accurate cheaply found modes would have to be."""
    vals, z = spla.eigs(a.tocsc(), k=2 * k if noise else k, sigma=0, which="LM")
    lvals, w = spla.eigs(a.T.tocsc(), k=2 * k if noise else k, sigma=0, which="LM")
    z, w = z[:, np.argsort(np.abs(vals))], w[:, np.argsort(np.abs(lvals))]
    if noise:
        rng = np.random.default_rng(1)
        # each mode real (its eigenvalue is), phase from its largest entry, unit length
        z, w = (v * np.exp(-1j * np.angle(v[np.abs(v).argmax(axis=0), range(v.shape[1])])) for v in (z, w))
        z, w = (v.real / np.linalg.norm(v.real, axis=0) for v in (z, w))
        z = z[:, :k] + noise * z[:, k:] @ np.linalg.qr(rng.standard_normal((k, k)))[0]
        w = w[:, :k] + noise * w[:, k:] @ np.linalg.qr(rng.standard_normal((k, k)))[0]
    return deflated_by(a, z, w, precondition), np.sort(np.abs(vals))[:k]


def corner_deflation(a, n, free, size, per_corner, precondition):
    """As near_null_deflation, with the modes found where they live: in each corner of
    the lattice, the `per_corner` eigenvectors nearest zero of the operator (and of its
    transpose) restricted to the size x size corner block, zero outside it. Cheap (four
    small eigenproblems) and local: what a library could compute up front."""
    i, j = free // n, free % n
    zs, ws = [], []
    for ci, cj in ((0, 0), (0, n - 1), (n - 1, 0), (n - 1, n - 1)):
        rows = np.flatnonzero((np.abs(i - ci) < size) & (np.abs(j - cj) < size))
        for op, out in ((a, zs), (a.T, ws)):
            sub = op.tocsr()[rows][:, rows].tocsc()
            vals, vecs = spla.eigs(sub, k=per_corner, sigma=0, which="LM")
            for k in np.argsort(np.abs(vals)):
                v = np.zeros(a.shape[0], complex)
                v[rows] = vecs[:, k]
                out.append(v)
    z, w = np.column_stack(zs), np.column_stack(ws)
    return deflated_by(a, z, w, precondition)


def _real_basis(vecs, k):
    """A real orthonormal basis of the span of complex vectors (a conjugate pair's real and
    imaginary parts span the same plane), at most k columns."""
    q, s, _ = np.linalg.svd(np.column_stack([vecs.real, vecs.imag]), full_matrices=False)
    return q[:, : min(k, int((s > 1e-8 * s[0]).sum()))]


def _ritz(a, z, w):
    """Two-sided Rayleigh-Ritz on span(z) and span(w): the eigenvalues theta of
    (W^T A Z) y = theta (W^T Z) y and their right and left Ritz vectors, smallest |theta|
    first."""
    import scipy.linalg as sla

    g, m = w.T @ (a @ z), w.T @ z
    theta, yl, yr = sla.eig(g, m, left=True, right=True)
    order = np.argsort(np.abs(theta))
    return theta[order], z @ yr[:, order], w @ yl[:, order]


def coarse_modes(levels, a, k, sweeps=0, ritz=False, above=0, strips=None, cycles=0, precondition=None):
    """k right and left vectors near a's null space, found cheaply: the k eigenvectors of
    smallest |eigenvalue| of a coarse level's operator (the coarsest, or `above` levels
    above it; dense eig), prolonged to the finest level through the hierarchy's
    prolongations (the left ones through the same P's, as the restriction's transpose
    carries them), then `sweeps` Gauss-Seidel sweeps on A x = 0 each (A^T for the left
    ones), renormalised after each sweep. With `ritz`, 2k coarse vectors are carried up and
    relaxed, and two-sided Rayleigh-Ritz on their span keeps the k of smallest |Ritz
    value|. With `strips` (the finest level's edge-strip blocks and their LUs), each sweep
    (or, with no sweeps, one pass) on a left vector also solves A^T x = 0 exactly on the
    strips, the rest held: block Gauss-Seidel on the edge rows, where the left near-null
    vectors are rough and carried-up ones furthest off (the right ones are smooth there,
    and the same pass on them made them worse). With `cycles`, the right ones then take
    that many steps of the cycle's own error propagation x <- x - M A x (`precondition`
    is M; renormalised), which keeps what the cycle cannot reduce. Returns real bases Z, W and the finest-level products the set-up took (a
    sweep or a strip pass counted as one product)."""
    level = len(levels) - 1 - above
    ac = levels[level][0].toarray()
    take = 2 * k if ritz else k
    vals, vr = np.linalg.eig(ac)
    lvals, vl = np.linalg.eig(ac.T)
    z = _real_basis(vr[:, np.argsort(np.abs(vals))[:take]], take)
    w = _real_basis(vl[:, np.argsort(np.abs(lvals))[:take]], take)
    for lv in range(level - 1, -1, -1):
        p = levels[lv][1]
        z, w = p @ z, p @ w
    a, at = a.tocsr(), a.T.tocsr()
    zero = np.zeros(a.shape[0])
    passes = max(sweeps, 1 if strips else 0)
    for vecs, op, trans in ((z, a, "N"), (w, at, "T")):
        for c in range(vecs.shape[1]):
            x = np.ascontiguousarray(vecs[:, c])
            for s in range(passes):
                if s < sweeps:
                    gauss_seidel(op, x, zero, iterations=1, sweep="forward")
                for rows, lu in (strips or ()) if trans == "T" else ():
                    x[rows] += lu.solve(-(op[rows] @ x), trans=trans)
                x /= np.linalg.norm(x)
            vecs[:, c] = x / np.linalg.norm(x)
    for c in range(z.shape[1]):
        for _ in range(cycles):
            z[:, c] -= precondition(a @ z[:, c])
            z[:, c] /= np.linalg.norm(z[:, c])
    # a cycle as 9 finest products: four sweeps and two residuals a level, 1.5 x for the levels
    products = sweeps * z.shape[1] + passes * w.shape[1] + 9 * cycles * z.shape[1]
    if ritz:
        z, w = np.linalg.qr(z)[0], np.linalg.qr(w)[0]
        _, zr, wl = _ritz(a, z, w)
        z, w = _real_basis(zr[:, :k], k), _real_basis(wl[:, :k], k)
        products += 2 * z.shape[1] + w.shape[1]
    return z, w, products + z.shape[1]  # + A Z for the deflation's small matrix


def exact_near_null(a, k=4):
    """a's k right and left eigenvectors of smallest |eigenvalue| (shift-and-invert ARPACK)
    as orthonormal real bases, and those |eigenvalues|: the reference the cheap vectors
    are judged against."""
    vals, z = spla.eigs(a.tocsc(), k=k, sigma=0, which="LM")
    lvals, w = spla.eigs(a.T.tocsc(), k=k, sigma=0, which="LM")
    return _real_basis(z, k), _real_basis(w, k), np.sort(np.abs(vals))


def closeness(a, z, w, exact, levels, above=0):
    """How near span(z) (span(w)) comes to the exact right (left) near-null space: the sine
    of the largest angle between an exact mode and the span; the same against the whole
    range of the prolongations from the level the vectors came from (the best any vectors
    carried up from there could do); and the two-sided Ritz values |theta| of span(z),
    span(w) (to set beside the exact |eigenvalues|)."""
    ez, ew, lows = exact
    qz, qw = np.linalg.qr(z)[0], np.linalg.qr(w)[0]
    sin_r = np.linalg.norm(ez - qz @ (qz.T @ ez), axis=0).max()
    sin_l = np.linalg.norm(ew - qw @ (qw.T @ ew), axis=0).max()
    p = levels[0][1]
    for lv in range(1, len(levels) - 1 - above):
        p = (p @ levels[lv][1]).tocsr()
    ptp = (p.T @ p).toarray()
    best = [np.linalg.norm(e - p @ np.linalg.solve(ptp, p.T @ e), axis=0).max() for e in (ez, ew)]
    theta = np.abs(_ritz(a, qz, qw)[0])
    return (
        f"sin(angle) right {sin_r:.2g} left {sin_l:.2g} (range of P: {best[0]:.2g} / {best[1]:.2g});"
        f" |Ritz values| {theta[0]:.1e}..{theta[-1]:.1e} (exact {lows[0]:.1e}..{lows[-1]:.1e})"
    )


def slow_modes(a, n, free, fixed, precondition, count=6):
    """The `count` largest eigenvalues of the cycle's error propagation I - M A (ARPACK),
    each with where its eigenvector lives: the share of its mass within 4 nodes of the
    lattice's edge and within 2 nodes of an anchor, and its mass-weighted mean distance
    to the nearest anchor."""
    from scipy.ndimage import distance_transform_edt

    e = spla.LinearOperator(a.shape, matvec=lambda x: x - precondition(a @ x), dtype=float)
    vals, vecs = spla.eigs(e, k=count, which="LM", tol=1e-6, maxiter=3000)
    to_anchor = distance_transform_edt(~fixed.reshape(n, n)).ravel()[free]
    i, j = free // n, free % n
    to_edge = np.minimum(np.minimum(i, n - 1 - i), np.minimum(j, n - 1 - j))
    out = []
    for k in np.argsort(-np.abs(vals)):
        w = np.abs(vecs[:, k]) ** 2
        w /= w.sum()
        out.append(
            f"|{abs(vals[k]):.3g}| edge {w[to_edge < 4].sum():.2f} anchor {w[to_anchor <= 2].sum():.2f}"
            f" (mean {w @ to_anchor:.0f} nodes away)"
        )
    return out


def bootstrapped(a, k, precondition, cycles=10):
    """precondition followed by a correction on the k modes the cycle itself grows or
    damps least, found by `cycles` steps of subspace iteration with its error propagation
    I - M A from random vectors (a bootstrap: the cycle's own test vectors); the
    correction minimises the residual over their span (x += Z (A Z)^+ r), so it is linear
    and never raises the residual."""
    y = np.random.default_rng(0).standard_normal((a.shape[0], k))
    for _ in range(cycles):
        y = np.column_stack([y[:, i] - precondition(a @ y[:, i]) for i in range(k)])
        y, _ = np.linalg.qr(y)
    az_pinv = np.linalg.pinv(a @ y)

    def corrected(r):
        x = precondition(r)
        return x + y @ (az_pinv @ (r - a @ x))

    return corrected


def stationary_factor(a, b, precondition, cycles=30):
    """The cycle as a solver on its own: residual reduction per cycle (geometric mean
    over the last half of `cycles`; > 1 diverges)."""
    x = np.zeros_like(b)
    norms = [np.linalg.norm(b)]
    for _ in range(cycles):
        x += precondition(b - a @ x)
        norms.append(np.linalg.norm(b - a @ x))
        if not np.isfinite(norms[-1]) or norms[-1] > 1e6 * norms[0]:
            break
    half = len(norms) // 2
    return (norms[-1] / norms[half]) ** (1.0 / (len(norms) - 1 - half))


def rediscretised_hierarchy(a, n, fixed, galerkin=0, coarsest=600):
    """Coarse levels below the first `galerkin` Galerkin ones built by discretising the
    same equation on the coarser lattice (the ghost rule at its edges; the biharmonic
    part scaled by 1/4 a level against the Laplacian's, as a Galerkin product with
    bilinear transfers scales them), each anchor moved to its nearest coarse node and
    eliminated there (GMT's cascade); transfers bilinear without the anchored rows and
    columns. Returns the levels and each level's rows (lattice indices)."""
    fine_anchors = np.flatnonzero(fixed)
    levels, rows_of = [], []
    cur, m, scale, rows = a, n, 1, np.flatnonzero(~fixed)
    while True:
        rows_of.append(rows)
        if cur.shape[0] <= coarsest or m < 8:
            levels.append((cur, spla.splu(cur.tocsc())))
            return levels, rows_of
        mc, depth = (m + 1) // 2, len(levels) + 1
        if depth <= galerkin:
            crows = np.arange(mc * mc)
        else:
            anchored = np.zeros(mc * mc, bool)
            fi, fj = fine_anchors // n, fine_anchors % n
            ci = np.minimum(np.floor(fi / (2 * scale) + 0.5).astype(int), mc - 1)
            cj = np.minimum(np.floor(fj / (2 * scale) + 0.5).astype(int), mc - 1)
            anchored[ci * mc + cj] = True
            crows = np.flatnonzero(~anchored)
        p = transfer(m, linear_1d)[rows][:, crows].tocsr()
        levels.append((cur, p))
        if depth <= galerkin:
            cur = (p.T @ cur @ p).tocsr()
        else:
            whole = 0.75 / 4**depth * full_operator(mc, BIHARMONIC) + 0.25 * full_operator(mc, LAPLACIAN)
            cur = whole.tocsr()[crows][:, crows].tocsr()
        m, scale, rows = mc, scale * 2, crows


def edge_strips(levels, n, free, width, levels_with=None, rows_of=None, ring=False, shift=0.0, corner=(0, 0)):
    """Per level (None past `levels_with`, or for the coarsest), the edge strips: the
    rows within `width` of the lattice's edge in four blocks as the library has them
    (the left and right columns whole, the bottom and top rows between them), each with
    the LU of the operator on it. The cycle solves them one after the other, exactly,
    after its forward sweeps (the ghost rule's edge rows are where Gauss-Seidel is
    weakest)."""
    out, m = [], n
    for k, (a, p) in enumerate(levels):
        if not sp.issparse(p) or width <= 0 or (levels_with is not None and k >= levels_with):
            out.append(None)
            m = (m + 1) // 2
            continue
        i, j = level_coords(m, rows_of[k] if rows_of else free if k == 0 else None)
        middle = (j >= width) & (j < m - width)
        blocks = []
        edge = (j < width, j >= max(m - width, width), middle & (i < width), middle & (i >= max(m - width, width)))
        if ring == "over":  # the bottom and top blocks run the whole width, corners included
            edge = edge[:2] + (i < width, i >= max(m - width, width))
        masks = list((edge[0] | edge[1] | edge[2] | edge[3],) if ring is True else edge)
        size = corner[0] >> k
        if size >= width + 2 and k >= corner[1]:
            masks += [ci & cj for ci in (i < size, i >= m - size) for cj in (j < size, j >= m - size)]
        for mask in masks:
            rows = np.flatnonzero(mask)
            if len(rows):
                block = a[rows][:, rows].tocsc()
                if shift:
                    block = (block + shift * sp.diags(np.abs(block.diagonal()))).tocsc()
                blocks.append((rows, spla.splu(block)))
        out.append(blocks)
        m = (m + 1) // 2
    return out


def cycle(levels, level, b, gamma=1, strips=None):
    a, p = levels[level]
    if not sp.issparse(p):
        return p.solve(b)
    x = np.zeros_like(b)
    gauss_seidel(a, x, b, iterations=2, sweep="forward")
    for rows, lu in strips[level] if strips and strips[level] else ():
        x[rows] += lu.solve(b[rows] - a[rows] @ x)
    for _ in range(gamma):
        x += p @ cycle(levels, level + 1, p.T @ (b - a @ x), gamma, strips)
    gauss_seidel(a, x, b, iterations=2, sweep="backward")
    return x


def kcycle(levels, level, b):
    """A cycle whose coarse corrections are two flexible GMRES steps, each
    preconditioned by the next level's K-cycle (the coarse problem solved more
    accurately than by one V-cycle, at about twice the coarse levels' work)."""
    a, p = levels[level]
    if not sp.issparse(p):
        return p.solve(b)
    x = np.zeros_like(b)
    gauss_seidel(a, x, b, iterations=2, sweep="forward")
    rc = p.T @ (b - a @ x)
    ac = levels[level + 1][0]
    z1 = kcycle(levels, level + 1, rc)
    w1 = ac @ z1
    c1 = (w1 @ rc) / (w1 @ w1)
    r1 = rc - c1 * w1
    if np.linalg.norm(r1) <= 0.25 * np.linalg.norm(rc):
        ec = c1 * z1
    else:
        z2 = kcycle(levels, level + 1, r1)
        w2 = ac @ z2
        c, *_ = np.linalg.lstsq(np.column_stack([w1, w2]), rc, rcond=None)
        ec = c[0] * z1 + c[1] * z2
    x += p @ ec
    gauss_seidel(a, x, b, iterations=2, sweep="backward")
    return x


def fgmres_iterations(a, b, precondition, restart=60, limit=1200, tol=1e-10):
    """Flexible GMRES (the preconditioner may change from step to step)."""
    x = np.zeros_like(b)
    bnorm = np.linalg.norm(b)
    steps = 0
    while steps < limit:
        r = b - a @ x
        beta = np.linalg.norm(r)
        if beta <= tol * bnorm:
            return steps
        v, z = [r / beta], []
        h = np.zeros((restart + 1, restart))
        for j in range(restart):
            z.append(precondition(v[j]))
            w = a @ z[j]
            for i in range(j + 1):
                h[i, j] = w @ v[i]
                w -= h[i, j] * v[i]
            h[j + 1, j] = np.linalg.norm(w)
            v.append(w / h[j + 1, j])
            steps += 1
            e1 = np.zeros(j + 2)
            e1[0] = beta
            y, *_ = np.linalg.lstsq(h[: j + 2, : j + 1], e1, rcond=None)
            if np.linalg.norm(e1 - h[: j + 2, : j + 1] @ y) <= tol * bnorm:
                break
        x += np.column_stack(z) @ y
    return f"> {steps} (no convergence)"


def short_krylov(a, b, precondition):
    """Preconditioner applications to 1e-10 under BiCGStab (a short recurrence: two a
    step) and GMRES restarted every 20 vectors, or '>' where they do not get there."""
    out = []
    for name, method, kw in (
        ("BiCGStab", spla.bicgstab, {"maxiter": 600}),
        ("GMRES(20)", spla.gmres, {"restart": 20, "maxiter": 60}),
    ):
        count = [0]

        def counted(v, count=count):
            count[0] += 1
            return precondition(np.asarray(v, float))

        m = spla.LinearOperator(a.shape, matvec=counted, dtype=float)
        x, info = method(a, b, M=m, rtol=1e-10, **kw)
        ok = np.linalg.norm(b - a @ x) <= 1e-9 * np.linalg.norm(b)
        out.append(f"{name} {count[0] if ok else '> %d' % count[0]}")
    return ", ".join(out)


def iterations(a, b, precondition):
    count = [0]
    m = spla.LinearOperator(a.shape, matvec=lambda v: precondition(np.asarray(v, float)), dtype=float)

    def tick(_):
        count[0] += 1

    x, info = spla.gmres(a, b, M=m, rtol=1e-10, restart=60, maxiter=20, callback=tick, callback_type="pr_norm")
    return count[0] if info == 0 else f"> {count[0]} (no convergence)"


def main():
    n, layout, variants = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
    # optional 4th argument: edge strips WIDTH[:LEVELS][ring] solved exactly (default none)
    strip_width, strip_levels, ring, shift, corner = 0, None, False, 0.0, (0, 0)
    if len(sys.argv) > 4:
        spec = re.fullmatch(r"(\d+)(?::(\d+))?(ring|over)?(?:s([0-9.e+-]+))?(?:c(\d+)(?:f(\d+))?)?", sys.argv[4])
        if spec is None:
            raise SystemExit(f"bad strips argument {sys.argv[4]}")
        strip_width, strip_levels = int(spec[1]), int(spec[2]) if spec[2] else None
        ring = {"ring": True, "over": "over"}.get(spec[3], False)
        shift, corner = float(spec[4] or 0), (int(spec[5] or 0), int(spec[6] or 0))
    a_full, a, b, free, fixed = anchored_system(n, layout)
    print(f"{n} x {n}, {layout}: {fixed.sum()} anchors", flush=True)
    p_lin = transfer(n, linear_1d)
    punched = p_lin[free].tocsr()
    cache = {}
    for v in variants:
        v, short = (v[:-2], True) if v.endswith("+s") else (v, False)
        v, modes = (v[:-2], True) if v.endswith("+m") else (v, False)
        v, _, boot = v.partition("+b")
        v, _, corners = v.partition("+c")
        v, _, coarse = v.partition("+p")
        v, _, deflate = v.partition("+d")
        t = time.time()
        gamma, op, rhs, rows_of = 1, a, b, None
        if v == "V":
            levels = hierarchy(a, punched, n, linear_1d)
        elif v == "two-grid":
            levels = hierarchy(a, punched, n, linear_1d, exact_at=1)
        elif v == "three-grid":
            levels = hierarchy(a, punched, n, linear_1d, exact_at=2)
        elif v == "W":
            levels, gamma = hierarchy(a, punched, n, linear_1d), 2
        elif v == "cubic":
            levels = hierarchy(a, transfer(n, cubic_1d)[free].tocsr(), n, cubic_1d)
        elif v == "smoothedP":
            levels = hierarchy(a, smoothed(a, punched), n, linear_1d)
        elif v == "smoothedP-all":
            levels = hierarchy(a, punched, n, linear_1d, smooth_all=True)
        elif v == "K":
            levels = hierarchy(a, punched, n, linear_1d)
            count = fgmres_iterations(a, b, lambda r, lv=levels: kcycle(lv, 0, r))
            print(f"  {v}: {count} iterations ({time.time() - t:.0f} s)", flush=True)
            continue
        elif v == "f-relaxed":
            levels = hierarchy(a, punched, n, linear_1d, smooth_all="f-relaxed")
        elif v == "anchors-kept":
            levels = hierarchy(a, punched, n, linear_1d, anchors=[divmod(int(k), n) for k in np.flatnonzero(fixed)])
        elif v == "smoothedP-kept":
            levels = hierarchy(a, punched, n, linear_1d, smooth_all="truncated")
        elif v == "raise":
            levels = hierarchy(a, punched, n, linear_1d, raise_diag=1e-3)
        elif v.startswith("emin"):
            opt = {"g": 1, "r": 2, "s": 4, "f": 1, "q": 3}
            for part in v.split("-")[1:]:
                opt[part[0]] = int(part[1:])
            anchors = [divmod(int(k), n) for k in np.flatnonzero(fixed)]
            levels = emin_hierarchy(a, punched, n, anchors, opt["g"], opt["r"], opt["s"], opt["f"], opt["q"], free=free)
        elif v.startswith("rediscretised"):
            galerkin = int(v.partition("-g")[2] or 0)
            levels, rows_of = rediscretised_hierarchy(a, n, fixed, galerkin)
        elif v == "noanchors":
            op = (a_full + 1e-5 * sp.eye(n * n)).tocsr()
            rhs = np.random.default_rng(0).standard_normal(n * n)
            levels = hierarchy(op, p_lin, n, linear_1d)
        elif v in ("sa", "rootnode"):
            xs, ys = (free // n) / n, (free % n) / n
            near_null = np.column_stack([np.ones_like(xs), xs, ys, xs * ys])
            build = pyamg.smoothed_aggregation_solver if v == "sa" else pyamg.rootnode_solver
            ml = build(
                a,
                B=near_null,
                symmetry="nonsymmetric",
                max_coarse=600,
                presmoother=("gauss_seidel", {"sweep": "forward", "iterations": 2}),
                postsmoother=("gauss_seidel", {"sweep": "backward", "iterations": 2}),
            )
            sizes = [lv.A.shape[0] for lv in ml.levels]
            count = iterations(a, b, lambda r, m=ml: m.solve(r, maxiter=1, cycle="V", tol=1e-300))
            print(f"  {v}: levels {sizes}: {count} iterations ({time.time() - t:.0f} s)", flush=True)
            continue
        elif v == "penalty":
            pen = (a_full + 1e4 * sp.diags(fixed.astype(float))).tocsr()
            whole = hierarchy(pen, p_lin, n, linear_1d)

            def through_whole(r):
                full = np.zeros(n * n)
                full[free] = r
                return cycle(whole, 0, full)[free]

            print(f"  {v}: {iterations(a, b, through_whole)} iterations ({time.time() - t:.0f} s)", flush=True)
            continue
        else:
            raise SystemExit(f"unknown variant {v}")
        sizes = [lv[0].shape[0] for lv in levels]
        taps = [round(lv[0].nnz / lv[0].shape[0]) for lv in levels]
        work = sum(lv[0].nnz for lv in levels) / levels[0][0].nnz
        t_setup = time.time() - t
        st = edge_strips(
            levels, n, None if v == "noanchors" else free, strip_width, strip_levels, rows_of, ring, shift, corner
        )
        precondition, note = (lambda r, lv=levels, g=gamma: cycle(lv, 0, r, g, st)), ""
        if deflate:
            count_d, _, noise = deflate.partition("n")
            precondition, lows = near_null_deflation(op, int(count_d), precondition, float(noise or 0))
            v += f"+d{deflate}"
            note = f" (deflated |eigenvalues| {lows[0]:.1e}..{lows[-1]:.1e})"
        if corners:
            size, _, per = corners.partition("x")
            precondition = corner_deflation(op, n, free, int(size), int(per or 1), precondition)
            v += f"+c{corners}"
        if coarse:
            spec = re.fullmatch(r"(\d+)(?:s(\d+))?(e?)(?:c(\d+))?(r?)(?:l(\d+))?(z?)(x?)", coarse)
            if spec is None:
                raise SystemExit(f"bad +p suffix {coarse}")
            k, sweeps, cycles = int(spec[1]), int(spec[2] or 0), int(spec[4] or 0)
            ritz, above = bool(spec[5]), int(spec[6] or 0)
            if spec[3] and not (st and st[0]):
                raise SystemExit("+p...e needs edge strips (4th argument)")
            t_p = time.time()
            strips0 = st[0] if spec[3] else None
            z, w, products = coarse_modes(levels, op, k, sweeps, ritz, above, strips0, cycles, precondition)
            if spec[7]:  # one-sided: the right vectors stand in for the left ones
                w = z
            t_p = time.time() - t_p
            if "exact" not in cache:
                cache["exact"] = exact_near_null(op)
            if spec[8]:  # a diagnostic: the exact right modes beside the cheap left ones
                if k != cache["exact"][0].shape[1]:
                    raise SystemExit("+p...x needs K = 4 (the exact modes' count)")
                z = cache["exact"][0]
            print(
                f"    +p{coarse}: {z.shape[1]} vectors, set-up {products} finest products ({t_p:.1f} s);"
                f" {closeness(op, z, w, cache['exact'], levels, above)}",
                flush=True,
            )
            precondition = deflated_by(op, z, w, precondition)
            v += f"+p{coarse}"
        if boot:
            precondition = bootstrapped(op, int(boot), precondition)
            v += f"+b{boot}"
        count = iterations(op, rhs, precondition)
        rho = stationary_factor(op, rhs, precondition)
        print(
            f"  {v}{note}: levels {sizes}, entries a row {taps}, V work {work:.2f}: {count} iterations,"
            f" alone {rho:.3f} a cycle (set-up {t_setup:.0f} s, {time.time() - t:.0f} s)",
            flush=True,
        )
        if short:
            print("    preconditioner applications: " + short_krylov(op, rhs, precondition), flush=True)
        if modes:
            free_rows = np.arange(n * n) if v == "noanchors" else free
            for line in slow_modes(
                op, n, free_rows, fixed if v != "noanchors" else np.zeros(n * n, bool), precondition
            ):
                print("    slow mode " + line, flush=True)


if __name__ == "__main__":
    main()
