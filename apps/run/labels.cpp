// The labels: takes the event, its requests and the modal file; gives what
// each record holds and the event's warnings.
#include "labels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "active_modes.hpp"
#include "checks.hpp"
#include "event_points.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "messages.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "spectrum_warnings.hpp"

namespace vorsk::run {

std::string describe(const Request& r) {
  std::string what = r.what == Request::What::NodeFunction      ? "node function"
                     : r.what == Request::What::ElementFunction ? "element function"
                     : r.what == Request::What::Contour         ? "contour"
                     : r.what == Request::What::Peak            ? "peaks"
                     : r.what == Request::What::Strength        ? "strength"
                                                                : "rms contour";
  return r.key + " (" + what + ", " + r.quantity + ")";
}

std::string fibre_words(int fibre) { return fibre == 1 ? "top fibre" : fibre == 3 ? "bottom fibre" : ""; }

namespace {

// The unit of a function record of a request in the model's unit system:
// a node's components 4-6 in radians, an element force's moment (`moment`)
// in the moment unit, a shell's resultant (`per_length`) per unit width.
std::string record_unit(const Event& e, const Request& r, int component, bool moment = false, bool per_length = false) {
  const std::map<std::string, std::array<const char*, 4>> systems = {
      {"m-kg-s", {"m", "N", "Pa", "N m"}},
      {"mm-t-s", {"mm", "N", "MPa", "N mm"}},
      {"in-lbf-s", {"in", "lbf", "psi", "lbf in"}},
      {"ft-slug-s", {"ft", "lbf", "lbf/ft^2", "lbf ft"}}};
  const auto& u = systems.count(e.units) ? systems.at(e.units) : systems.at("m-kg-s");
  std::string unit;
  const bool rotation = r.what != Request::What::ElementFunction && component >= 4;
  const std::string length = rotation ? "rad" : u[0];
  if (r.quantity == "displacement") unit = length;
  else if (r.quantity == "velocity") unit = length + "/s";
  else if (r.quantity == "acceleration") unit = length + "/s^2";
  else if (r.quantity == "stress") unit = u[2];
  else unit = std::string(moment ? u[3] : u[1]) + (per_length ? "/" + std::string(u[0]) : "");
  if (e.kind == Kind::Random)
    return (unit.find_first_of("/ ") == std::string::npos ? unit : "(" + unit + ")") + "^2/Hz";
  if (e.kind == Kind::TransferFunction) return unit + " per unit force";
  if (e.kind == Kind::Transmissibility) return unit + " per unit base " + e.base_quantity;
  return unit;
}

// A four-character label of a record header word, blanks dropped.
std::string header_label(int word) {
  char text[sizeof word];
  std::memcpy(text, &word, sizeof word);
  std::string s(text, strnlen(text, sizeof text));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The element type of an element of the modal file (0: not there).
int element_type(const ModalFile& model, int element) {
  const OP2_file_control_s* c = model.control[0];
  if (c == nullptr || c->element_records == nullptr) return 0;
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if (info.id == element) return info.type;
  return 0;
}

// Shells whose stress entries hold two fibres.
bool two_fibre_shell(const ModalFile& model, int element) {
  const int type = element_type(model, element);
  return type == 33 || type == 74 || type == 144 || type == 64 || type == 75 || type == 82 || type == 70;
}

// Rods (rod, tube, connected rod): axial and torsional stress, no stress points.
bool rod(const ModalFile& model, int element) {
  const int type = element_type(model, element);
  return type == 1 || type == 3 || type == 10;
}

}  // namespace

// What a function record of a request holds, for the CSV header and the
// plot: grid or element (and the element's grid), quantity, component,
// fibre or stress point, unit; the record's own header names the place. A
// bar's, beam's or rod's force record holds the force or moment that acts on
// the element at that grid (its grid's force on it, in the element's
// system), and says so; a shell's force record holds one of its resultants,
// a force or moment per unit width.
std::string record_label(const Event& e, const Request& r, const ModalFile& model, const MRN_adf_header_s& h) {
  const bool nodes = r.what != Request::What::ElementFunction;
  const int id = h.control[5], element = h.control[8];
  const std::string component = header_label(h.control[6]), layer = header_label(h.control[9]);
  if (nodes) {
    const char* const labels[] = {"X+", "Y+", "Z+", "RX+", "RY+", "RZ+"};
    const char* const directions[] = {"T1", "T2", "T3", "R1", "R2", "R3"};
    int c = r.components.front();
    for (int k = 0; k < 6; ++k)
      if (component == labels[k]) c = k + 1;
    return "grid " + std::to_string(id) + " " + r.quantity + " " + directions[c - 1] + " (" + record_unit(e, r, c) +
           ")";
  }
  std::string text = "element " + std::to_string(element) + (id > 0 ? " grid " + std::to_string(id) : "") + " " +
                     r.quantity + " ";
  // The component as the library labels it (stresses: XX YY ZZ XY XZ YZ;
  // end forces: AX SY SZ TX BY BZ, the last three moments).
  const int c = r.components.front();
  text += component.empty() ? "component " + std::to_string(c) : component;
  const char* const end_forces[] = {"AX", "SY", "SZ", "TX", "BY", "BZ"};
  const auto end_force = std::find(std::begin(end_forces), std::end(end_forces), component) - std::begin(end_forces);
  // Shell resultants: NXX ... QYZ forces, MXX ... MYZ moments per unit width.
  const char* const resultants[] = {"NXX", "NYY", "NZZ", "NXY", "QXZ", "QYZ", "MXX", "MYY", "MZZ", "MXY", "MXZ", "MYZ"};
  const auto resultant = std::find(std::begin(resultants), std::end(resultants), component) - std::begin(resultants);
  const bool on_element = r.quantity == "force" && end_force < 6, per_length = r.quantity == "force" && resultant < 12;
  const bool moment = (on_element && end_force >= 3) || (per_length && resultant >= 6);
  if (on_element) text += " on the element";
  if (layer == "TOP") text += " top fibre";
  else if (layer == "BOT") text += " bottom fibre";
  else if (layer == "MID") text += " mid-plane";
  else if (layer.size() == 3 && layer.compare(0, 2, "LO") == 0 && !rod(model, element))
    text += std::string(" point ") + layer[2];
  // A shell of two fibres without a chosen layer gives its top fibre's
  // stresses (the fibre at the larger distance).
  else if (r.quantity == "stress" && two_fibre_shell(model, element)) text += " top fibre";
  return text + " (" + record_unit(e, r, c, moment, per_length) + ")";
}

// Warnings of results a user cannot trust as they stand: active modes of
// negative eigenvalue or (near) zero frequency; for a random event, a mode
// in range whose half-power band holds too few lines for its peak and area;
// for a response spectrum, active modes outside a spectrum's abscissas.
std::vector<std::string> event_warnings(const Event& e, const ModalFile& model) {
  std::vector<std::string> out;
  // The active modes by their numbers in the file, whatever order it lists
  // them in, with their places there.
  std::vector<std::pair<int, double>> active;  // mode number, Hz
  std::vector<size_t> places;
  for (size_t k = 0; k < model.frequencies().size(); ++k) {
    const int mode = model.numbers()[k];
    const double hz = model.frequencies()[k];
    if (mode_active(e, mode, hz)) places.push_back(k);
  }
  std::sort(places.begin(), places.end(), [&](size_t a, size_t b) { return model.numbers()[a] < model.numbers()[b]; });
  for (size_t k : places) active.emplace_back(model.numbers()[k], model.frequencies()[k]);
  // The eigenvalues (the table gives a negative one a positive frequency).
  std::vector<double> eigenvalues;
  {
    float* rows = nullptr;
    int count = 0;
    if (OP2_read_LAMA_set(model.control[0], &rows, &count) == 0 && rows != nullptr &&
        count == static_cast<int>(model.frequencies().size()))
      for (int k = 0; k < count; ++k) eigenvalues.push_back(rows[7 * k + 2]);
    SM_free(rows);
  }
  std::vector<std::pair<int, double>> zero;
  bool negative = false;
  for (size_t i = 0; i < active.size(); ++i) {
    const auto& m = active[i];
    const bool below = !eigenvalues.empty() && eigenvalues[places[i]] < 0.0;
    negative = negative || below;
    if (below || !(m.second >= 1e-3)) zero.push_back(m);
  }
  if (!zero.empty()) {
    std::string modes = zero.size() > 1 ? "modes " : "mode ";
    for (size_t i = 0; i < zero.size() && i < 6; ++i) modes += (i == 0 ? "" : ", ") + std::to_string(zero[i].first);
    if (zero.size() > 6) modes += ", ...";
    const auto by_frequency = [](const auto& a, const auto& b) { return a.second < b.second; };
    const auto [low, high] = std::minmax_element(zero.begin(), zero.end(), by_frequency);
    out.push_back(std::to_string(zero.size()) + " active mode(s) (" + modes + "; " + shown(low->second) +
                  (zero.size() > 1 ? " to " + shown(high->second) : "") + " Hz) have " +
                  (negative ? "a negative eigenvalue or " : "") +
                  "a natural frequency near zero (below 0.001 Hz): rigid-body or mechanism modes of a model without "
                  "enough constraints, whose responses are not those of the supported structure; constrain the model, "
                  "or leave them out with modes.first");
  }
  if (e.kind == Kind::ResponseSpectrum) spectrum_warnings(e, active, out);
  if (e.kind != Kind::Random) return out;
  // The lines of the event: the even points (or the listed frequencies), the
  // natural frequencies added, every interval refined by extra_points.
  std::vector<double> lines = e.frequencies;
  if (lines.empty())
    for (int i = 0; i <= e.intervals; ++i) lines.push_back(e.start + (e.end - e.start) * i / std::max(e.intervals, 1));
  const double first = lines.front(), last = lines.back();
  if (e.spectral_lines || !e.frequencies.empty())
    for (const auto& m : active)
      if (m.second > first && m.second < last) lines.push_back(m.second);
  std::sort(lines.begin(), lines.end());
  // Lines in [f1, f2], the extra points of every interval counted, and the
  // widest gap between the event's own lines about it.
  const auto count = [&](double f1, double f2, double& gap) {
    const auto a = std::lower_bound(lines.begin(), lines.end(), f1);
    const auto b = std::upper_bound(lines.begin(), lines.end(), f2);
    int n = static_cast<int>(b - a);
    gap = 0.0;
    for (auto i = a == lines.begin() ? a + 1 : a; i != lines.end() && i <= b; ++i) {
      const double left = *(i - 1), right = *i;
      gap = std::max(gap, right - left);
      for (int k = 1; k <= e.extra_points; ++k) {
        const double x = left + (right - left) * k / (e.extra_points + 1);
        if (x >= f1 && x <= f2) ++n;
      }
    }
    return n;
  };
  constexpr int kWanted = 5;
  int worst_lines = kWanted, worst_mode = 0;
  double worst_hz = 0.0, worst_zeta = 0.0, worst_gap = 0.0;
  for (const auto& [mode, hz] : active) {
    const double zeta = damping_at(e, hz) + e.structural_damping / 2.0;
    if (!(hz > first && hz < last) || !(zeta > 0.0)) continue;
    double gap = 0.0;
    const int n = count(hz * (1.0 - zeta), hz * (1.0 + zeta), gap);
    if (n < worst_lines) {
      worst_lines = n;
      worst_mode = mode;
      worst_hz = hz;
      worst_zeta = zeta;
      worst_gap = gap;
    }
  }
  if (worst_mode != 0) {
    // Lines about gap / (extra + 1) apart: kWanted of them across the band.
    const double band = 2.0 * worst_zeta * worst_hz;
    const int extra = std::max(static_cast<int>(std::ceil(kWanted * worst_gap / band)) - 1, 1);
    out.push_back("mode " + std::to_string(worst_mode) + " at " + shown(worst_hz) + " Hz (damping " +
                  shown(worst_zeta) + ") has " + std::to_string(worst_lines) + " line(s) in its half-power band " +
                  shown(worst_hz * (1.0 - worst_zeta)) + " to " + shown(worst_hz * (1.0 + worst_zeta)) +
                  " Hz: too few to resolve its resonance, so the spectral densities' peaks and RMS near it depend on "
                  "where the lines fall; set event.extra_points = " + std::to_string(extra) +
                  " (points added in every interval) or give finer lines");
  }
  return out;
}
}  // namespace vorsk::run
