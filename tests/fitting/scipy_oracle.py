#!/usr/bin/python3
"""Compares the fitting library with SciPy, used as an independent black-box oracle.

Usage: scipy_oracle.py DRIVER

DRIVER is the fitting_oracle_driver executable. Every problem is generated here (seeded), run through
the driver and through SciPy, and the results compared. Exits non-zero on any mismatch.
"""

import subprocess
import sys

import numpy as np
from scipy.optimize import minimize, nnls
from scipy.signal import find_peaks, freqz, savgol_filter

RNG = np.random.default_rng(20240611)
failures = []
checks = 0


def check(name, ok, detail=""):
    global checks
    checks += 1
    if not ok:
        failures.append(f"{name}: {detail}")


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def run_driver(driver, commands):
    out = subprocess.run([driver], input="\n".join(commands) + "\n", capture_output=True, text=True, check=True)
    lines = out.stdout.strip().split("\n")
    if len(lines) != len(commands):
        raise RuntimeError(f"driver returned {len(lines)} results for {len(commands)} commands")
    return [line.split() for line in lines]


# --- SLSQP -----------------------------------------------------------------------------------

# The objective is summed term by term in the same order as the driver, so that both sides see the
# same rounding; over tens of iterations Rosenbrock's valley amplifies a difference in the last bit.
def rosen(x):
    total = 0.0
    for i in range(len(x) - 1):
        total += 100.0 * (x[i + 1] - x[i] * x[i]) ** 2 + (1.0 - x[i]) ** 2
    return total


def rosen_grad(x):
    g = np.zeros_like(x)
    for i in range(len(x) - 1):
        d = x[i + 1] - x[i] * x[i]
        g[i] += -400.0 * x[i] * d - 2.0 * (1.0 - x[i])
        g[i + 1] += 200.0 * d
    return g


def prod_grad(x):
    return np.array([np.prod(np.delete(x, i)) for i in range(len(x))])


PROBLEMS = {
    "rosenbrock": (rosen, rosen_grad, []),
    "hs071": (lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2],
              lambda x: np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])]),
              [{"type": "eq", "fun": lambda x: x @ x - 40.0, "jac": lambda x: 2.0 * x},
               {"type": "ineq", "fun": lambda x: np.prod(x) - 25.0, "jac": prod_grad}]),
    "hs035": (lambda x: 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] ** 2 + 2 * x[1] ** 2 + x[2] ** 2 + 2 * x[0] * x[1] + 2 * x[0] * x[2],
              lambda x: np.array([-8 + 4 * x[0] + 2 * x[1] + 2 * x[2], -6 + 4 * x[1] + 2 * x[0], -4 + 2 * x[2] + 2 * x[0]]),
              [{"type": "ineq", "fun": lambda x: 3 - x[0] - x[1] - 2 * x[2], "jac": lambda x: np.array([-1.0, -1.0, -2.0])}]),
    "hs028": (lambda x: (x[0] + x[1]) ** 2 + (x[1] + x[2]) ** 2,
              lambda x: np.array([2 * (x[0] + x[1]), 2 * (x[0] + x[1]) + 2 * (x[1] + x[2]), 2 * (x[1] + x[2])]),
              [{"type": "eq", "fun": lambda x: x[0] + 2 * x[1] + 3 * x[2] - 1, "jac": lambda x: np.array([1.0, 2.0, 3.0])}]),
    "hs040": (lambda x: -x[0] * x[1] * x[2] * x[3],
              lambda x: -prod_grad(x),
              [{"type": "eq", "fun": lambda x: x[0] ** 3 + x[1] ** 2 - 1, "jac": lambda x: np.array([3 * x[0] ** 2, 2 * x[1], 0, 0])},
               {"type": "eq", "fun": lambda x: x[0] ** 2 * x[3] - x[2], "jac": lambda x: np.array([2 * x[0] * x[3], 0, -1, x[0] ** 2])},
               {"type": "eq", "fun": lambda x: x[3] ** 2 - x[1], "jac": lambda x: np.array([0, -1, 0, 2 * x[3]])}]),
    "hs076": (lambda x: x[0] ** 2 + 0.5 * x[1] ** 2 + x[2] ** 2 + 0.5 * x[3] ** 2 - x[0] * x[2] + x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3],
              lambda x: np.array([2 * x[0] - x[2] - 1, x[1] - 3, 2 * x[2] - x[0] + x[3] + 1, x[3] + x[2] - 1]),
              [{"type": "ineq", "fun": lambda x: 5 - x[0] - 2 * x[1] - x[2] - x[3], "jac": lambda x: np.array([-1.0, -2.0, -1.0, -1.0])},
               {"type": "ineq", "fun": lambda x: 4 - 3 * x[0] - x[1] - 2 * x[2] + x[3], "jac": lambda x: np.array([-3.0, -1.0, -2.0, 1.0])},
               {"type": "ineq", "fun": lambda x: x[1] + 4 * x[2] - 1.5, "jac": lambda x: np.array([0.0, 1.0, 4.0, 0.0])}]),
    "infeasible": (lambda x: x[0] ** 2 + x[1] ** 2, lambda x: 2.0 * x,
                   [{"type": "ineq", "fun": lambda x: x[0] + x[1] - 3.0, "jac": lambda x: np.array([1.0, 1.0])}]),
}


def slsqp_cases():
    inf = np.inf
    alternating = lambda n: np.array([-1.2 if i % 2 == 0 else 1.0 for i in range(n)])
    cases = [
        # name, x0, lower, upper, iteration limit[, False for a run too long to follow exactly]
        ("rosenbrock", [-1.2, 1.0], [-2, -2], [2, 2], 100),
        ("rosenbrock", [-1.2, 1.0], [-1.5, -1.0], [0.8, 1.0], 100),
        ("rosenbrock", [1.3, 0.7, 0.8, 1.9, 1.2], [-2] * 5, [2] * 5, 100),
        ("rosenbrock", alternating(5), [-2] * 5, [0.9] * 5, 100),
        ("rosenbrock", alternating(10), [-2] * 10, [2] * 10, 100, False),
        ("rosenbrock", alternating(10), [-2] * 10, [0.9] * 10, 100),
        ("rosenbrock", alternating(10), [-inf] * 10, [inf] * 10, 100),
        ("rosenbrock", alternating(10), [-2] * 10, [2] * 10, 15),
        ("hs071", [1, 5, 5, 1], [1] * 4, [5] * 4, 100),
        ("hs035", [0.5, 0.5, 0.5], [0] * 3, [inf] * 3, 100),
        ("hs028", [-4, 1, 1], [-inf] * 3, [inf] * 3, 100),
        ("hs040", [0.8] * 4, [-inf] * 4, [inf] * 4, 100),
        ("hs076", [0.5] * 4, [0] * 4, [inf] * 4, 100),
        ("hs071", [1, 5, 5, 1], [1] * 4, [5] * 4, 3),
        ("infeasible", [0.5, 0.5], [0, 0], [1, 1], 100),
    ]
    commands, expected = [], []
    for name, x0, lower, upper, limit, *exact in cases:
        x0, lower, upper = (np.asarray(v, dtype=float) for v in (x0, lower, upper))
        n = len(x0)
        commands.append(f"slsqp {name} {n} {limit} 1e-6 {fmt(x0)} {fmt(lower)} {fmt(upper)}")
        f, g, cons = PROBLEMS[name]
        bounds = [(None if np.isinf(lo) else lo, None if np.isinf(hi) else hi) for lo, hi in zip(lower, upper)]
        # SciPy's maxiter=K stops after K - 1 iterations: an iteration limit K corresponds to K + 1.
        res = minimize(f, x0, jac=g, method="SLSQP", bounds=bounds, constraints=cons,
                       options={"maxiter": limit + 1, "ftol": 1e-6})
        expected.append((f"slsqp {name} n={n} limit={limit} box=[{lower.min()}, {upper.max()}]", res, not exact))
    return commands, expected


def compare_slsqp(results, expected):
    for fields, (name, res, exact) in zip(results, expected):
        mode, nit, nfev, njev = (int(v) for v in fields[1:5])
        fun = float(fields[5])
        x = np.array([float(v) for v in fields[6:]])
        check(name + " status", mode == res.status, f"{mode} vs {res.status}")
        if exact:
            check(name + " iterations", nit == res.nit, f"{nit} vs {res.nit}")
            check(name + " evaluations", (nfev, njev) == (res.nfev, res.njev), f"{(nfev, njev)} vs {(res.nfev, res.njev)}")
            check(name + " f*", abs(fun - res.fun) <= 1e-9 + 1e-7 * abs(res.fun), f"{fun!r} vs {res.fun!r}")
            check(name + " x*", np.max(np.abs(x - res.x)) <= 1e-6, f"{x} vs {res.x}")
        else:
            # Both sides agree to the last bit or two at each step, but over some seventy iterations
            # along Rosenbrock's valley such differences grow until the two runs take different
            # steps; they must still end alike at the solver's accuracy.
            check(name + " iterations", abs(nit - res.nit) <= 1 + 0.05 * res.nit, f"{nit} vs {res.nit}")
            check(name + " f*", abs(fun - res.fun) <= 1e-6, f"{fun!r} vs {res.fun!r}")
            check(name + " x*", np.max(np.abs(x - res.x)) <= 1e-3, f"{x} vs {res.x}")


# --- NNLS and HFTI -----------------------------------------------------------------------------

def parse_solution(fields):
    """The driver's line for a matrix problem: an int, a float, then the solution vector."""
    return int(fields[1]), float(fields[2]), np.array([float(v) for v in fields[3:]])


def matrix_command(kind, a, b):
    m, n = a.shape
    return f"{kind} {m} {n} {fmt(a.ravel())} {fmt(b)}"


def nnls_cases():
    shapes = [(3, 2), (2, 3), (5, 5), (8, 4), (20, 10), (10, 20), (50, 30), (31, 60)]
    cases = []
    for m, n in shapes:
        for _ in range(3):
            a = RNG.normal(size=(m, n))
            b = RNG.normal(size=m) * 3.0
            cases.append((a, b))
    # A solution known in advance: b in the cone of the columns.
    a = np.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    cases.append((a, a @ np.array([2.0, 0.5])))
    return cases


def compare_nnls(results, cases):
    for fields, (a, b) in zip(results, cases):
        m, n = a.shape
        name = f"nnls {m}x{n}"
        mode, rnorm, x = parse_solution(fields)
        scale = max(1.0, np.linalg.norm(a) * np.linalg.norm(b))
        dual = a.T @ (b - a @ x)
        check(name + " mode", mode == 1, str(mode))
        check(name + " primal feasibility", np.all(x >= 0.0), str(x))
        check(name + " dual feasibility", np.all(dual <= 1e-10 * scale), str(dual))
        check(name + " complementarity", np.all(np.abs(dual[x > 0]) <= 1e-10 * scale), str(dual[x > 0]))
        check(name + " residual norm", abs(rnorm - np.linalg.norm(a @ x - b)) <= 1e-10 * scale, f"{rnorm}")
        ref, ref_norm = nnls(a, b)
        check(name + " vs scipy residual", abs(rnorm - ref_norm) <= 1e-9 * scale, f"{rnorm} vs {ref_norm}")
        if m >= n:  # full column rank: the solution is unique
            check(name + " vs scipy x", np.max(np.abs(x - ref)) <= 1e-8 * max(1.0, np.max(np.abs(ref))), f"{x} vs {ref}")


def hfti_cases():
    cases = []
    for m, n in [(6, 3), (10, 10), (30, 12)]:
        cases.append((RNG.normal(size=(m, n)), RNG.normal(size=m)))
    a = RNG.normal(size=(8, 3))
    a = np.column_stack([a, a[:, 1]])          # a repeated column: rank 3 of 4
    cases.append((a, RNG.normal(size=8)))
    a = RNG.normal(size=(3, 6))                 # underdetermined: minimum-length solution
    cases.append((a, RNG.normal(size=3)))
    return cases


def compare_hfti(results, cases):
    for fields, (a, b) in zip(results, cases):
        m, n = a.shape
        name = f"hfti {m}x{n}"
        rank, rnorm, x = parse_solution(fields)
        ref, _, ref_rank, _ = np.linalg.lstsq(a, b, rcond=None)
        check(name + " rank", rank == ref_rank, f"{rank} vs {ref_rank}")
        check(name + " x", np.max(np.abs(x - ref)) <= 1e-9 * max(1.0, np.max(np.abs(ref))), f"{x} vs {ref}")
        check(name + " residual", abs(rnorm - np.linalg.norm(a @ ref - b)) <= 1e-9, f"{rnorm}")


# --- Savitzky–Golay and peaks -------------------------------------------------------------------

def savgol_cases():
    cases = []
    for n, window in [(50, 3), (50, 5), (120, 7), (120, 15), (349, 71), (695, 139), (31, 31), (9, 9)]:
        x = np.cumsum(RNG.normal(size=n)) + RNG.normal(size=n) * 0.3
        cases.append((x, window))
    return cases


def compare_savgol(results, cases):
    for fields, (x, window) in zip(results, cases):
        ours = np.array([float(v) for v in fields[1:]])
        ref = savgol_filter(x, window, 2, mode="interp")
        scale = max(1.0, np.max(np.abs(x)))
        check(f"savgol n={len(x)} window={window}", np.max(np.abs(ours - ref)) <= 1e-10 * scale,
              str(np.max(np.abs(ours - ref))))


def peak_cases():
    cases = []
    limits = [(None, None, None), (0.0, 0.0, 0.0), (None, 1.0, None), (0.5, None, None), (None, 0.5, 3.0),
              (0.2, 1.5, 2.0)]
    for trial in range(12):
        n = int(RNG.integers(20, 300))
        if trial % 3 == 0:
            x = np.round(RNG.normal(size=n) * 2.0) / 2.0          # plateaus and equal neighbours
        elif trial % 3 == 1:
            x = np.cumsum(RNG.normal(size=n))
        else:
            x = np.sin(np.linspace(0, 12, n)) * 3 + RNG.normal(size=n) * 0.4
        for limit in limits:
            cases.append((x, limit))
    return cases


def compare_peaks(results, cases):
    for fields, (x, (height, prominence, width)) in zip(results, cases):
        name = f"peaks n={len(x)} limits={(height, prominence, width)}"
        count = int(fields[1])
        rows = np.array([float(v) for v in fields[2:]]).reshape(count, 6) if count else np.zeros((0, 6))
        idx, props = find_peaks(x, height=height, prominence=prominence, width=width)
        check(name + " indices", np.array_equal(rows[:, 0].astype(int), idx), f"{rows[:, 0]} vs {idx}")
        if count != len(idx):
            continue
        check(name + " heights", np.allclose(rows[:, 1], x[idx], rtol=0, atol=1e-12))
        if "prominences" in props:
            check(name + " prominences", np.allclose(rows[:, 2], props["prominences"], rtol=0, atol=1e-12))
            check(name + " bases", np.array_equal(rows[:, 4].astype(int), props["left_bases"])
                  and np.array_equal(rows[:, 5].astype(int), props["right_bases"]))
        if width is not None:
            check(name + " widths", np.allclose(rows[:, 3], props["widths"], rtol=0, atol=1e-9),
                  f"{rows[:, 3]} vs {props['widths']}")
        else:
            check(name + " no widths", np.all(rows[:, 3] == 0.0))


# --- Band responses ---------------------------------------------------------------------------

def cookbook(kind, f0, q, gain, fs):
    amp = 10.0 ** (gain / 40.0)
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    c = np.cos(w0)
    beta = 2.0 * np.sqrt(amp) * alpha
    if kind == 1:
        b = [1 + alpha * amp, -2 * c, 1 - alpha * amp]
        a = [1 + alpha / amp, -2 * c, 1 - alpha / amp]
    elif kind == 2:
        b = [amp * ((amp + 1) + (amp - 1) * c + beta), -2 * amp * ((amp - 1) + (amp + 1) * c),
             amp * ((amp + 1) + (amp - 1) * c - beta)]
        a = [(amp + 1) - (amp - 1) * c + beta, 2 * ((amp - 1) - (amp + 1) * c), (amp + 1) - (amp - 1) * c - beta]
    else:
        b = [amp * ((amp + 1) - (amp - 1) * c + beta), 2 * amp * ((amp - 1) - (amp + 1) * c),
             amp * ((amp + 1) - (amp - 1) * c - beta)]
        a = [(amp + 1) + (amp - 1) * c + beta, -2 * ((amp - 1) + (amp + 1) * c), (amp + 1) + (amp - 1) * c - beta]
    return np.array(b), np.array(a)


def response_cases():
    grid = [20.0]
    while grid[-1] * 1.02 <= 20000.0:
        grid.append(grid[-1] * 1.02)
    grid = np.array(grid)
    cases = []
    for _ in range(24):
        kind = int(RNG.integers(0, 3))
        fs = float(RNG.choice([44100.0, 48000.0, 96000.0]))
        f0 = float(10 ** RNG.uniform(np.log10(30.0), np.log10(15000.0)))
        q = float(RNG.uniform(0.2, 8.0))
        gain = float(RNG.uniform(-20.0, 20.0))
        cases.append((kind, f0, q, gain, fs, grid))
    return cases


def compare_responses(results, cases):
    for fields, (kind, f0, q, gain, fs, grid) in zip(results, cases):
        ours = np.array([float(v) for v in fields[1:]])
        b, a = cookbook(kind, f0, q, gain, fs)
        _, h = freqz(b, a, worN=grid, fs=fs)
        ref = 20.0 * np.log10(np.abs(h))
        check(f"response type={kind} f0={f0:.1f} q={q:.2f} gain={gain:.1f} fs={fs:.0f}",
              np.max(np.abs(ours - ref)) <= 1e-6, str(np.max(np.abs(ours - ref))))


def with_commands(cases, to_command):
    return [to_command(*case) for case in cases], cases


def main():
    driver = sys.argv[1]
    groups = [
        (slsqp_cases, compare_slsqp),
        (lambda: with_commands(nnls_cases(), lambda a, b: matrix_command("nnls", a, b)), compare_nnls),
        (lambda: with_commands(hfti_cases(), lambda a, b: matrix_command("hfti", a, b)), compare_hfti),
        (lambda: with_commands(savgol_cases(), lambda x, w: f"savgol {len(x)} {w} {fmt(x)}"), compare_savgol),
        (lambda: with_commands(peak_cases(), lambda x, lim: f"peaks {len(x)} "
                               + " ".join("nan" if v is None else repr(v) for v in lim) + f" {fmt(x)}"),
         compare_peaks),
        (lambda: with_commands(response_cases(), lambda k, f0, q, g, fs, grid:
                               f"response {k} {f0!r} {q!r} {g!r} {fs!r} {len(grid)} {fmt(grid)}"),
         compare_responses),
    ]
    for make, compare in groups:
        commands, expected = make()
        compare(run_driver(driver, commands), expected)

    for failure in failures:
        print("FAIL", failure)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
