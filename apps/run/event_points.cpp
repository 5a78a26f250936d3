// The event's points: takes the event and the natural frequencies; gives
// those of its active modes, its points, the lines among them, and tables'
// values there.
#include "event_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "active_modes.hpp"
#include "checks.hpp"

namespace vorsk::run {

// The natural frequencies of the active modes.
std::vector<double> active_frequencies(const Event& e, const ModelView& m) {
  std::vector<double> out;
  for (size_t k = 0; k < m.frequencies.size(); ++k) {
    const double hz = m.frequencies[k];
    if (mode_active(e, m.numbers[k], hz)) out.push_back(hz);
  }
  return out;
}

// The table's value at x, a point as the event means it: on the straight
// line between its two points about x, 0 outside them. The evaluation holds
// its points in single precision: a point outside the table that rounds to
// its first or last abscissa in single precision is that end, and takes its
// value.
double interpolate(const Function& f, double x) {
  const float held = static_cast<float>(x);
  if (x < f.x.front()) return held == static_cast<float>(f.x.front()) ? f.y.front() : 0.0;
  if (x > f.x.back()) return held == static_cast<float>(f.x.back()) ? f.y.back() : 0.0;
  const auto it = std::upper_bound(f.x.begin(), f.x.end(), x);
  if (it == f.x.end()) return f.y.back();
  const size_t i = static_cast<size_t>(it - f.x.begin());
  const double t = (x - f.x[i - 1]) / (f.x[i] - f.x[i - 1]);
  return f.y[i - 1] + t * (f.y[i] - f.y[i - 1]);
}

double damping_at(const Event& e, double hz) {
  if (e.damping_table.empty()) return e.damping_ratio;
  Function f;
  for (const auto& [x, y] : e.damping_table) {
    f.x.push_back(x);
    f.y.push_back(y);
  }
  if (hz <= f.x.front()) return f.y.front();
  if (hz >= f.x.back()) return f.y.back();
  return interpolate(f, hz);
}

// The natural frequencies the evaluation inserts as lines into a list of
// points from `first` to `last`: those of the active elastic modes within
// the range, in float as the mode records hold them.
std::vector<float> inserted_lines(const std::vector<double>& natural, double first, double last) {
  std::vector<float> out;
  for (double hz : natural) {
    const float f = static_cast<float>(hz);
    if (std::abs(f) >= 1e-3f && f >= static_cast<float>(first) && f <= static_cast<float>(last)) out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The step of the event's even points as the evaluation takes it: from
// its single-precision start and end, in single precision (a function
// written with another step drifts off the evaluation's points over many
// intervals).
float even_step(const Event& e) {
  return (static_cast<float>(e.end) - static_cast<float>(e.start)) / static_cast<float>(e.intervals);
}

// The event's points (evenly spaced, or the given list) as the functions
// hold them.
std::vector<float> event_points(const Event& e) {
  std::vector<float> points;
  const double start = static_cast<float>(e.start), step = even_step(e);
  for (int j = 0; j <= e.intervals; ++j)
    points.push_back(static_cast<float>(e.frequencies.empty() ? j * step + start : e.frequencies[static_cast<size_t>(j)]));
  return points;
}

std::vector<double> event_abscissas(const Event& e) {
  std::vector<double> points;
  for (int j = 0; j <= e.intervals; ++j) {
    const size_t k = static_cast<size_t>(j);
    points.push_back(!e.frequencies.empty() ? e.frequencies[k]
                     : j == e.intervals     ? e.end
                                            : e.start + j * (e.end - e.start) / e.intervals);
  }
  return points;
}

// The natural frequencies the evaluation would insert into `points`: within
// their range, and not within 0.001 Hz (or a 1e-5 part) of the point or line
// before them, as the evaluation drops such a line.
std::vector<float> function_lines(const std::vector<float>& points, const std::vector<double>& natural) {
  std::vector<float> out;
  if (points.empty()) return out;
  size_t j = 0;
  float last = points.front();
  for (float f : inserted_lines(natural, points.front(), points.back())) {
    while (j < points.size() && points[j] <= f) last = points[j++];
    const float d = f - last;
    if (d < 0.001f || d / f < 1e-5f) continue;
    out.push_back(f);
    last = f;
  }
  return out;
}

// A response spectrum is read at every used mode's natural frequency, and
// its abscissas are its own: it is written at those outside the event's
// points too, so that start and end take no mode out.
std::vector<float> spectrum_lines(const std::vector<float>& points, const std::vector<double>& natural) {
  std::vector<float> out;
  const double everywhere = std::numeric_limits<double>::infinity();
  for (float f : inserted_lines(natural, -everywhere, everywhere))
    if ((out.empty() || f != out.back()) && !std::binary_search(points.begin(), points.end(), f)) out.push_back(f);
  return out;
}

namespace {

// The extra points the evaluation puts between two points `left` and
// `right` of a list it refines: floor(999.99994 d) - 1 in d Hz (the product
// in single precision), at most `extra`; -1 where it takes the two as one
// (less than about 0.001 Hz apart).
int refined(float left, float right, int extra) {
  const float scaled = 999.99994f * (right - left);
  return scaled >= static_cast<float>(extra) + 1.0f ? extra : static_cast<int>(std::floor(scaled)) - 1;
}

// The nearest single-precision value above (below) x that the evaluation
// keeps apart from it.
float next_apart(float x) {
  const float up = std::numeric_limits<float>::infinity();
  float y = static_cast<float>(x + 0.001);
  while (refined(x, y, 0) < 0) y = std::nextafter(y, up);
  for (float z = std::nextafter(y, x); z > x && refined(x, z, 0) >= 0; z = std::nextafter(y, x)) y = z;
  return y;
}
float previous_apart(float x) {
  const float down = -std::numeric_limits<float>::infinity();
  float y = static_cast<float>(x - 0.001);
  while (refined(y, x, 0) < 0) y = std::nextafter(y, down);
  for (float z = std::nextafter(y, x); z < x && refined(z, x, 0) >= 0; z = std::nextafter(y, x)) y = z;
  return y;
}

}  // namespace

// The evaluation interpolates the extra points of an interval between its
// two written points: across a table's end, between a value within the
// table and the 0 outside it, it would give the points within the table
// nothing (a logarithmic line toward 0 is 0 inside the interval).
// Such an interval is split by one point or two, written with the table's
// values, so that the interval about the end is too short for extra points
// (under 0.002 Hz) and every other one lies on one side of it: one point
// where the end lies that near a written point, else mostly the end itself
// (in single precision, which holds the end's value) and the nearest point
// outside that the evaluation keeps apart from it. Each new point lies
// 0.001 Hz or more from its neighbours, as the evaluation takes points
// closer than that as one. Above some 32 kHz, where single precision steps
// 0.004 Hz, no interval is short enough and none is added.
std::vector<float> table_end_points(const std::vector<float>& points, const std::vector<double>& meant,
                                    const std::vector<float>& lines, const std::vector<const Function*>& tables,
                                    int extra) {
  std::vector<float> added;  // ascending
  if (extra < 1 || points.size() != meant.size()) return added;
  const float none = std::numeric_limits<float>::infinity();
  for (const Function* f : tables) {
    for (const bool last : {false, true}) {
      // Whether the table holds a point meant at x, as interpolate takes it.
      const double at = last ? f->x.back() : f->x.front();
      const float end = static_cast<float>(at);
      const auto inside = [&](double x) { return (last ? x <= at : x >= at) || static_cast<float>(x) == end; };
      // The interval of the written points (the event's, as meant, the
      // lines and the points added so far) with its lower point p on one
      // side of the end (within the table for a last end) and q on the other.
      const auto before = [&](auto x) { return inside(x) == last; };
      float p = -none, q = none;
      const auto cut = [&](const auto& xs, const std::vector<float>& held) {
        const size_t k = static_cast<size_t>(std::partition_point(xs.begin(), xs.end(), before) - xs.begin());
        if (k > 0) p = std::max(p, held[k - 1]);
        if (k < held.size()) q = std::min(q, held[k]);
      };
      cut(meant, points);
      cut(lines, lines);
      cut(added, added);
      if (p == -none || q == none || refined(p, q, extra) <= 0) continue;
      // Whether the points `s` between p and q do it.
      const auto splits = [&](std::vector<float> s) {
        std::sort(s.begin(), s.end());
        float left = p;
        bool left_inside = last;
        for (size_t k = 0; k <= s.size(); ++k) {
          const float right = k < s.size() ? s[k] : q;
          const bool right_inside = k < s.size() ? inside(right) : !last;
          const int n = refined(left, right, extra);
          if (n < 0 || (n > 0 && left_inside != right_inside)) return false;
          left = right;
          left_inside = right_inside;
        }
        return true;
      };
      // The points tried, alone and then in pairs: the end and the nearest
      // point outside it, those next to p and q, the middle of the two.
      const float pool[] = {end, last ? next_apart(end) : previous_apart(end),
                            next_apart(p), next_apart(next_apart(p)),
                            previous_apart(q), previous_apart(previous_apart(q)),
                            p + (q - p) / 2.0f};
      const size_t n = std::size(pool);
      std::vector<float> chosen;
      for (size_t a = 0; a < n && chosen.empty(); ++a)
        if (splits({pool[a]})) chosen = {pool[a]};
      for (size_t a = 0; a < n && chosen.empty(); ++a)
        for (size_t b = a + 1; b < n && chosen.empty(); ++b)
          if (splits({pool[a], pool[b]})) chosen = {pool[a], pool[b]};
      for (float x : chosen) added.insert(std::upper_bound(added.begin(), added.end(), x), x);
    }
  }
  return added;
}

}  // namespace vorsk::run
