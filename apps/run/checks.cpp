#include "checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "quillet/quillet.h"

namespace vorsk::run {

[[noreturn]] void bad(const Event& e, int line, const std::string& key, const std::string& what) {
  throw InputError(e.file.string() + ":" + std::to_string(line) + ": key '" + key + "': " + what);
}

std::string shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The natural frequencies of the active modes.
std::vector<double> active_frequencies(const Event& e, const ModelView& m) {
  std::vector<double> out;
  for (size_t k = 0; k < m.frequencies.size(); ++k) {
    const int mode = static_cast<int>(k) + 1;
    const double hz = m.frequencies[k];
    if (mode >= e.first_mode && (e.last_mode == 0 || mode <= e.last_mode) && (e.max_frequency <= 0.0 || hz <= e.max_frequency))
      out.push_back(hz);
  }
  return out;
}

namespace {

// The positions of a peak or rms stress entry (1 XX, 2 XY, 3 YY, 4 XZ, 5 YZ,
// 6 ZZ, 7 von Mises) that an element's stress fills: a bar or beam fills its
// stress at the stress points for 1 and 7 alike, a rod its axial and
// torsional stresses, a shell its plane stresses; the others all seven.
struct StressPositions {
  std::vector<int> held;
  const char* rule;
};

StressPositions stress_positions(const OP2_ele_info_s& info) {
  const bool beam = info.type == 2 || info.type == 34 || info.type == 69;
  if (beam && info.dimension != 2)
    return {{1, 7}, "a bar or beam gives its stress at the stress points, for component 1 or 7"};
  if (info.type == 1 || info.type == 3 || info.type == 10)
    return {{1, 2, 7}, "a rod gives component 1 (axial), 2 (torsion) or 7 (von Mises)"};
  if (info.dimension == 2) return {{1, 2, 3, 7}, "a shell gives component 1 (XX), 2 (XY), 3 (YY) or 7 (von Mises)"};
  return {{1, 2, 3, 4, 5, 6, 7}, ""};
}

// A peak or rms stress component that one of the request's elements does
// not have would come out as a field of zeros: refused with the rule.
void check_stress_positions(const Event& e, const ModalFile& model, const Request& r) {
  const OP2_file_control_s* c = model.control[0];
  if (c == nullptr || c->element_records == nullptr) return;
  const std::set<int> ids(r.ids.begin(), r.ids.end());
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0)))) {
    if (!ids.count(info.id)) continue;
    const StressPositions p = stress_positions(info);
    for (int component : r.components)
      if (std::find(p.held.begin(), p.held.end(), component) == p.held.end())
        bad(e, e.line(r.key + ".components"), r.key + ".components",
            "element " + std::to_string(info.id) + " has no stress component " + std::to_string(component) + ": " +
                p.rule + "; give the elements of another kind a request of their own, or component 7 (the default)");
  }
}

// Whether the evaluation finds `x` at the listed point `point`, as its search
// of a listed abscissa does in single precision: within 0.001 or a relative
// 9.9999e-6 of the point.
bool on_listed_point(double point, double x) {
  const float p = static_cast<float>(point), d = std::fabs(p - static_cast<float>(x));
  const float w = std::fabs(static_cast<double>(p)) <= 1e-10 ? 1e-10f : p;
  return d <= 0.0009999999f || d / std::fabs(w) <= 9.9999e-6f;
}

}  // namespace

// A contour's points must be points of the event: within its range and on
// its list of frequencies or times (the library drops a point that is not),
// by the library's rule: on an even grid (times, or frequencies without
// spectral lines) within 1 % of a step, on a list (the even points or the
// given frequencies, with the natural frequencies) as on_listed_point.
void check_contour_points(const Event& e, const ModelView& m, const Request& r) {
  const std::string key = r.key + ".at";
  const bool time = e.kind == Kind::Time || e.kind == Kind::Drop;
  const bool even = time || !e.spectral_lines;
  const double h = (e.end - e.start) / e.intervals;
  // The points besides the even ones: the given list, the natural frequencies.
  std::vector<double> listed = e.frequencies;
  if (!even)
    for (double hz : active_frequencies(e, m))
      if (hz >= e.start && hz <= e.end) listed.push_back(hz);
  std::sort(listed.begin(), listed.end());
  for (double x : r.at) {
    const auto near = [&](double point) { return even ? std::abs(x - point) <= 0.01 * h : on_listed_point(point, x); };
    const bool inside = x >= e.start && x <= e.end;
    if (!inside && !near(e.start) && !near(e.end))
      bad(e, e.line(key), key,
          "the point " + shown(x) + " lies outside the event (" + shown(e.start) + " to " + shown(e.end) + ")");
    // Extra points around the natural frequencies are not known here: the range is checked only.
    if (!even && e.extra_points > 0) continue;
    double below = e.start, above = e.end;
    bool on = false;
    if (e.frequencies.empty()) {
      const double j = std::clamp(std::floor((x - e.start) / h), 0.0, static_cast<double>(e.intervals));
      below = static_cast<float>(e.start + j * h);
      above = static_cast<float>(e.start + std::min(j + 1.0, static_cast<double>(e.intervals)) * h);
      on = near(below) || near(above);
    }
    const auto it = std::lower_bound(listed.begin(), listed.end(), x);
    if (it != listed.end()) {
      on = on || near(*it);
      if (*it >= x && (e.frequencies.empty() ? *it < above : true)) above = *it;
    }
    if (it != listed.begin()) {
      on = on || near(*(it - 1));
      if (*(it - 1) <= x && (e.frequencies.empty() ? *(it - 1) > below : true)) below = *(it - 1);
    }
    if (!on)
      bad(e, e.line(key), key,
          "the point " + shown(x) + " is not a " + (time ? "time" : "frequency") + " of the event; the nearest are " +
              shown(below) + " and " + shown(above) + (even ? " (a point is taken within 1 % of a step of one)"
                                                           : " (a point is taken within 0.001 or a relative 1e-5 of one)"));
  }
}

void check_requests(const Event& e, const ModalFile& model) {
  const std::vector<int> model_elements = model.elements();
  const std::set<int> known(model_elements.begin(), model_elements.end());
  for (const Request& r : e.requests) {
    if (r.quantity != "stress" && r.quantity != "force") continue;
    for (int id : r.ids)
      if (!known.count(id)) bad(e, r.line, r.key + ".elements", "element " + std::to_string(id) + " is not in the model");
    if (r.quantity == "stress" && (r.what == Request::What::Peak || r.what == Request::What::Rms))
      check_stress_positions(e, model, r);
    // Element results need the element results of the modes (result codes:
    // 17 stresses, 27 forces).
    const bool stress = r.quantity == "stress";
    if (OP2_ask_modes_count(model.control[0], stress ? 17 : 27) == 0)
      bad(e, e.line(r.key + ".quantity"), r.key + ".quantity",
          "the modal file holds no element " + std::string(stress ? "stresses (table OES1X)" : "forces (table OEF1X)") +
              " of its modes: write them with the modes to evaluate " + r.quantity);
  }
}

}  // namespace vorsk::run
