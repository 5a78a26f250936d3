#!/usr/bin/env python3
"""The peaks (and RMS) of the examples on the sample beam, computed apart from
the program: writes examples/reference/<example>.peaks, the lines the run's
summary gives, which tests/run/end_to_end_test.cpp holds the examples to.

Method. The sample beam is the Euler-Bernoulli cantilever of
apps/run/sample_model.hpp (steel, 1 m, 20 x 30 mm, clamped at grid 1, grids
every 5 cm). Its modes below 2 kHz are the closed forms: beta_n L the roots of
1 + cos(b) cosh(b) = 0, f_n = (beta_n L / L)^2 sqrt(E I / (rho A)) / (2 pi) in
each bending plane, the shape W_n(x) = cosh - cos - s (sinh - sin) of beta_n x
divided by sqrt(rho A L) (generalised mass 1), its bending stress
-E I W''(x) y / I at a recovery point y. A base motion acts through the
participation factors G_n = sum over grids of m_g W_n(x_g), with the lumped
grid masses of the model's connection modes (rho A L / 20, half at both ends).
Each mode is one degree of freedom q'' + 2 z w q' + w^2 q = load:

- frequency response (unit force F at the tip): u(w) = sum W_n(tip)^2 F /
  (w_n^2 - w^2 + 2 i z w_n w), the stress likewise with the mode's stress; the
  peak of |u| over the event's lines (1 Hz apart and the natural frequencies);
- random base acceleration of PSD S_b: the absolute tip acceleration is
  a_b (1 + sum w^2 W_n(tip) G_n / (w_n^2 - w^2 + 2 i z w_n w)), its PSD |.|^2
  S_b at the lines (1 Hz apart, the natural frequencies, and `extra_points`
  lines in every interval spaced by equal ratios, where the load is
  interpolated logarithmically between its neighbours, as docs/event-file.md
  says), the RMS the square root of the area under the PSD, each interval a
  power law between its lines (vorsk/psd_area.h);
- response spectrum S_a (linear between the table's points, read at each
  natural frequency): each mode's peak displacement |W_n(x) G_n S_a(f_n)| /
  w_n^2, combined as the square root of the sum of squares;
- time events (base acceleration a_b(t), linear between the event's steps): the
  exact solution of each mode's equation under the load -G_n a_b(t) over each
  step (a particular solution linear in time plus the damped free vibration),
  the absolute tip acceleration a_b + sum W_n(tip) q_n'', its largest
  magnitude over the steps.

All in double precision, printed to nine significant digits. The program
holds the model and its results in single precision (its records lie within
3e-7 of these) and its summary prints six digits: the test takes its values
within 1e-5.

Run: python3 examples/reference/compute_peaks.py
"""
import cmath
import math
import os

L, ELEMENTS = 1.0, 20
GRIDS = ELEMENTS + 1
E, RHO = 2.1e11, 7850.0
WY, WZ = 0.020, 0.030
AREA = WY * WZ
INERTIA = {2: WZ * WY**3 / 12.0, 3: WY * WZ**3 / 12.0}  # deflection along y, along z
MAX_HZ = 2000.0


def root(n):
    b = (2 * n - 1) * math.pi / 2.0
    for _ in range(100):
        f = math.cos(b) + 1.0 / math.cosh(b)
        df = -math.sin(b) - math.tanh(b) / math.cosh(b)
        b -= f / df
    return b


class Mode:
    def __init__(self, plane, beta_l):
        self.plane, self.beta_l = plane, beta_l
        self.beta = beta_l / L
        self.hz = self.beta**2 * math.sqrt(E * INERTIA[plane] / (RHO * AREA)) / (2 * math.pi)
        self.w = 2 * math.pi * self.hz
        bl = beta_l
        self.s = (math.cosh(bl) + math.cos(bl)) / (math.sinh(bl) + math.sin(bl))

    def shape(self, x, derivative=0):
        b, s = self.beta, self.s
        bx = b * x
        if derivative == 0:
            v = math.cosh(bx) - math.cos(bx) - s * (math.sinh(bx) - math.sin(bx))
        else:  # the second derivative
            v = b * b * (math.cosh(bx) + math.cos(bx) - s * (math.sinh(bx) + math.sin(bx)))
        return v / math.sqrt(RHO * AREA * L)


def modes():
    found = []
    for plane in (2, 3):
        n = 1
        while True:
            m = Mode(plane, root(n))
            if m.hz > MAX_HZ:
                break
            found.append(m)
            n += 1
    return sorted(found, key=lambda m: m.hz)


MODES = modes()


def x_of(grid):
    return (grid - 1) * L / ELEMENTS


def grid_mass(grid):
    element = RHO * AREA * L / ELEMENTS
    return element / 2 if grid in (1, GRIDS) else element


def participation(mode):
    return sum(grid_mass(g) * mode.shape(x_of(g)) for g in range(1, GRIDS + 1))


def lines(start, end, intervals, in_band):
    """The even points and the natural frequencies between them."""
    points = [start + j * (end - start) / intervals for j in range(intervals + 1)]
    points += [m.hz for m in in_band if start < m.hz < end]
    return sorted(points)


def with_extra_points(points, extra):
    out = [points[0]]
    for a, b in zip(points, points[1:]):
        ratio = (b / a) ** (1.0 / (extra + 1))
        out += [a * ratio**k for k in range(1, extra + 1)] + [b]
    return out


def table_value(table, f):
    for (x0, y0), (x1, y1) in zip(table, table[1:]):
        if x0 <= f <= x1:
            return y0 + (y1 - y0) * (f - x0) / (x1 - x0)
    return 0.0


def log_interpolated(table_at, points, extra):
    """The load at every line: the table's at the written points, between them
    interpolated logarithmically in frequency and value."""
    values = []
    for a, b in zip(points, points[1:]):
        sa, sb = table_at(a), table_at(b)
        ratio = (b / a) ** (1.0 / (extra + 1))
        values.append(sa)
        for k in range(1, extra + 1):
            f = a * ratio**k
            values.append(sa * (sb / sa) ** (math.log(f / a) / math.log(b / a)) if sa > 0 and sb > 0 else 0.0)
    values.append(table_at(points[-1]))
    return values


def power_law_area(f1, f2, s1, s2):
    if s1 <= 0 or s2 <= 0:
        return 0.0
    slope = math.log(s2 / s1) / math.log(f2 / f1)
    if abs(slope + 1) < 1e-12:
        return s1 * f1 * math.log(f2 / f1)
    return s1 * f1 / (slope + 1) * ((f2 / f1) ** (slope + 1) - 1)


def peak_line(name, value, at, unit_at="Hz", rms=None):
    text = "  %-40s peak %s at %s %s" % (name, "%.9g" % value, "%.9g" % at, unit_at)
    if rms is not None:
        text += ", rms %.9g" % rms
    return text


def frequency_tip_force():
    zeta, tip = 0.02, x_of(21)
    y = WY / 2
    records = [("1_(21Y+)", lambda m: m.shape(tip)),
               ("2_(101E_1_XXLOC)", lambda m: -E * INERTIA[2] * m.shape(x_of(1), 2) * y / INERTIA[2]),
               ("3_(101E_2_XXLOC)", lambda m: -E * INERTIA[2] * m.shape(x_of(2), 2) * y / INERTIA[2])]
    in_plane = [m for m in MODES if m.plane == 2]
    out = []
    for name, value in records:
        best = (0.0, 0.0)
        for f in lines(1.0, 1000.0, 999, in_plane):
            w = 2 * math.pi * f
            u = sum(m.shape(tip) * value(m) / (m.w**2 - w * w + 2j * zeta * m.w * w) for m in in_plane)
            best = max(best, (abs(u), f))
        out.append(peak_line(name, best[0], best[1]))
    return out


def random_base_psd():
    zeta, tip, extra = 0.03, x_of(21), 3
    table = [(20.0, 0.9617), (80.0, 3.847), (350.0, 3.847), (2000.0, 0.6733)]
    in_plane = [m for m in MODES if m.plane == 2]
    gammas = {m: participation(m) for m in in_plane}
    written = lines(20.0, 2000.0, 1980, in_plane)
    points = with_extra_points(written, extra)
    loads = log_interpolated(lambda f: table_value(table, f), written, extra)
    psd = []
    for f, s in zip(points, loads):
        w = 2 * math.pi * f
        t = 1 + sum(w * w * m.shape(tip) * gammas[m] / (m.w**2 - w * w + 2j * zeta * m.w * w) for m in in_plane)
        psd.append(abs(t) ** 2 * s)
    peak = max(range(len(psd)), key=lambda i: psd[i])
    area = sum(power_law_area(points[i], points[i + 1], psd[i], psd[i + 1]) for i in range(len(psd) - 1))
    return [peak_line("1_(21Y+)", psd[peak], points[peak], rms=math.sqrt(area))]


def response_spectrum():
    table = [(1.0, 10.0), (10.0, 100.0), (100.0, 300.0), (2000.0, 300.0)]
    in_plane = [m for m in MODES if m.plane == 2]
    out = []
    for component in (1, 2, 3):
        best = (0.0, -2)  # the first grid where the largest value lies
        for grid in range(2, GRIDS + 1):
            value = 0.0
            if component == 2:
                value = math.sqrt(sum((m.shape(x_of(grid)) * participation(m) * table_value(table, m.hz) / m.w**2) ** 2
                                      for m in in_plane))
            best = max(best, (value, -grid))
        out.append("  %-40s peak %.9g at grid %d" % ("OUG1 displacement T%d" % component, best[0], -best[1]))
    return out


def step_response(mode, zeta, load, h, count):
    """q'' of one mode at every step, under the load linear between steps."""
    w, wd = mode.w, mode.w * math.sqrt(1 - zeta * zeta)
    q = v = 0.0
    accelerations = [load[0] - 2 * zeta * w * v - w * w * q]
    for k in range(1, count):
        slope = (load[k] - load[k - 1]) / h
        b = slope / (w * w)
        a = (load[k - 1] - 2 * zeta * w * b) / (w * w)
        c = q - a
        d = (v - b + zeta * w * c) / wd
        decay = math.exp(-zeta * w * h)
        cos, sin = math.cos(wd * h), math.sin(wd * h)
        q = a + b * h + decay * (c * cos + d * sin)
        v = b + decay * ((-zeta * w * c + wd * d) * cos + (-zeta * w * d - wd * c) * sin)
        accelerations.append(load[k] - 2 * zeta * w * v - w * w * q)
    return accelerations


def base_time_event(name, plane, end, intervals, base, zeta=0.02):
    h = end / intervals
    times = [k * h for k in range(intervals + 1)]
    a_b = [base(t) for t in times]
    tip = x_of(21)
    total = list(a_b)
    for m in (m for m in MODES if m.plane == plane):
        g = participation(m)
        acc = step_response(m, zeta, [-g * a for a in a_b], h, len(times))
        total = [t + m.shape(tip) * a for t, a in zip(total, acc)]
    k = max(range(len(total)), key=lambda i: abs(total[i]))
    return [peak_line(name, abs(total[k]), times[k], "s")]


def half_sine_shock():
    table = [(0.0, 0.0), (0.0011, 0.309), (0.0022, 0.5878), (0.0033, 0.809), (0.0044, 0.9511), (0.0055, 1.0),
             (0.0066, 0.9511), (0.0077, 0.809), (0.0088, 0.5878), (0.0099, 0.309), (0.011, 0.0), (0.1, 0.0)]
    return base_time_event("1_(21Z+)", 3, 0.1, 2000, lambda t: 490.33 * table_value(table, t))


def versine_drop():
    speed, duration, start = 3.0, 0.005, 10 * 0.005

    def base(t):
        tau = t - start
        if tau < 0 or tau > duration:
            return 0.0
        return -speed / duration * (1 - math.cos(2 * math.pi * tau / duration))

    return base_time_event("1_(21Z+)", 3, 0.1, 2000, base)


EXAMPLES = {
    "frequency_tip_force": frequency_tip_force,
    "half_sine_shock": half_sine_shock,
    "random_base_psd": random_base_psd,
    "response_spectrum": response_spectrum,
    "versine_drop": versine_drop,
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, compute in EXAMPLES.items():
        text = "\n".join(compute()) + "\n"
        with open(os.path.join(here, name + ".peaks"), "w") as f:
            f.write(text)
        print(name)
        print(text, end="")
