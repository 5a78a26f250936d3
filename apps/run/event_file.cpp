#include "event_file.hpp"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

namespace vorsk::run {

// The keys of the event file. `target` names the event field each key sets
// (ints of the event definition by their header field, floats by number,
// record fields by table and number, option fields by number).
const std::vector<KeyDef> kKeys = {
    {"model", "file", "string", "-", "required", "modal OP2 file, set up with OP2_reader_sol (a relative name: beside the event file, else in the output folder)"},
    {"model", "units", "string", "-", "\"m-kg-s\"", "unit system of the OP2 results: m-kg-s, mm-t-s, in-lbf-s, ft-slug-s"},
    {"event", "kind", "string", "-", "required",
     "analysis kind (header field 2): frequency 3, random 4, time 2, response_spectrum 5, ddam 5 with field 56 = 101, "
     "drop 2 with a drop record, transfer_function 3 with evaluation type 91, transmissibility 3 with type 93 (both: "
     "response per unit input at the first force or base, over a sweep from start to end)"},
    {"event", "start", "number", "Hz or s", "0",
     "float 1: start of the event (transfer function, transmissibility: also float option 151, the sweep's first frequency)"},
    {"event", "end", "number", "Hz or s", "required (or frequencies)",
     "float 2: end of the event (transfer function, transmissibility: also float option 152, the sweep's last frequency)"},
    {"event", "frequencies", "array of numbers", "Hz", "none",
     "instead of start, end and intervals (frequency and random events): the frequencies of the event, increasing; "
     "header field 52 = 0 with every excitation function written at them and at the natural frequencies of the active "
     "modes between them (field 54 = that count - 1); at least 0.001 Hz apart"},
    {"event", "intervals", "integer", "-", "200 (drop: from drop.step)",
     "header field 54: intervals of every excitation function (1 to 1e7); transfer function, transmissibility: the sweep's steps "
     "are at most (end - start) / intervals (option 271)"},
    {"event", "spectral_lines", "boolean", "-", "true for frequency and random events, false for the others",
     "header field 52 = 0 (the natural frequencies are added to the frequency list; the excitation functions are "
     "written at them too) or 1 (even spacing); time and drop: always 1; transfer function, transmissibility: the "
     "sweep always has the natural frequencies as lines (false is refused)"},
    {"event", "extra_points", "integer", "-", "0",
     "header field 45: extra points in every interval of the lines (between the even points or listed frequencies and "
     "the natural frequencies among them; the load there interpolated between the written points), only with "
     "spectral lines or a frequency list; transfer function, transmissibility: at least this many points in each "
     "interval of the sweep (option 271)"},
    {"event", "base_quantity", "string", "-", "\"acceleration\"",
     "header field 56 for the base records: displacement 8, velocity 11, acceleration 12; transmissibility: option 279, "
     "the unit base motion's quantity (1, 2, 3)"},
    {"event", "random_method", "integer", "-", "0", "header field 11: 0 modal random response, 1 or 2 the second method"},
    {"event", "combination", "string", "-", "\"srss\"",
     "option field 230 of peak requests of response-spectrum events: abs 1 (absolute sum), srss 2 (square root of the "
     "sum of squares), cqc 4 (complete quadratic combination)"},
    {"event", "output_start", "number", "s", "start",
     "float 6: start of the output window (time and drop events): the event's start, no other value"},
    {"event", "output_length", "number", "s", "end - start",
     "float 7: length of the output window (time and drop events): at least end - start; longer: the free response "
     "after the event's end"},
    {"modes", "max_frequency", "number", "Hz", "all modes", "normal-mode records above it are inactive (int 1 = 0)"},
    {"modes", "first", "integer", "-", "1", "first active mode (by number)"},
    {"modes", "last", "integer", "-", "last mode", "last active mode (by number)"},
    {"damping", "ratio", "number", "-", "0.02",
     "real 5 of every normal-mode record: viscous damping ratio (0, or 1e-10 to 1e6; 1 and above: an over-damped mode)"},
    {"damping", "structural", "number", "-", "0",
     "real 6 of every normal-mode record: structural damping coefficient (0, or 1e-10 to 1e6)"},
    {"damping", "table", "array of [Hz, ratio]", "Hz, -", "none",
     "real 5 of each normal-mode record, interpolated at its frequency (replaces ratio); ratios as ratio"},
    {"force[]", "grid", "integer", "-", "required", "force record int 1: grid id"},
    {"force[]", "component", "integer", "-", "required", "force record int 2: 1-3 force, 4-6 moment"},
    {"force[]", "scale", "number", "model force unit", "1",
     "force record real 1: amplitude factor (random: the PSD is multiplied by scale^2); scale times the table's "
     "values (random: scale^2 times the table's or the file's values) within single precision"},
    {"force[]", "phase", "number", "deg", "0", "force record real 2: phase angle"},
    {"force[]", "table", "array of [x, y]", "Hz or s, -", "none (constant)",
     "the function: written to <name>.exc.afu, record in int 20, int 17 = 1 (random: a PSD, y >= 0)"},
    {"force[]", "file", "string", "-", "none", "a function file instead of table (relative to the event file)"},
    {"force[]", "record", "integer", "-", "1", "record of file: int 20"},
    {"base[]", "grid", "integer", "-", "required", "enforced-motion record int 1: a grid of the model's connection DOFs"},
    {"base[]", "component", "integer", "-", "required", "enforced-motion record int 2: 1-6"},
    {"base[]", "scale", "number", "model unit of base_quantity", "1",
     "enforced-motion record real 1: amplitude factor (random: the PSD is multiplied by scale^2); bounded as for force"},
    {"base[]", "phase", "number", "deg", "0", "enforced-motion record real 2"},
    {"base[]", "table", "array of [x, y]", "Hz or s, -", "none (constant)", "as for force"},
    {"base[]", "file", "string", "-", "none", "as for force"},
    {"base[]", "record", "integer", "-", "1", "as for force"},
    {"cross[]", "first", "integer", "-", "required",
     "cross record int 13: the first member, by its position among the [[force]] tables (the [[base]] tables when the "
     "event has no forces)"},
    {"cross[]", "second", "integer", "-", "required", "cross record int 14: the second member, counted as first"},
    {"cross[]", "form", "string", "-", "\"real_imaginary\"",
     "how table gives the cross-PSD: real_imaginary ([Hz, re, im]) or magnitude_phase ([Hz, magnitude, phase deg])"},
    {"cross[]", "table", "array of [x, y1, y2]", "Hz, force^2/Hz (or the base PSD unit), - or deg", "required (or file)",
     "the cross-PSD S12 of the two members: written to <name>.exc.afu as a complex record, int 16 = 3, int 17 = 1, "
     "record in int 20; the response takes conj(H1) S12 H2 + H1 conj(S12) conj(H2), times the members' scales"},
    {"cross[]", "file", "string", "-", "none", "a function file instead of table (relative to the event file); its "
     "record may be real, real/imaginary or magnitude/phase"},
    {"cross[]", "record", "integer", "-", "1", "record of file: int 20"},
    {"ddam", "ship", "string", "-", "\"surface\"",
     "DDAM event: enforced-motion record int 17, surface 1 or submarine 2 (the ship of the design values)"},
    {"ddam", "location", "string", "-", "\"hull\"",
     "DDAM event: record int 18, the mounting location: hull 1, deck 2, shell_plating 3"},
    {"ddam", "response", "string", "-", "\"elastic\"",
     "DDAM event: record int 19, elastic 1 or elastic_plastic 2 (its velocity factors; not for shell_plating)"},
    {"ddam", "direction", "integer", "-", "1",
     "DDAM event: record int 20, the direction 1-3 whose factors of the design values apply (see below)"},
    {"drop", "type", "string", "-", "\"pulse\"",
     "enforced-motion record int 17 (the base acceleration at grid, component): pulse 4 (the base moves at speed "
     "along the component for 10 x duration from the event's start, then a versine deceleration of duration stops "
     "it), impact 3 (the base falls height with the constant acceleration speed^2 / (2 height), reaching speed after "
     "2 height / speed, then the pulse stops it)"},
    {"drop", "speed", "number", "model length/s", "required", "real 3: speed at the start of the pulse (above 0); the "
     "pulse's peak deceleration is 2 speed / duration"},
    {"drop", "height", "number", "model length", "0",
     "real 4: fall height of an impact (at least 0; 0: no fall, the pulse starts at the event's start); pulse: not used"},
    {"drop", "duration", "number", "s", "required",
     "real 10: pulse duration (above 0); the pulse must end within the event (event.end at least start + 11 x duration "
     "for a pulse, start + 2 height / speed + duration for an impact)"},
    {"drop", "step", "number", "s", "duration / 20, shortened to divide the event",
     "real 9: time step of the event (at least 1e-10); event.intervals follows from it (end - start a whole number "
     "of steps, at most 1e7); with event.intervals given and no step: (end - start) / intervals"},
    {"drop", "grid", "integer", "-", "required", "int 1: the supported grid (a connection degree of freedom of the model)"},
    {"drop", "component", "integer", "-", "required", "int 2: direction of the drop, 1-6"},
    {"request[]", "kind", "string", "-", "required",
     "node_function (evaluation type 11), element_function (16), contour (1), peak (31: peaks over the event), "
     "rms (21: random events), strength (2: strength values of elements against allowable stresses); one evaluation "
     "per request"},
    {"request[]", "quantity", "string", "-", "required",
     "node: displacement (option 51), velocity (56), acceleration (57); element: stress (53), force (59); "
     "contour: displacement (31), stress (32), force (35), velocity (38), acceleration (39); "
     "peak: displacement (221), acceleration (222), stress (223), force (224); rms: the same from 241; strength: stress"},
    {"request[]", "grids", "array of integers", "-", "required for node results", "selected nodes (argument 21), each once"},
    {"request[]", "elements", "array of integers", "-", "required for element results", "selected elements (argument 23), each once"},
    {"request[]", "components", "array of integers", "-", "[3]; element_function stress [11]; peak and rms stress [7]",
     "node: option 67 (one component, or 1dddddd for several); element stress option 66 (1-6 XX YY ZZ XY XZ YZ, "
     "11 von Mises, 12 largest principal, 13 smallest principal, 14 largest shear), force option 65; several element "
     "components are passes 1 to n (code 100 + n); peak: options 231-233 (rms: 251-253) as eight digit flags, one "
     "field per component: nodes and forces 1-6, stress 1-7 (1 XX, 2 XY, 3 YY, 4 XZ, 5 YZ, 6 ZZ, 7 von Mises; bars "
     "and beams 1 or 7, rods 1, 2 or 7, shells 1, 2, 3 or 7); each once"},
    {"request[]", "point", "integer", "-", "1", "option 83: the stress point of bar stresses, 1-4 for C, D, E, F (an element function gives a "
     "record at each end of the bar)"},
    {"request[]", "fibre", "string", "-", "\"both\"",
     "stress of shell elements (element_function, peak, rms, strength): top (the fibre of the larger fibre distance, "
     "option 64 = 1; peak and rms: option 297 = 1), bottom (the other, option 64 = 3; option 297 = 2) or both (two "
     "evaluations; strength: the larger value of the two fibres)"},
    {"request[]", "at", "array of numbers", "Hz or s", "required for contour",
     "selected response points (argument 32, option 45; option 36 = 1), each once"},
    {"request[]", "yield", "number", "model stress unit", "none (check off)",
     "strength: yield allowable, float option 12; the yield check is on (option 11 = 1) when given"},
    {"request[]", "ultimate", "number", "model stress unit", "none (check off)",
     "strength: ultimate allowable, float option 13; the ultimate check is on (option 12 = 1) when given"},
    {"request[]", "percent", "number", "%", "100",
     "strength: the percentage of the allowable that is allowed (float option 11); value = stress * 100 / (percent * "
     "allowable)"},
    {"request[]", "measure", "string", "-", "\"von_mises\"",
     "strength: stress measure, option 26: von_mises 1, max_principal 2, min_principal 3 (frequency, random and response "
     "spectrum events: von_mises only)"},
    {"request[]", "location", "string", "-", "\"node\"",
     "strength: option 27: node 3 (a value per element node), element 2 (the element's largest value)"},
    {"request[]", "peak_factor", "number", "-", "3",
     "strength of random events: factor on the RMS stress, float option 14"},
    {"output", "name", "string", "-", "the event file's name",
     "base name of <name>.afu, <name>.op2, CSV and SVG files: a plain file name (no folder, not empty, . or ..)"},
};

int Event::line(const std::string& key) const {
  for (std::string k = key;;) {
    if (const auto it = lines.find(k); it != lines.end()) return it->second;
    const size_t dot = k.rfind('.');
    if (dot == std::string::npos) return 0;
    k.resize(dot);
  }
}

namespace {

// The longest output name: its files' names, and their temporary names in
// the output folder, stay within NAME_MAX.
constexpr size_t kLongestOutputName = NAME_MAX - 48;

std::string where(const Event& e, int line) {
  std::ostringstream s;
  s << e.file.string() << ":" << line << ": ";
  return s.str();
}

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

class Reader {
 public:
  explicit Reader(Event& e) : e_(e) {}

  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const {
    throw InputError(where(e_, line) + "key '" + key + "': " + what);
  }

  // A number the evaluation can hold: finite, within single precision, and
  // for frequencies and times at most kLargestAbscissa.
  double checked(double v, int line, const std::string& key, bool abscissa = false) const {
    if (!std::isfinite(v)) fail(line, key, "expected a finite number, not " + std::string(std::isnan(v) ? "nan" : "inf"));
    if (std::abs(v) > std::numeric_limits<float>::max())
      fail(line, key, "the value " + shown_number(v) + " is beyond single precision (at most 3.4e38 in magnitude)");
    if (abscissa && std::abs(v) > kLargestAbscissa)
      fail(line, key, "the value " + shown_number(v) + " is beyond the largest frequency or time the evaluation takes (" +
                          shown_number(kLargestAbscissa) + ")");
    return v;
  }

  static std::string shown_number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }

  // Every key of the table must be known for `table`; the lines of the keys
  // given are kept for later messages.
  void check_keys(const toml::table& t, const std::string& table, const std::string& shown) const {
    e_.lines[shown] = line_of_table(t);
    for (auto&& [k, v] : t) {
      const std::string name(k.str());
      e_.lines[shown + "." + name] = line_of(v);
      const bool known = std::any_of(kKeys.begin(), kKeys.end(),
                                     [&](const KeyDef& d) { return table == d.table && name == d.key; });
      if (!known) {
        std::string expected;
        for (const KeyDef& d : kKeys)
          if (table == d.table) expected += (expected.empty() ? "" : ", ") + std::string(d.key);
        fail(line_of(v), shown + "." + name, "unknown key; expected one of: " + expected);
      }
    }
  }

  double number(const toml::table& t, const std::string& shown, const char* key, double fallback, bool required = false,
                bool positive = false, bool abscissa = false) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) fail(line_of_table(t), shown + "." + key, "missing; a number is required");
      return fallback;
    }
    const auto v = n->value<double>();
    if (!n->is_number() || !v) fail(line_of(*n), shown + "." + key, "expected a number");
    checked(*v, line_of(*n), shown + "." + key, abscissa);
    if (positive && !(*v > 0.0)) fail(line_of(*n), shown + "." + key, "expected a number above 0");
    return *v;
  }

  int integer(const toml::table& t, const std::string& shown, const char* key, int fallback, bool required = false,
              int low = INT32_MIN, int high = INT32_MAX) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) fail(line_of_table(t), shown + "." + key, "missing; an integer is required");
      return fallback;
    }
    const auto v = n->value_exact<int64_t>();
    if (!v) fail(line_of(*n), shown + "." + key, "expected an integer");
    if (*v < low || *v > high)
      fail(line_of(*n), shown + "." + key, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(*v);
  }

  std::string text(const toml::table& t, const std::string& shown, const char* key, const std::string& fallback,
                   bool required = false, const std::vector<std::string>& choices = {}) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) fail(line_of_table(t), shown + "." + key, "missing; a string is required");
      return fallback;
    }
    const auto v = n->value_exact<std::string>();
    if (!v) fail(line_of(*n), shown + "." + key, "expected a string");
    if (!choices.empty() && std::find(choices.begin(), choices.end(), *v) == choices.end()) {
      std::string all;
      for (const auto& c : choices) all += (all.empty() ? "" : ", ") + c;
      fail(line_of(*n), shown + "." + key, "'" + *v + "' is not one of: " + all);
    }
    return *v;
  }

  bool boolean(const toml::table& t, const std::string& shown, const char* key, bool fallback) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) return fallback;
    const auto v = n->value_exact<bool>();
    if (!v) fail(line_of(*n), shown + "." + key, "expected true or false");
    return *v;
  }

  std::vector<int> integers(const toml::table& t, const std::string& shown, const char* key) const {
    std::vector<int> out;
    const toml::node* n = t.get(key);
    if (n == nullptr) return out;
    const toml::array* a = n->as_array();
    if (a == nullptr) fail(line_of(*n), shown + "." + key, "expected an array of integers");
    for (const toml::node& item : *a) {
      const auto v = item.value_exact<int64_t>();
      if (!v || *v < INT32_MIN || *v > INT32_MAX) fail(line_of(*n), shown + "." + key, "expected an array of integers");
      out.push_back(static_cast<int>(*v));
    }
    return out;
  }

  std::vector<double> numbers(const toml::table& t, const std::string& shown, const char* key,
                              bool abscissa = false) const {
    std::vector<double> out;
    const toml::node* n = t.get(key);
    if (n == nullptr) return out;
    const toml::array* a = n->as_array();
    if (a == nullptr) fail(line_of(*n), shown + "." + key, "expected an array of numbers");
    for (const toml::node& item : *a) {
      const auto v = item.value<double>();
      if (!item.is_number() || !v) fail(line_of(*n), shown + "." + key, "expected an array of numbers");
      out.push_back(checked(*v, line_of(*n), shown + "." + key, abscissa));
    }
    return out;
  }

  // Each value of a list once: a repeated one is refused at its key.
  template <class T>
  void once_each(const std::vector<T>& values, const std::string& key, const char* what) const {
    std::vector<T> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
      fail(e_.line(key), key, std::string(what) + " " + shown_number(static_cast<double>(*twice)) +
                                  " is given more than once; give each once");
  }

  // A table of [x, y] pairs with increasing x.
  Function points(const toml::node& n, const std::string& shown) const {
    Function f;
    f.line = line_of(n);
    const toml::array* a = n.as_array();
    if (a == nullptr || a->size() < 2) fail(line_of(n), shown, "expected an array of at least two [x, y] pairs");
    for (const toml::node& item : *a) {
      const toml::array* pair = item.as_array();
      std::optional<double> x, y;
      if (pair != nullptr && pair->size() == 2 && (*pair)[0].is_number() && (*pair)[1].is_number()) {
        x = (*pair)[0].value<double>();
        y = (*pair)[1].value<double>();
      }
      if (!x || !y) fail(line_of(item), shown, "expected [x, y] pairs of numbers");
      checked(*x, line_of(item), shown, true);
      checked(*y, line_of(item), shown);
      if (!f.x.empty() && !(*x > f.x.back())) fail(line_of(item), shown, "the abscissas must increase");
      f.x.push_back(*x);
      f.y.push_back(*y);
    }
    return f;
  }

  // A table of [x, y1, y2] triples with increasing x (a complex function).
  Function complex_points(const toml::node& n, const std::string& shown) const {
    Function f;
    f.line = line_of(n);
    const toml::array* a = n.as_array();
    if (a == nullptr || a->size() < 2) fail(line_of(n), shown, "expected an array of at least two [x, y1, y2] triples");
    for (const toml::node& item : *a) {
      const toml::array* triple = item.as_array();
      std::optional<double> x, y1, y2;
      if (triple != nullptr && triple->size() == 3 && (*triple)[0].is_number() && (*triple)[1].is_number() &&
          (*triple)[2].is_number()) {
        x = (*triple)[0].value<double>();
        y1 = (*triple)[1].value<double>();
        y2 = (*triple)[2].value<double>();
      }
      if (!x || !y1 || !y2) fail(line_of(item), shown, "expected [x, y1, y2] triples of numbers");
      checked(*x, line_of(item), shown, true);
      checked(*y1, line_of(item), shown);
      checked(*y2, line_of(item), shown);
      if (!f.x.empty() && !(*x > f.x.back())) fail(line_of(item), shown, "the abscissas must increase");
      f.x.push_back(*x);
      f.y.push_back(*y1);
      f.y2.push_back(*y2);
    }
    return f;
  }

  Cross cross(const toml::table& t, const std::string& shown) const {
    Cross c;
    c.key = shown;
    c.line = line_of_table(t);
    c.first = integer(t, shown, "first", 0, true, 1);
    c.second = integer(t, shown, "second", 0, true, 1);
    c.magnitude_phase = text(t, shown, "form", "real_imaginary", false, {"real_imaginary", "magnitude_phase"}) ==
                        "magnitude_phase";
    const toml::node* table = t.get("table");
    const toml::node* file = t.get("file");
    if (table != nullptr && file != nullptr) fail(line_of(*file), shown + ".file", "give either table or file, not both");
    if (table == nullptr && file == nullptr) fail(c.line, shown + ".table", "missing; give table or file");
    if (file != nullptr && t.get("form") != nullptr)
      fail(line_of(*t.get("form")), shown + ".form", "only with table (a file's record states its own form)");
    if (table != nullptr) {
      if (t.get("record") != nullptr) fail(line_of(*t.get("record")), shown + ".record", "only with file");
      c.function = complex_points(*table, shown + ".table");
      if (c.magnitude_phase)
        for (double m : c.function.y)
          if (m < 0.0) fail(c.function.line, shown + ".table", "a magnitude cannot be negative");
    } else {
      path_length(text(t, shown, "file", ""), line_of(*file), shown + ".file");
      c.function.file = (e_.file.parent_path() / text(t, shown, "file", "")).string();
      c.function.record = integer(t, shown, "record", 1, false, 1);
      c.function.line = line_of(*file);
    }
    return c;
  }

  Excitation excitation(const toml::table& t, const std::string& shown) const {
    Excitation x;
    x.key = shown;
    x.line = line_of_table(t);
    x.grid = integer(t, shown, "grid", 0, true, 1);
    x.component = integer(t, shown, "component", 0, true, 1, 6);
    x.scale = number(t, shown, "scale", 1.0);
    // A random event's PSD is multiplied by the square of the scale.
    if (e_.kind == Kind::Random && std::abs(x.scale) > std::sqrt(std::numeric_limits<float>::max()))
      fail(line_of(*t.get("scale")), shown + ".scale",
           "the square of the scale (the factor on the PSD) is beyond single precision (at most 1.8e19 in magnitude)");
    x.phase = number(t, shown, "phase", 0.0);
    const toml::node* table = t.get("table");
    const toml::node* file = t.get("file");
    if (table != nullptr && file != nullptr) fail(line_of(*file), shown + ".file", "give either table or file, not both");
    if (table != nullptr) x.function = points(*table, shown + ".table");
    if (file != nullptr) {
      Function f;
      f.file = text(t, shown, "file", "");
      f.record = integer(t, shown, "record", 1, false, 1);
      f.line = line_of(*file);
      path_length(f.file, f.line, shown + ".file");
      const std::filesystem::path p = e_.file.parent_path() / f.file;
      f.file = p.string();
      x.function = f;
    } else if (t.get("record") != nullptr) {
      fail(line_of(*t.get("record")), shown + ".record", "only with file");
    }
    return x;
  }

  // A file name the system can open: no part longer than NAME_MAX, the whole
  // (beside the event file) within PATH_MAX.
  void path_length(const std::string& given, int line, const std::string& key) const {
    const std::filesystem::path whole = e_.file.parent_path() / given;
    for (const auto& part : whole)
      if (part.native().size() > static_cast<size_t>(NAME_MAX))
        fail(line, key, "a part of the path is " + std::to_string(part.native().size()) + " characters long (at most " +
                            std::to_string(NAME_MAX) + ")");
    if (whole.native().size() >= static_cast<size_t>(PATH_MAX))
      fail(line, key, "the path is " + std::to_string(whole.native().size()) + " characters long (at most " +
                          std::to_string(PATH_MAX - 1) + ")");
  }

  // The base name of the files written: a plain file name in the output
  // folder, short enough for the longest name made from it.
  void output_name(const std::string& name) const {
    const int line = e_.line("output.name");
    if (name.empty() || name == "." || name == "..")
      fail(line, "output.name", "expected a file name (not empty, '.' or '..')");
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
      fail(line, "output.name", "expected a file name without a folder ('/'): the files go into the output folder");
    // The excitation functions of name N are N.exc.afu, the function output
    // of the name N.exc: one file, and one name's leftovers the other's.
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exc") == 0) {
      const std::string why = "the name ends in '.exc': its files would be those of the name without it (" +
                              name.substr(0, name.size() - 4) +
                              ".exc.afu holds that name's excitation functions); give another name";
      if (line == 0) throw InputError(e_.file.string() + ": key 'output.name' (not given: the event file's name): " + why);
      fail(line, "output.name", why);
    }
    if (name.size() > kLongestOutputName)
      fail(line, "output.name", "the name is " + std::to_string(name.size()) + " characters long (at most " +
                                    std::to_string(kLongestOutputName) + ")");
  }

  static int line_of_table(const toml::table& t) {
    const int line = static_cast<int>(t.source().begin.line);
    if (line > 0) return line;
    for (auto&& [k, v] : t) return line_of(v);
    return 0;
  }

  const toml::table* table(const toml::table& root, const char* name) const {
    const toml::node* n = root.get(name);
    if (n == nullptr) return nullptr;
    if (!n->is_table()) fail(line_of(*n), name, "expected a table [" + std::string(name) + "]");
    return n->as_table();
  }

  std::vector<const toml::table*> tables(const toml::table& root, const char* name) const {
    std::vector<const toml::table*> out;
    const toml::node* n = root.get(name);
    if (n == nullptr) return out;
    if (!n->is_array_of_tables())
      fail(line_of(*n), name, "expected tables [[" + std::string(name) + "]]");
    for (const toml::node& item : *n->as_array()) out.push_back(item.as_table());
    return out;
  }

 private:
  Event& e_;
};

// The time step of a drop event and where its pulse lies, as the evaluation
// times them in single precision: the step must cut the event into its
// intervals (within 1 % of a step), and the pulse (after 10 durations at the
// speed, or after the fall of an impact) must end within the event.
void drop_timing(const Reader& r, Event& e, bool intervals_given, bool step_given) {
  Drop& d = e.drop;
  const double span = e.end - e.start;
  const std::string step_key = step_given ? "drop.step" : intervals_given ? "event.intervals" : "drop.duration";
  constexpr double kMostSteps = 10000000.0;
  if (!intervals_given) {
    // The event's intervals follow the step; without a step, the largest step
    // of at most duration / 20 that divides the event.
    const double n = step_given ? std::round(span / d.step) : std::ceil(span / (d.duration / 20.0) * (1.0 - 1e-9));
    if (!(n <= kMostSteps))
      r.fail(e.line(step_key), step_key,
             "the event (end - start = " + Reader::shown_number(span) + " s) would take " + Reader::shown_number(n) +
                 " steps of " + Reader::shown_number(step_given ? d.step : d.duration / 20.0) + " s (at most 1e7)");
    e.intervals = static_cast<int>(std::max(n, 1.0));
    if (!step_given) {
      // A few more steps when single precision does not hold this count to 1 % of a step.
      const auto holds = [&](int count) {
        const float h = static_cast<float>(span / count);
        return std::fabs(h * static_cast<float>(count) - (static_cast<float>(e.end) - static_cast<float>(e.start))) <=
               0.01f * h;
      };
      for (int more = 0; more < 100 && !holds(e.intervals) && e.intervals < kMostSteps; ++more) ++e.intervals;
      d.step = span / e.intervals;
    }
  } else if (!step_given) {
    d.step = span / e.intervals;
  }
  const float step = static_cast<float>(d.step), t0 = static_cast<float>(e.start), t1 = static_cast<float>(e.end);
  if (!(step >= 1e-10f))
    r.fail(e.line(step_key), step_key, "the pulse's time step " + Reader::shown_number(d.step) + " s is below 1e-10 s");
  if (!(std::fabs(step * static_cast<float>(e.intervals) - (t1 - t0)) <= 0.01f * step))
    r.fail(e.line(step_key), step_key,
           "the step " + Reader::shown_number(d.step) + " s times " +
               (intervals_given ? "event.intervals (" + std::to_string(e.intervals) + ")"
                                : std::to_string(e.intervals) + " intervals") +
               " is not the event's length (end - start = " + Reader::shown_number(span) +
               " s): it must be a whole number of steps, within 1 % of a step in single precision as the evaluation "
               "holds them; give a step that divides the event (fewer steps), or leave out event.intervals or drop.step");
  // The time before the pulse.
  const bool impact = d.type == 3;
  const double before = impact ? (d.height > 0.0 ? 2.0 * d.height / d.speed : 0.0) : 10.0 * d.duration;
  const std::string key = impact ? "drop.height" : "event.end";
  const std::string why = impact ? "after the fall from drop.height = " + Reader::shown_number(d.height) +
                                       " (2 height / speed = " + Reader::shown_number(before) + " s)"
                                 : "after 10 x drop.duration = " + Reader::shown_number(before) + " s at the speed";
  const auto refuse = [&](double from, double to) {
    r.fail(e.line(key), key,
           "the pulse of drop.duration = " + Reader::shown_number(d.duration) + " s runs from " +
               Reader::shown_number(e.start + from) + " s to " + Reader::shown_number(e.start + to) + " s (" + why +
               "), after the event's end at " + Reader::shown_number(e.end) + " s: give an event.end of at least " +
               Reader::shown_number(e.start + to) + " s" + (impact ? " or a lower height" : " or a shorter duration"));
  };
  if (!(before + d.duration <= span + d.step)) refuse(before, before + d.duration);
  const float v = static_cast<float>(d.speed), h = static_cast<float>(d.height), T = static_cast<float>(d.duration);
  float fall = impact ? (h < 1e-10f || v <= 1e-10f ? 0.0f : 2.0f * h / v) : 10.0f * T;
  float remainder = std::fmod(fall, step);
  if ((step - remainder) / step < 0.001f) remainder = 0.0f;
  const double last = std::floor(static_cast<double>(fall - remainder + T) / step + 0.5);
  if (last > e.intervals) refuse(fall - remainder, fall - remainder + T);
}

Kind kind_of(const std::string& name) {
  static const std::map<std::string, Kind> kinds = {
      {"frequency", Kind::Frequency}, {"random", Kind::Random}, {"time", Kind::Time},
      {"response_spectrum", Kind::ResponseSpectrum}, {"ddam", Kind::Ddam}, {"drop", Kind::Drop},
      {"transfer_function", Kind::TransferFunction}, {"transmissibility", Kind::Transmissibility}};
  return kinds.at(name);
}

// The deepest table a key or header of an event file may name, counting its
// dotted parts and the arrays and inline tables about it: the parser builds
// (and frees) such tables recursively, and a key of tens of thousands of
// parts would overflow the stack.
constexpr int kDeepestKey = 256;

// Refuses, on the raw text, a key or table header that goes deeper than
// kDeepestKey (strings and comments skipped; the parser reports anything
// else that is wrong).
void check_key_depth(const Event& e, std::string_view text) {
  int line = 1;
  const auto refuse = [&](int depth) {
    throw InputError(where(e, line) + "keys, table headers, arrays and inline tables nested " + std::to_string(depth) +
                     " deep (each part of a dotted key counts; at most " + std::to_string(kDeepestKey) + ")");
  };
  size_t i = 0;
  // Skips the string that starts at i (basic or literal, one line or many).
  const auto skip_string = [&] {
    const char quote = text[i];
    const bool many = text.substr(i, 3) == std::string(3, quote);
    i += many ? 3 : 1;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        if (!many) return;
        ++line;
      }
      if (c == '\\' && quote == '"') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      if (c == quote && (!many || text.substr(i, 3) == std::string(3, quote))) {
        i += many ? 3 : 1;
        while (many && i < text.size() && text[i] == quote) ++i;  // quotes just inside the closing ones
        return;
      }
      ++i;
    }
  };
  std::vector<int> open{0};  // the depth of the current table, then of each open array or inline table
  int dots = 0;              // dots since the last delimiter: a key's parts less one
  int value = 1;             // the depth of a value at this point
  bool line_start = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      skip_string();
      line_start = false;
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        ++line;
        line_start = true;
        dots = 0;
        continue;
      case ' ':
      case '\t':
      case '\r':
        continue;
      case '#':
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      case '.':
        ++dots;
        break;
      case '=':
        value = open.back() + dots + 1;
        if (value > kDeepestKey) refuse(value);
        dots = 0;
        break;
      case '[':
      case '{':
        if (c == '[' && line_start && open.size() == 1) {
          // A table header: as deep as its key has parts.
          int parts = 1;
          while (i < text.size() && text[i] != '\n' && text[i] != ']') {
            if (text[i] == '"' || text[i] == '\'') {
              skip_string();
              continue;
            }
            if (text[i] == '.') ++parts;
            ++i;
          }
          if (parts > kDeepestKey) refuse(parts);
          open[0] = parts;
          break;
        }
        if (value > kDeepestKey) refuse(value);
        open.push_back(value);
        value += 1;
        dots = 0;
        break;
      case ']':
      case '}':
        if (open.size() > 1) open.pop_back();
        value = open.back() + 1;
        dots = 0;
        break;
      case ',':
        value = open.back() + 1;
        dots = 0;
        break;
      default:
        break;
    }
    line_start = false;
  }
}


// The event file parsed: refused when it is no file, is missing or cannot be
// read, nests its keys too deep or is no TOML.
toml::table parse_event_file(const std::filesystem::path& path, const Event& e) {
  std::error_code status;
  if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status))
    throw InputError(path.string() + ": the event file is not a file (a folder?); give the TOML file of the event");
  toml::table root;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      root = toml::parse_file(path.string());  // says why it cannot be read
    } else {
      std::ostringstream raw;
      raw << in.rdbuf();
      // The parser skips one UTF-8 byte-order mark, itself: it is given the
      // whole text, and the depth check sees what follows that one mark,
      // exactly the text the parser parses (a second mark is its error).
      const std::string_view text = raw.view();
      check_key_depth(e, text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
      root = toml::parse(text, path.string());
    }
  } catch (const toml::parse_error& error) {
    if (!std::filesystem::exists(path)) throw InputError(path.string() + ": the event file does not exist");
    throw InputError(where(e, static_cast<int>(error.source().begin.line)) + std::string(error.description()));
  }
  return root;
}

// The top level holds the tables of an event file only.
void check_tables(const Reader& r, const toml::table& root) {
  const std::set<std::string> sections = {"model", "event", "modes", "damping", "force", "base", "cross", "drop", "ddam", "request", "output"};
  for (auto&& [k, v] : root) {
    if (!sections.count(std::string(k.str())))
      r.fail(line_of(v), std::string(k.str()),
             "unknown key; expected one of: model, event, modes, damping, force, base, cross, drop, request, output");
  }
}

// [model]: the modal file and its units.
void read_model(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  const toml::table* model = r.table(root, "model");
  if (model == nullptr) throw InputError(path.string() + ": missing table [model] with its key 'file'");
  r.check_keys(*model, "model", "model");
  e.model_given = r.text(*model, "model", "file", "", true);
  r.path_length(e.model_given, e.lines["model.file"], "model.file");
  e.model = path.parent_path() / e.model_given;
  e.model_line = line_of(*model->get("file"));
  e.units = r.text(*model, "model", "units", "m-kg-s", false, {"m-kg-s", "mm-t-s", "in-lbf-s", "ft-slug-s"});
}

// [event]: the kind, the range (or list of frequencies), the spacing and
// what the kind reads; gives the table, whose intervals a drop's timing reads.
const toml::table& read_event(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  const toml::table* event = r.table(root, "event");
  if (event == nullptr) throw InputError(path.string() + ": missing table [event] with its keys 'kind' and 'end'");
  r.check_keys(*event, "event", "event");
  e.kind_name = r.text(*event, "event", "kind", "", true,
                       {"frequency", "random", "time", "response_spectrum", "ddam", "drop", "transfer_function",
                        "transmissibility"});
  e.kind = kind_of(e.kind_name);
  if (const toml::node* list = event->get("frequencies")) {
    // A given list instead of start, end and intervals.
    for (const char* other : {"start", "end", "intervals"})
      if (event->get(other) != nullptr)
        r.fail(line_of(*event->get(other)), std::string("event.") + other, "give either frequencies or start, end and intervals");
    if (e.kind != Kind::Frequency && e.kind != Kind::Random)
      r.fail(line_of(*list), "event.frequencies", "a list of frequencies is for frequency and random events");
    e.frequencies = r.numbers(*event, "event", "frequencies", true);
    if (e.frequencies.size() < 2) r.fail(line_of(*list), "event.frequencies", "expected at least two frequencies");
    for (size_t i = 0; i < e.frequencies.size(); ++i) {
      if (e.frequencies[i] < 0.0) r.fail(line_of(*list), "event.frequencies", "expected frequencies of at least 0");
      if (i > 0 && !(e.frequencies[i] > e.frequencies[i - 1]))
        r.fail(line_of(*list), "event.frequencies", "the frequencies must increase");
    }
    if (event->get("spectral_lines") != nullptr && !r.boolean(*event, "event", "spectral_lines", true))
      r.fail(line_of(*event->get("spectral_lines")), "event.spectral_lines",
             "a list of frequencies is completed by the natural frequencies: spectral_lines = false is even spacing");
    e.start = e.frequencies.front();
    e.end = e.frequencies.back();
    e.intervals = static_cast<int>(e.frequencies.size()) - 1;
  } else {
    e.start = r.number(*event, "event", "start", 0.0, false, false, true);
    if (e.start < 0.0) r.fail(line_of(*event->get("start")), "event.start", "expected a number of at least 0");
    e.end = r.number(*event, "event", "end", 0.0, true, false, true);
    if (!(e.end > e.start)) r.fail(line_of(*event->get("end")), "event.end", "expected a number above event.start");
    e.intervals = r.integer(*event, "event", "intervals", 200, false, 1, 10000000);
  }
  e.spectral_lines = r.boolean(*event, "event", "spectral_lines", e.kind == Kind::Frequency || e.kind == Kind::Random);
  if ((e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility) && event->get("spectral_lines") != nullptr &&
      !e.spectral_lines)
    r.fail(line_of(*event->get("spectral_lines")), "event.spectral_lines",
           "a transfer function or transmissibility always has the natural frequencies as lines");
  e.extra_points = r.integer(*event, "event", "extra_points", 0, false, 0, 1000);
  e.base_quantity = r.text(*event, "event", "base_quantity", "acceleration", false, {"displacement", "velocity", "acceleration"});
  e.random_method = r.integer(*event, "event", "random_method", 0, false, 0, 2);
  const std::string combination = r.text(*event, "event", "combination", "srss", false, {"abs", "srss", "cqc"});
  e.combination = combination == "abs" ? 1 : combination == "cqc" ? 4 : 2;
  e.output_start = r.number(*event, "event", "output_start", e.start, false, false, true);
  e.output_length = r.number(*event, "event", "output_length", e.end - e.start, false, true, true);
  // The output of a time event runs from its start for output_length: as
  // long as the event, or longer (the free response after the load ends).
  const double step = (e.end - e.start) / e.intervals;
  for (const char* key : {"output_start", "output_length"}) {
    const toml::node* n = event->get(key);
    if (n == nullptr) continue;
    const std::string shown = std::string("event.") + key;
    if (e.kind != Kind::Time && e.kind != Kind::Drop) r.fail(line_of(*n), shown, "only for time and drop events");
    const bool start_key = std::string(key) == "output_start";
    if (start_key && e.output_start != e.start)
      r.fail(line_of(*n), shown,
             "the output starts at the event's start (" + Reader::shown_number(e.start) +
                 " s): output_start may only repeat it");
    if (!start_key && e.output_length < e.end - e.start - 0.01 * step)
      r.fail(line_of(*n), shown,
             "the output runs at least to the event's end: output_length of at least end - start (" +
                 Reader::shown_number(e.end - e.start) + " s); a longer one adds the free response after the load ends");
    if (!start_key && e.output_length / step > 10000000.0)
      r.fail(line_of(*n), shown, "at most 10000000 steps of the event (" + Reader::shown_number(step) + " s)");
  }
  return *event;
}

// [modes]: the range of active modes.
void read_modes(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* modes = r.table(root, "modes")) {
    r.check_keys(*modes, "modes", "modes");
    e.max_frequency = r.number(*modes, "modes", "max_frequency", 0.0, false, true, true);
    e.first_mode = r.integer(*modes, "modes", "first", 1, false, 1);
    e.last_mode = r.integer(*modes, "modes", "last", 0, false, 1);
  }
}

// [damping]: the viscous ratio (or its table over frequency) and the
// structural coefficient, within the bounds of damping.
void read_damping(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* damping = r.table(root, "damping")) {
    r.check_keys(*damping, "damping", "damping");
    e.damping_ratio = r.number(*damping, "damping", "ratio", 0.02);
    e.structural_damping = r.number(*damping, "damping", "structural", 0.0);
    if (e.damping_ratio < 0.0) r.fail(line_of(*damping->get("ratio")), "damping.ratio", "expected a ratio of at least 0");
    if (e.structural_damping < 0.0)
      r.fail(line_of(*damping->get("structural")), "damping.structural",
             "expected a coefficient of at least 0 (a negative one feeds energy into the structure)");
    // The evaluation forms damping times the circular frequencies in single
    // precision, and divides by it at a resonance: 0 (undamped), or a value it
    // holds to a few digits both ways.
    const auto damping_bounds = [&](double v, int line, const std::string& key) {
      if (v != 0.0 && !(v >= kLeastDamping && v <= kMostDamping))
        r.fail(line, key, "the value " + Reader::shown_number(v) + " is outside the bounds of damping: 0, or from " +
                              Reader::shown_number(kLeastDamping) + " to " + Reader::shown_number(kMostDamping));
    };
    if (damping->get("ratio") != nullptr) damping_bounds(e.damping_ratio, line_of(*damping->get("ratio")), "damping.ratio");
    if (damping->get("structural") != nullptr)
      damping_bounds(e.structural_damping, line_of(*damping->get("structural")), "damping.structural");
    if (const toml::node* table = damping->get("table")) {
      const Function f = r.points(*table, "damping.table");
      for (size_t i = 0; i < f.x.size(); ++i) {
        if (f.y[i] < 0.0) r.fail(f.line, "damping.table", "expected ratios of at least 0");
        damping_bounds(f.y[i], f.line, "damping.table");
        e.damping_table.emplace_back(f.x[i], f.y[i]);
      }
    }
  }
}

// [[force]] and [[base]]: the excitations, each at a grid and component.
void read_excitations(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  for (const toml::table* t : r.tables(root, "force")) {
    const std::string shown = "force[" + std::to_string(++n) + "]";
    r.check_keys(*t, "force[]", shown);
    e.forces.push_back(r.excitation(*t, shown));
  }
  n = 0;
  for (const toml::table* t : r.tables(root, "base")) {
    const std::string shown = "base[" + std::to_string(++n) + "]";
    r.check_keys(*t, "base[]", shown);
    e.motions.push_back(r.excitation(*t, shown));
  }
}

// [[cross]]: the cross-spectra between two excitations.
void read_crosses(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  for (const toml::table* t : r.tables(root, "cross")) {
    const std::string shown = "cross[" + std::to_string(++n) + "]";
    r.check_keys(*t, "cross[]", shown);
    e.crosses.push_back(r.cross(*t, shown));
  }
}

// [drop]: the drop's pulse and its timing in the event.
void read_drop(const Reader& r, const toml::table& root, const toml::table& event_table, Event& e) {
  const toml::table* event = &event_table;
  if (const toml::table* drop = r.table(root, "drop")) {
    r.check_keys(*drop, "drop", "drop");
    Drop& d = e.drop;
    d.present = true;
    d.line = Reader::line_of_table(*drop);
    d.type = r.text(*drop, "drop", "type", "pulse", false, {"impact", "pulse"}) == "impact" ? 3 : 4;
    d.speed = r.number(*drop, "drop", "speed", 0.0, true, true);
    d.height = r.number(*drop, "drop", "height", 0.0);
    if (d.height < 0.0) r.fail(e.line("drop.height"), "drop.height", "expected a height of at least 0");
    if (d.type == 4 && drop->get("height") != nullptr)
      r.fail(e.line("drop.height"), "drop.height", "only for type = \"impact\" (a pulse has no fall)");
    d.duration = r.number(*drop, "drop", "duration", 0.0, true, true, true);
    d.step = r.number(*drop, "drop", "step", d.duration / 20.0, false, true, true);
    d.grid = r.integer(*drop, "drop", "grid", 0, true, 1);
    d.component = r.integer(*drop, "drop", "component", 0, true, 1, 6);
    if (e.kind == Kind::Drop) drop_timing(r, e, event->get("intervals") != nullptr, drop->get("step") != nullptr);
  }
}

// [ddam]: the design inputs of a DDAM event.
void read_ddam(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* ddam = r.table(root, "ddam")) {
    r.check_keys(*ddam, "ddam", "ddam");
    if (e.kind != Kind::Ddam) r.fail(Reader::line_of_table(*ddam), "ddam", "a [ddam] table needs event.kind = \"ddam\"");
    Ddam& d = e.ddam;
    d.ship = r.text(*ddam, "ddam", "ship", "surface", false, {"surface", "submarine"}) == "submarine" ? 2 : 1;
    const std::string location = r.text(*ddam, "ddam", "location", "hull", false, {"hull", "deck", "shell_plating"});
    d.location = location == "deck" ? 2 : location == "shell_plating" ? 3 : 1;
    d.response = r.text(*ddam, "ddam", "response", "elastic", false, {"elastic", "elastic_plastic"}) == "elastic" ? 1 : 2;
    d.direction = r.integer(*ddam, "ddam", "direction", 1, false, 1, 3);
    if (d.location == 3 && d.response == 2)
      r.fail(e.line("ddam.response"), "ddam.response", "the design values of shell plating are elastic only");
  }
}

// One [[request]]: its kind, quantity, grids or elements, components and
// the keys of its kind.
Request read_request(const Reader& r, const toml::table* t, const std::string& shown, const Event& e) {
  Request q;
  q.key = shown;
  q.line = Reader::line_of_table(*t);
  const std::string what =
      r.text(*t, shown, "kind", "", true, {"node_function", "element_function", "contour", "peak", "rms", "strength"});
  q.what = what == "node_function"      ? Request::What::NodeFunction
           : what == "element_function" ? Request::What::ElementFunction
           : what == "contour"          ? Request::What::Contour
           : what == "peak"             ? Request::What::Peak
           : what == "strength"         ? Request::What::Strength
                                        : Request::What::Rms;
  const std::vector<std::string> node_quantities = {"displacement", "velocity", "acceleration"};
  std::vector<std::string> quantities = node_quantities;
  if (q.what == Request::What::ElementFunction) quantities = {"stress", "force"};
  if (q.what == Request::What::Contour) quantities = {"displacement", "velocity", "acceleration", "stress", "force"};
  if (q.what == Request::What::Peak || q.what == Request::What::Rms)
    quantities = {"displacement", "acceleration", "stress", "force"};
  if (q.what == Request::What::Strength) quantities = {"stress"};
  q.quantity = r.text(*t, shown, "quantity", "", true, quantities);
  const bool nodes = std::find(node_quantities.begin(), node_quantities.end(), q.quantity) != node_quantities.end();
  q.ids = r.integers(*t, shown, nodes ? "grids" : "elements");
  const char* other = nodes ? "elements" : "grids";
  if (t->get(other) != nullptr) r.fail(line_of(*t->get(other)), shown + "." + other, "not used for " + q.quantity);
  if (q.ids.empty()) r.fail(q.line, shown + "." + (nodes ? "grids" : "elements"), "missing; a non-empty array of ids is required");
  q.components = r.integers(*t, shown, "components");
  // Element stress functions: the tensor components or a measure of it,
  // by default the von Mises stress, which every element has.
  const bool element_stress = q.what == Request::What::ElementFunction && q.quantity == "stress";
  // Peak and rms stresses: positions in the element's stress entry, 7 the
  // von Mises stress (of a bar, its stress at the stress points).
  const bool peak_stress = (q.what == Request::What::Peak || q.what == Request::What::Rms) && q.quantity == "stress";
  if (q.components.empty()) q.components = {element_stress ? 11 : peak_stress ? 7 : 3};
  for (int c : q.components) {
    const bool measure = element_stress && c >= 11 && c <= 14;
    if ((c < 1 || c > (peak_stress ? 7 : 6)) && !measure)
      r.fail(line_of(*t->get("components")), shown + ".components",
             element_stress ? "expected stress components 1 to 6 (XX YY ZZ XY XZ YZ) or 11 to 14 (von Mises, largest "
                              "principal, smallest principal, largest shear)"
             : peak_stress  ? "expected stress components 1 to 7 (XX XY YY XZ YZ ZZ, 7 von Mises)"
                            : "expected components from 1 to 6");
  }
  r.once_each(q.components, shown + ".components", "component");
  r.once_each(q.ids, shown + "." + (nodes ? "grids" : "elements"), nodes ? "grid" : "element");
  q.point = r.integer(*t, shown, "point", 1, false, 1, 4);
  // The fibre of shell stresses: top (option 64 = 1), bottom (3) or both.
  const bool fibres = q.quantity == "stress" && q.what != Request::What::Contour;
  if (!fibres && t->get("fibre") != nullptr)
    r.fail(line_of(*t->get("fibre")), shown + ".fibre",
           "only for stress requests of kind element_function, peak, rms or strength (the fibre of shell elements)");
  const std::string fibre = r.text(*t, shown, "fibre", "both", false, {"top", "bottom", "both"});
  q.fibre = fibre == "top" ? 1 : fibre == "bottom" ? 3 : 0;
  q.at = r.numbers(*t, shown, "at", true);
  r.once_each(q.at, shown + ".at", "point");
  if (q.what == Request::What::Contour && q.at.empty())
    r.fail(q.line, shown + ".at", "missing; a contour needs the abscissa values at which it is evaluated");
  if (q.what != Request::What::Contour && !q.at.empty())
    r.fail(line_of(*t->get("at")), shown + ".at", "only for contour requests");
  const bool strength = q.what == Request::What::Strength;
  for (const char* key : {"yield", "ultimate", "percent", "measure", "location", "peak_factor"})
    if (!strength && t->get(key) != nullptr)
      r.fail(line_of(*t->get(key)), shown + "." + key, "only for strength requests");
  if (strength) {
    q.yield = r.number(*t, shown, "yield", 0.0, false, true);
    q.ultimate = r.number(*t, shown, "ultimate", 0.0, false, true);
    if (q.yield == 0.0 && q.ultimate == 0.0)
      r.fail(q.line, shown + ".yield", "missing; a strength request needs yield, ultimate or both (above 0)");
    q.percent = r.number(*t, shown, "percent", 100.0, false, true);
    const std::string measure =
        r.text(*t, shown, "measure", "von_mises", false, {"von_mises", "max_principal", "min_principal"});
    q.measure = measure == "von_mises" ? 1 : measure == "max_principal" ? 2 : 3;
    // The strength of a harmonic, random or combined stress is that of its
    // equivalent (von Mises) stress, whatever the measure.
    const bool equivalent = e.kind == Kind::Frequency || e.kind == Kind::Random ||
                            e.kind == Kind::ResponseSpectrum || e.kind == Kind::Ddam;
    if (q.measure != 1 && equivalent)
      r.fail(line_of(*t->get("measure")), shown + ".measure",
             "frequency, random and response-spectrum events give von_mises strength values only (their "
             "strength is that of the equivalent stress)");
    q.location = r.text(*t, shown, "location", "node", false, {"node", "element"}) == "element" ? 2 : 3;
    q.peak_factor = r.number(*t, shown, "peak_factor", 3.0, false, true);
    if (e.kind != Kind::Random && t->get("peak_factor") != nullptr)
      r.fail(line_of(*t->get("peak_factor")), shown + ".peak_factor", "only for random events");
    if (t->get("components") != nullptr)
      r.fail(q.line, shown + ".components", "not used for strength (every stress point of the element is taken)");
    if (const toml::node* given = t->get("point"))
      r.fail(line_of(*given), shown + ".point", "not used for strength (every stress point of the element is taken)");
  }
  return q;
}

// [[request]]: at most kMostRequests of them.
void read_requests(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  const std::vector<const toml::table*> request_tables = r.tables(root, "request");
  if (request_tables.size() > kMostRequests)
    r.fail(Reader::line_of_table(*request_tables[kMostRequests]), "request",
           "the event has " + std::to_string(request_tables.size()) + " [[request]] tables, at most " +
               std::to_string(kMostRequests) + " (each is an evaluation of its own): give several grids, elements or "
               "components in one request");
  for (const toml::table* t : request_tables) {
    const std::string shown = "request[" + std::to_string(++n) + "]";
    r.check_keys(*t, "request[]", shown);
    e.requests.push_back(read_request(r, t, shown, e));
  }
}

// [output]: the base name of the files written.
void read_output(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  e.output_name = path.stem().string();
  if (const toml::table* output = r.table(root, "output")) {
    r.check_keys(*output, "output", "output");
    e.output_name = r.text(*output, "output", "name", e.output_name);
  }
  r.output_name(e.output_name);
}

// What an analysis kind needs of the tables read.
void check_kind_needs(const Event& e) {
  const std::filesystem::path& path = e.file;
  const bool drop_kind = e.kind == Kind::Drop;
  if (drop_kind != e.drop.present)
    throw InputError(path.string() + ": " +
                     (drop_kind ? "a drop event needs a [drop] table" : "a [drop] table needs event.kind = \"drop\""));
  if (drop_kind && !e.motions.empty())
    throw InputError(where(e, e.motions.front().line) + "key 'base': a drop event takes its base motion from [drop]");
  const bool unit_input = e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  if (!unit_input && !drop_kind && e.forces.empty() && e.motions.empty())
    throw InputError(path.string() + ": the event has no excitation; give [[force]] or [[base]] tables");
  // A DDAM event's input is the design shock at one supported grid: its
  // design values, not a table.
  if (e.kind == Kind::Ddam) {
    if (!e.forces.empty())
      throw InputError(where(e, e.forces.front().line) + "key 'force': a DDAM event takes its shock at one [[base]]");
    if (e.motions.size() != 1)
      throw InputError(where(e, e.motions.empty() ? 0 : e.motions[1].line) +
                       "key 'base': a DDAM event takes its shock at one [[base]] (the grid and component it enters)");
    const Excitation& x = e.motions.front();
    if (x.function)
      throw InputError(where(e, x.function->line) + "key '" + x.key + "." + (x.function->file.empty() ? "table" : "file") +
                       "': a DDAM event's shock is the design values of its [ddam] keys, not a table");
  }
  if (e.requests.empty()) throw InputError(path.string() + ": the event requests no results; give [[request]] tables");
  // Cross-spectra couple two excitations of one group of a random event.
  if (!e.crosses.empty()) {
    const Cross& c0 = e.crosses.front();
    if (e.kind != Kind::Random) throw InputError(where(e, c0.line) + "key '" + c0.key + "': cross-spectra need a random event");
    if (!e.forces.empty() && !e.motions.empty())
      throw InputError(where(e, c0.line) + "key '" + c0.key +
                       "': cross-spectra need an event of forces only or of base motions only");
    const bool forces = !e.forces.empty();
    const int members = static_cast<int>(forces ? e.forces.size() : e.motions.size());
    const std::string table = forces ? "[[force]]" : "[[base]]";
    for (const Cross& c : e.crosses) {
      for (auto [value, name] : {std::pair{c.first, "first"}, std::pair{c.second, "second"}})
        if (value > members)
          throw InputError(where(e, c.line) + "key '" + c.key + "." + name + "': the event has only " +
                           std::to_string(members) + " " + table + " table(s)");
      if (c.first == c.second)
        throw InputError(where(e, c.line) + "key '" + c.key + ".second': a cross-spectrum couples two different " +
                         table + " tables");
    }
  }
  if (e.kind == Kind::Random) {
    for (const auto* list : {&e.forces, &e.motions}) {
      for (const Excitation& x : *list) {
        if (!x.function || !x.function->file.empty()) continue;
        for (size_t i = 0; i < x.function->y.size(); ++i)
          if (x.function->y[i] < 0.0)
            throw InputError(where(e, x.function->line) + "key '" + x.key +
                             ".table': a power spectral density cannot be negative (value " +
                             std::to_string(x.function->y[i]) + " at " + std::to_string(x.function->x[i]) + ")");
      }
    }
  }
}

}  // namespace

Event read_event_file(const std::filesystem::path& path) {
  Event e;
  e.file = path;
  const toml::table root = parse_event_file(path, e);
  Reader r(e);
  check_tables(r, root);
  read_model(r, root, e);
  const toml::table& event = read_event(r, root, e);
  read_modes(r, root, e);
  read_damping(r, root, e);
  read_excitations(r, root, e);
  read_crosses(r, root, e);
  read_drop(r, root, event, e);
  read_ddam(r, root, e);
  read_requests(r, root, e);
  read_output(r, root, e);
  check_kind_needs(e);
  return e;
}

}  // namespace vorsk::run
