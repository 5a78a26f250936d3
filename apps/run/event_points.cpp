// The event's points: takes the event and the natural frequencies; gives
// its points, the lines among them, and tables' values there.
#include "event_points.hpp"

#include <algorithm>
#include <cmath>

namespace vorsk::run {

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

}  // namespace vorsk::run
