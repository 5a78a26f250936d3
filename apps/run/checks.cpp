// The checks: takes the event and the modal file; gives nothing but
// refusals (InputError), each at the key that asks for what the host
// refuses, before any array is built; and the table of the combinations
// refused.
#include "checks.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <span>

#include "active_modes.hpp"
#include "event_arrays.hpp"
#include "event_points.hpp"
#include "messages.hpp"
#include "quillet/quillet.h"
#include "quillet/result_index.h"

namespace vorsk::run {

namespace {

// The element families of the checks, from the element's record: bars and
// beams (NASTRAN types 2, 34 and 69 of one dimension), rods (1, 3, 10),
// shells (of two dimensions), solids (the rest).
enum class Family { Bar, Rod, Shell, Solid };

Family family_of(const OP2_ele_info_s& info) {
  const bool beam = info.type == 2 || info.type == 34 || info.type == 69;
  if (beam && info.dimension != 2) return Family::Bar;
  if (info.type == 1 || info.type == 3 || info.type == 10) return Family::Rod;
  if (info.dimension == 2) return Family::Shell;
  return Family::Solid;
}

const char* family_name(Family f) {
  switch (f) {
    case Family::Bar: return "a bar or beam";
    case Family::Rod: return "a rod";
    case Family::Shell: return "a shell";
    default: return "a solid";
  }
}

// The stress components an element's stress fills, with the rule said: of
// peak and rms requests the positions of the stress entry (1 XX, 2 XY, 3 YY,
// 4 XZ, 5 YZ, 6 ZZ, 7 von Mises), of element functions the codes (1 XX, 2
// YY, 3 ZZ, 4 XY, 5 XZ, 6 YZ, 11-14 measures). A bar or beam fills its
// stress at the stress points (for positions 1 and 7 alike), a rod its
// axial and torsional stresses, a shell its plane stresses; a solid all.
struct StressPositions {
  std::vector<int> held;
  const char* rule;
};

StressPositions stress_positions(Family f, bool functions) {
  if (functions) switch (f) {
      case Family::Bar: return {{1, 11, 12, 13, 14}, "a bar or beam gives its stress at the stress point in component 1 (XX)"};
      case Family::Rod: return {{1, 4, 11, 12, 13, 14}, "a rod gives component 1 (XX, axial) or 4 (XY, torsion)"};
      case Family::Shell: return {{1, 2, 4, 11, 12, 13, 14}, "a shell gives component 1 (XX), 2 (YY) or 4 (XY)"};
      default: return {{1, 2, 3, 4, 5, 6, 11, 12, 13, 14}, ""};
    }
  switch (f) {
    case Family::Bar: return {{1, 7}, "a bar or beam gives its stress at the stress points, for component 1 or 7"};
    case Family::Rod: return {{1, 2, 7}, "a rod gives component 1 (axial), 2 (torsion) or 7 (von Mises)"};
    case Family::Shell: return {{1, 2, 3, 7}, "a shell gives component 1 (XX), 2 (XY), 3 (YY) or 7 (von Mises)"};
    default: return {{1, 2, 3, 4, 5, 6, 7}, ""};
  }
}

// A stress component that one of the request's elements does not fill
// would come out as records or a field of zeros: refused with the rule.
void check_stress_positions(const Event& e, const ModalFile& model, const Request& r) {
  const OP2_file_control_s* c = model.control[0];
  if (c == nullptr || c->element_records == nullptr) return;
  const bool functions = r.what == Request::What::ElementFunction;
  const std::set<int> ids(r.ids.begin(), r.ids.end());
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0)))) {
    if (!ids.count(info.id)) continue;
    const StressPositions p = stress_positions(family_of(info), functions);
    for (int component : r.components)
      if (std::find(p.held.begin(), p.held.end(), component) == p.held.end())
        bad(e, e.line(r.key + ".components"), r.key + ".components",
            "element " + std::to_string(info.id) + " has no stress component " + std::to_string(component) + ": " +
                p.rule + "; give the elements of another kind a request of their own, or component " +
                (functions ? "11" : "7") + " (the default)");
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

namespace {

// The combinations of the event file that the host refuses: an event kind,
// request kind, quantity and element family (empty: any) that the library
// does not evaluate, or evaluates into nothing. Every other combination the
// keys allow is evaluated. docs/event-file.md prints this table.
struct Refused {
  std::vector<Kind> events;
  std::vector<Request::What> requests;
  std::vector<std::string> quantities;
  std::vector<Family> families;
  const char* key;  // the request's key refused
  const char* why;
};

using What = Request::What;

const std::vector<Refused>& refused() {
  static const std::vector<Refused> table = {
      {{Kind::Random}, {What::Peak}, {}, {}, "kind",
       "a random event's results are spectral densities: their RMS values are kind = \"rms\" (strength takes "
       "peak_factor times the RMS)"},
      {{Kind::Random}, {What::Contour}, {}, {}, "kind",
       "a random event has no response at one frequency, only spectral densities: give node_function, "
       "element_function or rms"},
      {{Kind::ResponseSpectrum, Kind::Ddam}, {What::NodeFunction, What::ElementFunction, What::Contour}, {}, {}, "kind",
       "a response spectrum gives the combined peaks of the modes, no response over frequency or time: give peak "
       "or strength"},
      {{Kind::Frequency, Kind::Time, Kind::Drop, Kind::ResponseSpectrum, Kind::Ddam}, {What::Rms}, {}, {}, "kind",
       "rms requests need a random event: RMS values are those of its spectral densities; give peak for the largest "
       "values"},
      {{Kind::TransferFunction, Kind::Transmissibility}, {What::Contour, What::Peak, What::Rms, What::Strength}, {}, {},
       "kind",
       "a transfer function or transmissibility is the response per unit input over its sweep, no response to a "
       "load of its own: give node_function or element_function"},
      {{}, {}, {"force"}, {Family::Solid}, "elements", "a solid element has no element forces: give its stresses"},
      {{}, {What::Contour, What::Peak, What::Rms}, {"force"}, {Family::Shell}, "elements",
       "a shell's forces are its resultants, which element_function gives; contours, peaks and RMS values of "
       "forces are those of bars, beams and rods"},
      {{Kind::TransferFunction, Kind::Transmissibility}, {What::ElementFunction}, {"force"}, {Family::Bar, Family::Rod},
       "elements",
       "per unit input the library gives the forces of shells (their resultants), not those of bars, beams and rods"},
  };
  return table;
}

template <class T>
bool among(const std::vector<T>& list, const T& value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

// The families of the request's elements in the model, by element.
std::map<int, Family> families(const ModalFile& model, const Request& r) {
  std::map<int, Family> out;
  const OP2_file_control_s* c = model.control[0];
  if (c == nullptr || c->element_records == nullptr) return out;
  const std::set<int> ids(r.ids.begin(), r.ids.end());
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if (ids.count(info.id)) out.emplace(info.id, family_of(info));
  return out;
}

// A request whose combination the table refuses: at its key, with the
// element named where its family decides.
void check_combination(const Event& e, const ModalFile& model, const Request& r) {
  const bool elements = r.quantity == "stress" || r.quantity == "force";
  const std::map<int, Family> by_element = elements ? families(model, r) : std::map<int, Family>{};
  for (const Refused& c : refused()) {
    if (!among(c.events, e.kind) || !among(c.requests, r.what) || !among(c.quantities, r.quantity)) continue;
    const std::string key = r.key + "." + c.key;
    if (c.families.empty()) bad(e, e.line(key), key, c.why);
    for (int id : r.ids) {
      const auto f = by_element.find(id);
      if (f != by_element.end() && among(c.families, f->second))
        bad(e, e.line(key), key,
            "element " + std::to_string(id) + " is " + family_name(f->second) + ": " + c.why +
                "; give the others a request of their own");
    }
  }
}

const char* family_plural(Family f) {
  switch (f) {
    case Family::Bar: return "bars and beams";
    case Family::Rod: return "rods";
    case Family::Shell: return "shells";
    default: return "solids";
  }
}

const char* event_name(Kind k) {
  switch (k) {
    case Kind::Frequency: return "frequency";
    case Kind::Random: return "random";
    case Kind::Time: return "time";
    case Kind::ResponseSpectrum: return "response_spectrum";
    case Kind::Ddam: return "ddam";
    case Kind::Drop: return "drop";
    case Kind::TransferFunction: return "transfer_function";
    default: return "transmissibility";
  }
}

const char* request_name(What w) {
  switch (w) {
    case What::NodeFunction: return "node_function";
    case What::ElementFunction: return "element_function";
    case What::Contour: return "contour";
    case What::Peak: return "peak";
    case What::Rms: return "rms";
    default: return "strength";
  }
}

}  // namespace

std::string refused_combinations() {
  const auto cell = [](const auto& list, const auto& name, const char* any) {
    std::string text;
    for (const auto& v : list) text += (text.empty() ? "" : ", ") + std::string(name(v));
    return text.empty() ? std::string(any) : text;
  };
  std::string out =
      "| event kind | request kind | quantity | elements | refused at | why |\n|---|---|---|---|---|---|\n";
  for (const Refused& c : refused())
    out += "| " + cell(c.events, event_name, "any") + " | " + cell(c.requests, request_name, "any") + " | " +
           cell(c.quantities, [](const std::string& q) { return q; }, "any") + " | " +
           cell(c.families, family_plural, "any") + " | `request[n]." + c.key + "` | " + c.why + " |\n";
  return out;
}

void check_requests(const Event& e, const ModalFile& model) {
  const std::vector<int> model_elements = model.elements();
  const std::set<int> known(model_elements.begin(), model_elements.end());
  for (const Request& r : e.requests) {
    if (r.quantity != "stress" && r.quantity != "force") {
      check_combination(e, model, r);
      continue;
    }
    for (int id : r.ids)
      if (!known.count(id)) bad(e, r.line, r.key + ".elements", "element " + std::to_string(id) + " is not in the model");
    check_combination(e, model, r);
    if (r.quantity == "stress" && r.what != Request::What::Contour && r.what != Request::What::Strength)
      check_stress_positions(e, model, r);
    // A shell's forces are its resultants, of which component 3 (NZZ) is none.
    if (r.quantity == "force" && r.what == Request::What::ElementFunction &&
        std::find(r.components.begin(), r.components.end(), 3) != r.components.end())
      for (const auto& [id, family] : families(model, r))
        if (family == Family::Shell)
          bad(e, e.line(r.key + ".components"), r.key + ".components",
              "element " + std::to_string(id) + " has no force component 3: a shell gives its resultants in components "
              "1 (NXX), 2 (NYY), 4 (NXY), 5 (QXZ) and 6 (QYZ); give the elements of another kind a request of their "
              "own");
    // Element results need the element results of the modes (result codes:
    // 17 stresses, 27 forces).
    const bool stress = r.quantity == "stress";
    if (OP2_ask_modes_count(model.control[0], stress ? 17 : 27) == 0)
      bad(e, e.line(r.key + ".quantity"), r.key + ".quantity",
          "the modal file holds no element " + std::string(stress ? "stresses (table OES1X)" : "forces (table OEF1X)") +
              " of its modes: write them with the modes to evaluate " + r.quantity);
    // An element the stresses of the modes leave out (a composite shell,
    // whose stresses are those of its plies, in a table of their own) would
    // be dropped from the results, or fail the evaluation when it is alone.
    if (stress) {
      std::string missing;
      int count = 0;
      for (int id : r.ids) {
        int position = 0;
        if (OP2_ask_result_element_position(model.control[0], 17, id, &position) == QUILLET_E_NOT_FOUND) {
          missing += (missing.empty() ? "" : ", ") + std::to_string(id);
          ++count;
        }
      }
      if (count > 0)
        bad(e, e.line(r.key + ".elements"), r.key + ".elements",
            "the modal file holds no element stresses of element" + std::string(count > 1 ? "s " : " ") + missing +
                " (its stress table OES1X leaves " + (count > 1 ? "them" : "it") +
                " out: a composite shell has the stresses of its plies only, table OES1C, which are no element "
                "stresses); give the other elements a request of their own");
    }
  }
}

ModelView model_view(const ModalFile& model) {
  ModelView m;
  const std::vector<int> grid_list = model.grids();
  m.grids.insert(grid_list.begin(), grid_list.end());
  m.dofs = model.connection_dofs();
  m.frequencies = model.frequencies();
  m.masses = model.masses();
  m.numbers = model.numbers();
  return m;
}

namespace {

// With spectral lines the evaluation merges points closer than 0.001 Hz
// into one (the later): the event's points must lie further apart.
void check_point_spacing(const Event& e) {
  const std::vector<float> points = event_points(e);
  for (size_t j = 1; j < points.size(); ++j) {
    if ((points[j] - points[j - 1]) * 999.99994f >= 1.0f) continue;
    const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
    bad(e, e.line(key), key,
        "the points " + shown(points[j - 1]) + " and " + shown(points[j]) +
            " Hz are less than 0.001 Hz apart: with spectral lines the evaluation takes closer points as one; " +
            (e.frequencies.empty() ? "give fewer intervals, or spectral_lines = false" : "give frequencies further apart"));
  }
}

// [modes]: the chosen range must hold a mode of the model.
void check_mode_range(const Event& e, const ModelView& m) {
  const int modes = static_cast<int>(m.frequencies.size());
  if (active_frequencies(e, m).empty()) {
    // Name the key that empties the range.
    const int last = m.numbers.empty() ? 0 : *std::max_element(m.numbers.begin(), m.numbers.end());
    const auto [low, high] = std::minmax_element(m.frequencies.begin(), m.frequencies.end());
    const std::string key = e.first_mode > last                              ? "modes.first"
                            : e.last_mode != 0 && e.last_mode < e.first_mode ? "modes.last"
                            : e.max_frequency > 0.0                          ? "modes.max_frequency"
                                                                             : "modes.last";
    bad(e, e.line(key), key,
        "no mode of the model lies in the chosen range (the model has " + std::to_string(modes) + " modes" +
            (modes > 0 ? ", from " + shown(*low) + " to " + shown(*high) + " Hz" : "") + ")");
  }
}

// [[force]], [[base]], [[cross]] and [drop] against the model: their grids
// in it, a base motion's and a drop's component a connection degree of
// freedom of it, their function files there.
void check_excitations(const Event& e, const ModelView& m) {
  auto check = [&](const Excitation& x, bool motion) {
    if (!m.grids.count(x.grid)) bad(e, x.line, x.key + ".grid", "grid " + std::to_string(x.grid) + " is not in the model");
    if (motion && std::find(m.dofs.begin(), m.dofs.end(), 10 * x.grid + x.component) == m.dofs.end()) {
      bad(e, x.line, x.key + ".component",
          "grid " + std::to_string(x.grid) + " component " + std::to_string(x.component) +
              " is not a connection degree of freedom of the model: the modal file holds no connection modes for it, "
              "so a base motion there cannot be evaluated");
    }
    if (x.function && !x.function->file.empty() && !std::filesystem::is_regular_file(x.function->file))
      bad(e, x.function->line, x.key + ".file", "the function file " + x.function->file + " does not exist");
  };
  if (!unit_input(e)) {
    for (const Excitation& x : e.forces) check(x, false);
    for (const Excitation& x : e.motions) check(x, true);
    for (const Cross& c : e.crosses) {
      if (!c.function.file.empty() && !std::filesystem::is_regular_file(c.function.file))
        bad(e, c.function.line, c.key + ".file", "the function file " + c.function.file + " does not exist");
    }
  }
  if (e.kind == Kind::Drop) {
    const Drop& d = e.drop;
    if (!m.grids.count(d.grid)) bad(e, d.line, "drop.grid", "grid " + std::to_string(d.grid) + " is not in the model");
    if (std::find(m.dofs.begin(), m.dofs.end(), 10 * d.grid + d.component) == m.dofs.end())
      bad(e, d.line, "drop.component", "the model holds no connection mode for this grid and component");
  }
}

// The shape of mode `mode` (numbered from 1) at grid `grid`, component 1-6:
// 0 where the file holds none.
float shape_value(const ModalFile& model, const std::vector<int>& grids, int mode, int grid, int component) {
  const auto at = std::find(grids.begin(), grids.end(), grid);
  float values[6] = {};
  if (at == grids.end() || component < 1 || component > 6 ||
      OP2_read_nodal_results(model.control[0], static_cast<int>(at - grids.begin()), 0, mode, values) != 0)
    return 0.0f;
  return values[component - 1];
}

// A rigid-body mode (an active mode of natural frequency below 0.001 Hz, a
// free mass to the evaluation) under a load at a 0 Hz line: its acceleration
// there is the limit F/m, its displacement and velocity have no finite
// value. A request of a node displacement or velocity that the mode moves
// (its shape is not 0 at one of the request's grids and components) at that
// line is refused at the key that puts the line in the event, naming the
// modes; so is a random event's node acceleration, whose spectral densities
// the evaluation forms from the modes' displacements. A mode takes a load
// where its shape is not 0 at a force's grid and component, and under any
// base motion. Element results take the other modes' response there (a
// rigid-body mode carries no strain); other lines are not touched.
void check_rigid_body_lines(const Event& e, const ModalFile& model, const ModelView& m) {
  const bool frequency_lines = e.kind == Kind::Frequency || e.kind == Kind::Random ||
                               e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  if (!frequency_lines) return;
  const std::vector<float> points = event_points(e);
  if (points.empty() || !(points.front() <= 0.0f)) return;  // the points ascend
  const std::vector<int> grids = model.grids();
  const auto shape = [&](int mode, int grid, int component) {
    return shape_value(model, grids, mode, grid, component);
  };
  // The active rigid-body modes under a load.
  std::vector<std::pair<int, double>> loaded;
  for (size_t k = 0; k < m.frequencies.size(); ++k) {
    const int mode = static_cast<int>(k) + 1;
    const double hz = m.frequencies[k];
    if (!mode_active(e, mode, hz) || !(std::abs(hz) < 1e-3)) continue;
    // A transfer function's input is its first force alone.
    const size_t forces = unit_input(e) ? std::min<size_t>(e.forces.size(), 1) : e.forces.size();
    bool load = !e.motions.empty();
    for (size_t f = 0; f < forces && !load; ++f) load = shape(mode, e.forces[f].grid, e.forces[f].component) != 0.0f;
    if (load) loaded.emplace_back(mode, hz);
  }
  if (loaded.empty()) return;
  // A contour gives the line only where one of its points falls on it.
  const double step = e.frequencies.empty() ? (e.end - e.start) / e.intervals : 0.0;
  const auto at_zero_line = [&](const Request& r) {
    if (r.what != Request::What::Contour) return true;
    return std::any_of(r.at.begin(), r.at.end(), [&](double x) {
      return e.frequencies.empty() ? std::abs(x - points.front()) <= 0.01 * step : std::abs(x) <= 1e-3;
    });
  };
  const bool random = e.kind == Kind::Random;
  for (const Request& r : e.requests) {
    const bool singular = r.quantity == "displacement" || r.quantity == "velocity";
    if (!(singular || (random && r.quantity == "acceleration")) || !at_zero_line(r)) continue;
    // The modes that move the request's grids and components (a contour's: all six).
    const std::vector<int> components =
        r.what == Request::What::Contour ? std::vector<int>{1, 2, 3, 4, 5, 6} : r.components;
    std::vector<std::pair<int, double>> moving;
    for (const auto& mode : loaded) {
      bool moves = false;
      for (int grid : r.ids)
        for (int c : components) moves = moves || shape(mode.first, grid, c) != 0.0f;
      if (moves) moving.push_back(mode);
    }
    if (moving.empty()) continue;
    std::string modes = moving.size() > 1 ? "modes " : "mode ";
    for (size_t i = 0; i < moving.size() && i < 6; ++i)
      modes += (i == 0 ? "" : ", ") + std::to_string(moving[i].first) + " (" + shown(moving[i].second) + " Hz)";
    if (moving.size() > 6) modes += ", ...";
    const std::string what =
        singular ? "the " + r.quantity + " of the rigid-body " + modes +
                       " has no finite value (a free body under a load moves without bound; its acceleration there "
                       "is F/m)"
                 : "a random event gives no acceleration of the rigid-body " + modes +
                       " (it forms its spectral densities from the modes' displacements, which have no finite value "
                       "there)";
    const bool listed = !e.frequencies.empty();
    const std::string key = listed ? "event.frequencies" : "event.start";
    bad(e, e.line(key), key,
        "the event has a line at 0 Hz, where " + what + ": " + r.key + " asks for it; " +
            (listed ? "leave 0 out of the frequencies" : "start the lines above 0 Hz") +
            ", or leave the mode out with modes.first");
  }
}

// [[request]] against the model and the event: its grids in the model; of
// a transfer function or transmissibility, its input in the model and one
// component; of an element function, the components 1 to n; of a contour,
// its points among the event's.
void check_request(const Event& e, const ModelView& m, const Request& request) {
  const std::map<std::string, int> node_quantity = {{"displacement", 51}, {"velocity", 56}, {"acceleration", 57}};
  const bool nodes = node_quantity.count(request.quantity) > 0;
  for (int id : request.ids) {
    if (nodes && !m.grids.count(id))
      bad(e, request.line, request.key + ".grids", "grid " + std::to_string(id) + " is not in the model");
  }
  // The enforced-motion records carry node results only (their connection
  // modes' element results are not marked available), and random recovery
  // needs a value of every input at the point.
  if (!nodes && e.kind == Kind::Random && !e.motions.empty())
    bad(e, request.line, request.key + ".quantity",
        "a random base motion gives node results only (displacement, velocity, acceleration): the element results "
        "of the connection modes are not taken");
  if (unit_input(e)) {
    const bool motion_input = e.kind == Kind::Transmissibility;
    const std::vector<Excitation>& inputs = motion_input ? e.motions : e.forces;
    if (inputs.empty())
      bad(e, 0, motion_input ? "base" : "force",
          std::string("the input point is the first [[") + (motion_input ? "base" : "force") + "]]: give one");
    const Excitation& input = inputs.front();
    if (!m.grids.count(input.grid))
      bad(e, input.line, input.key + ".grid", "grid " + std::to_string(input.grid) + " is not in the model");
    if (motion_input && std::find(m.dofs.begin(), m.dofs.end(), 10 * input.grid + input.component) == m.dofs.end())
      bad(e, input.line, input.key + ".component",
          "grid " + std::to_string(input.grid) + " component " + std::to_string(input.component) +
              " is not a connection degree of freedom of the model: the modal file holds no connection modes for it, "
              "so a base motion there cannot be evaluated");
    // The output component field of these events takes one component (or a
    // count of passes): a code of several would be read as a million passes.
    if (request.components.size() != 1)
      bad(e, e.line(request.key + ".components"), request.key + ".components",
          "a transfer function or transmissibility takes one component per request: give one request per component");
  } else if (request.what == Request::What::ElementFunction) {
    const bool stress = request.quantity == "stress";
    std::vector<int> sorted = request.components;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() > 1) {
      for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i) + 1)
          bad(e, e.line(request.key + ".components"), request.key + ".components",
              "several components of an element request are evaluated as the passes of the components 1 to n: give "
              "[1, 2] to [1, 2, 3, 4, 5, 6], or one component" +
                  std::string(stress ? " (1-6 XX YY ZZ XY XZ YZ, 11 von Mises, 12 largest principal, 13 smallest "
                                       "principal, 14 largest shear)"
                                     : "") +
                  "; for another set give one request per component");
    }
  } else if (request.what == Request::What::Contour) {
    check_contour_points(e, m, request);
  }
}

}  // namespace

void check_event(const Event& e, const ModalFile& model) {
  check_requests(e, model);
  const ModelView m = model_view(model);
  if (completed_list(e)) check_point_spacing(e);
  check_mode_range(e, m);
  check_rigid_body_lines(e, model, m);
  check_excitations(e, m);
  for (const Request& r : e.requests) check_request(e, m, r);
}

}  // namespace vorsk::run
