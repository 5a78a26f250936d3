// The event file: takes its path; gives the event, read and checked table by
// table (read_event_file: one reader for each table, the checks of its keys
// beside it, then the tables and keys the analysis kind does not read and
// what it needs of the others, and a time event's steps, which time_steps
// checks as the evaluation takes them).
#include "event_file.hpp"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "event_reader.hpp"
#include "messages.hpp"
#include "time_steps.hpp"

namespace vorsk::run {
namespace {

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
void check_tables(const Event& e, const toml::table& root) {
  const std::set<std::string> sections = {"model", "event", "modes", "damping", "force", "base", "cross", "drop", "ddam", "request", "output"};
  for (auto&& [k, v] : root) {
    if (!sections.count(std::string(k.str())))
      bad(e, line_of(v), std::string(k.str()),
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

// The output window of a time or drop event, event.output_length, in
// steps of the event's step `step` (`named`: "its step 0.001 s"): at most
// kMostSteps.
void check_window_steps(const Event& e, double step, const std::string& named) {
  const double steps = e.output_length / step;
  if (steps > kMostSteps)
    bad(e, e.line("event.output_length"), "event.output_length",
        "at most " + std::to_string(kMostSteps) + " steps of the event (" + named + "): output_length = " +
            shown(e.output_length) + " s is " + shown(steps) + " steps");
}

// [event]: the kind, the range (or list of frequencies), the spacing and
// what the kind reads.
void read_event(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  const toml::table* event = r.table(root, "event");
  if (event == nullptr) throw InputError(path.string() + ": missing table [event] with its keys 'kind' and 'end'");
  r.check_keys(*event, "event", "event");
  e.kind_name = r.text(*event, "event", "kind", "", true,
                       {"frequency", "random", "time", "response_spectrum", "ddam", "drop", "transfer_function",
                        "transmissibility"});
  e.kind = kind_of(e.kind_name);
  // A DDAM event's shock is read at the natural frequencies of its modes:
  // it has no range (the records' range stays 0 to 1, which nothing reads).
  const bool ddam = e.kind == Kind::Ddam;
  if (ddam)
    for (const char* key : {"start", "end", "intervals"})
      if (const toml::node* given = event->get(key))
        bad(e, line_of(*given), std::string("event.") + key,
            "a DDAM event's shock is the design values of its [ddam] keys at the natural frequencies of the modes, "
            "which take no range");
  if (const toml::node* list = event->get("frequencies")) {
    // A given list instead of start, end and intervals.
    for (const char* other : {"start", "end", "intervals"})
      if (event->get(other) != nullptr)
        bad(e, line_of(*event->get(other)), std::string("event.") + other, "give either frequencies or start, end and intervals");
    if (e.kind != Kind::Frequency && e.kind != Kind::Random)
      bad(e, line_of(*list), "event.frequencies", "a list of frequencies is for frequency and random events");
    e.frequencies = r.numbers(*event, "event", "frequencies", true);
    if (e.frequencies.size() < 2) bad(e, line_of(*list), "event.frequencies", "expected at least two frequencies");
    for (size_t i = 0; i < e.frequencies.size(); ++i) {
      if (e.frequencies[i] < 0.0) bad(e, line_of(*list), "event.frequencies", "expected frequencies of at least 0");
      if (i > 0 && !(e.frequencies[i] > e.frequencies[i - 1]))
        bad(e, line_of(*list), "event.frequencies", "the frequencies must increase");
    }
    if (event->get("spectral_lines") != nullptr && !r.boolean(*event, "event", "spectral_lines", true))
      bad(e, line_of(*event->get("spectral_lines")), "event.spectral_lines",
          "a list of frequencies is completed by the natural frequencies: spectral_lines = false is even spacing");
    e.start = e.frequencies.front();
    e.end = e.frequencies.back();
    e.intervals = static_cast<int>(e.frequencies.size()) - 1;
  } else {
    e.start = r.number(*event, "event", "start", 0.0, false, false, true);
    if (e.start < 0.0) bad(e, line_of(*event->get("start")), "event.start", "expected a number of at least 0");
    e.end = r.number(*event, "event", "end", ddam ? 1.0 : 0.0, !ddam, false, true);
    if (!(e.end > e.start)) bad(e, line_of(*event->get("end")), "event.end", "expected a number above event.start");
    e.intervals = r.integer(*event, "event", "intervals", 200, false, 1, kMostSteps);
  }
  e.spectral_lines = r.boolean(*event, "event", "spectral_lines", e.kind == Kind::Frequency || e.kind == Kind::Random);
  if ((e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility) && event->get("spectral_lines") != nullptr)
    bad(e, line_of(*event->get("spectral_lines")), "event.spectral_lines",
        "a transfer function or transmissibility always has the natural frequencies as lines: its sweep takes no "
        "spectral_lines");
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
    const std::string name = std::string("event.") + key;
    if (e.kind != Kind::Time && e.kind != Kind::Drop) bad(e, line_of(*n), name, "only for time and drop events");
    const bool start_key = std::string(key) == "output_start";
    if (start_key && e.output_start != e.start)
      bad(e, line_of(*n), name,
          "the output starts at the event's start (" + shown(e.start) +
              " s): output_start may only repeat it");
    if (!start_key && e.output_length < e.end - e.start - 0.01 * step)
      bad(e, line_of(*n), name,
          "the output runs at least to the event's end: output_length of at least end - start (" +
              shown(e.end - e.start) + " s); a longer one adds the free response after the load ends");
    // A drop's window is checked against its own step (check_drop_window).
    if (!start_key && e.kind != Kind::Drop) check_window_steps(e, step, "its step " + shown(step) + " s");
  }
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
    if (e.damping_ratio < 0.0) bad(e, line_of(*damping->get("ratio")), "damping.ratio", "expected a ratio of at least 0");
    if (e.structural_damping < 0.0)
      bad(e, line_of(*damping->get("structural")), "damping.structural",
          "expected a coefficient of at least 0 (a negative one feeds energy into the structure)");
    // The evaluation forms damping times the circular frequencies in single
    // precision, and divides by it at a resonance: 0 (undamped), or a value it
    // holds to a few digits both ways.
    const auto damping_bounds = [&](double v, int line, const std::string& key) {
      if (v != 0.0 && !(v >= kLeastDamping && v <= kMostDamping))
        bad(e, line, key, "the value " + shown(v) + " is outside the bounds of damping: 0, or from " +
                              shown(kLeastDamping) + " to " + shown(kMostDamping));
    };
    if (damping->get("ratio") != nullptr) damping_bounds(e.damping_ratio, line_of(*damping->get("ratio")), "damping.ratio");
    if (damping->get("structural") != nullptr)
      damping_bounds(e.structural_damping, line_of(*damping->get("structural")), "damping.structural");
    if (const toml::node* table = damping->get("table")) {
      const Function f = r.points(*table, "damping.table");
      for (size_t i = 0; i < f.x.size(); ++i) {
        if (f.y[i] < 0.0) bad(e, f.line, "damping.table", "expected ratios of at least 0");
        damping_bounds(f.y[i], f.line, "damping.table");
        e.damping_table.emplace_back(f.x[i], f.y[i]);
      }
    }
  }
}

// [[force]] and [[base]]: the excitations, each at a grid and component. A
// transfer function's or transmissibility's input is a unit force or base
// motion: it takes no function, scale or phase.
void read_excitations(const Reader& r, const toml::table& root, Event& e) {
  const bool per_unit_input = e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  const auto unit_input_keys = [&](const toml::table& t, const std::string& shown) {
    if (!per_unit_input) return;
    for (const char* key : {"table", "scale", "phase", "file", "record"})
      if (const toml::node* given = t.get(key))
        bad(e, line_of(*given), shown + "." + key,
            "a transfer function or transmissibility is the response per unit input, which takes no " +
                std::string(key) + ": give grid and component only");
  };
  int n = 0;
  for (const toml::table* t : r.tables(root, "force")) {
    const std::string shown = "force[" + std::to_string(++n) + "]";
    r.check_keys(*t, "force[]", shown);
    unit_input_keys(*t, shown);
    e.forces.push_back(r.excitation(*t, shown));
  }
  n = 0;
  for (const toml::table* t : r.tables(root, "base")) {
    const std::string shown = "base[" + std::to_string(++n) + "]";
    r.check_keys(*t, "base[]", shown);
    unit_input_keys(*t, shown);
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
void read_drop(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* drop = r.table(root, "drop")) {
    r.check_keys(*drop, "drop", "drop");
    Drop& d = e.drop;
    d.present = true;
    d.line = Reader::line_of_table(*drop);
    d.type = r.text(*drop, "drop", "type", "pulse", false, {"impact", "pulse"}) == "impact" ? 3 : 4;
    d.speed = r.number(*drop, "drop", "speed", 0.0, true, true);
    d.height = r.number(*drop, "drop", "height", 0.0);
    if (d.height < 0.0) bad(e, e.line("drop.height"), "drop.height", "expected a height of at least 0");
    if (d.type == 4 && drop->get("height") != nullptr)
      bad(e, e.line("drop.height"), "drop.height", "only for type = \"impact\" (a pulse has no fall)");
    d.duration = r.number(*drop, "drop", "duration", 0.0, true, true, true);
    d.step = r.number(*drop, "drop", "step", d.duration / 20.0, false, true, true);
    d.grid = r.integer(*drop, "drop", "grid", 0, true, 1);
    d.component = r.integer(*drop, "drop", "component", 0, true, 1, 6);
    if (e.kind == Kind::Drop) drop_steps(e);
  }
}

// A drop event's output window in steps of the drop's own step (drop.step,
// or the step its intervals or its duration give), at most as many as a time
// event's. Without a [drop] table there is no step (check_kind_needs says so).
void check_drop_window(const Event& e) {
  if (e.kind != Kind::Drop || !e.drop.present || e.lines.count("event.output_length") == 0) return;
  check_window_steps(e, e.drop.step, "the drop's step " + shown(e.drop.step) + " s");
}

// [ddam]: the design inputs of a DDAM event.
void read_ddam(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* ddam = r.table(root, "ddam")) {
    r.check_keys(*ddam, "ddam", "ddam");
    if (e.kind != Kind::Ddam) bad(e, Reader::line_of_table(*ddam), "ddam", "a [ddam] table needs event.kind = \"ddam\"");
    Ddam& d = e.ddam;
    d.ship = r.text(*ddam, "ddam", "ship", "surface", false, {"surface", "submarine"}) == "submarine" ? 2 : 1;
    const std::string location = r.text(*ddam, "ddam", "location", "hull", false, {"hull", "deck", "shell_plating"});
    d.location = location == "deck" ? 2 : location == "shell_plating" ? 3 : 1;
    d.response = r.text(*ddam, "ddam", "response", "elastic", false, {"elastic", "elastic_plastic"}) == "elastic" ? 1 : 2;
    d.direction = r.integer(*ddam, "ddam", "direction", 1, false, 1, 3);
    if (d.location == 3 && d.response == 2)
      bad(e, e.line("ddam.response"), "ddam.response", "the design values of shell plating are elastic only");
  }
}

// ---- one [[request]] ------------------------------------------------------------

// The node quantities: a request of one of them names grids, of any other
// elements.
bool node_quantity(const std::string& quantity) {
  return quantity == "displacement" || quantity == "velocity" || quantity == "acceleration";
}

// The request's kind.
Request::What request_kind(const Reader& r, const toml::table& t, const std::string& shown) {
  const std::string what =
      r.text(t, shown, "kind", "", true, {"node_function", "element_function", "contour", "peak", "rms", "strength"});
  return what == "node_function"      ? Request::What::NodeFunction
         : what == "element_function" ? Request::What::ElementFunction
         : what == "contour"          ? Request::What::Contour
         : what == "peak"             ? Request::What::Peak
         : what == "strength"         ? Request::What::Strength
                                      : Request::What::Rms;
}

// The quantity, among those of the request's kind.
std::string request_quantity(const Reader& r, const toml::table& t, const Request& q) {
  std::vector<std::string> quantities = {"displacement", "velocity", "acceleration"};
  if (q.what == Request::What::ElementFunction) quantities = {"stress", "force"};
  if (q.what == Request::What::Contour) quantities = {"displacement", "velocity", "acceleration", "stress", "force"};
  if (q.what == Request::What::Peak || q.what == Request::What::Rms)
    quantities = {"displacement", "acceleration", "stress", "force"};
  if (q.what == Request::What::Strength) quantities = {"stress"};
  return r.text(t, q.key, "quantity", "", true, quantities);
}

// The grids of a node quantity, the elements of any other: a non-empty
// array, the other key refused.
void read_ids(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  const std::string& shown = q.key;
  const bool nodes = node_quantity(q.quantity);
  q.ids = r.integers(t, shown, nodes ? "grids" : "elements");
  const char* other = nodes ? "elements" : "grids";
  if (t.get(other) != nullptr) bad(e, line_of(*t.get(other)), shown + "." + other, "not used for " + q.quantity);
  if (q.ids.empty()) bad(e, q.line, shown + "." + (nodes ? "grids" : "elements"), "missing; a non-empty array of ids is required");
}

// The components, or the default of the request: an element stress
// function's von Mises stress (11), a peak or rms stress's (7), else 3;
// within the components of its quantity.
void read_components(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  const std::string& shown = q.key;
  q.components = r.integers(t, shown, "components");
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
      bad(e, line_of(*t.get("components")), shown + ".components",
          element_stress ? "expected stress components 1 to 6 (XX YY ZZ XY XZ YZ) or 11 to 14 (von Mises, largest "
                           "principal, smallest principal, largest shear)"
          : peak_stress  ? "expected stress components 1 to 7 (XX XY YY XZ YZ ZZ, 7 von Mises)"
                         : "expected components from 1 to 6");
  }
}

// Each component and each grid or element given once.
void check_each_once(const Reader& r, const Request& q) {
  const bool nodes = node_quantity(q.quantity);
  r.once_each(q.components, q.key + ".components", "component");
  r.once_each(q.ids, q.key + "." + (nodes ? "grids" : "elements"), nodes ? "grid" : "element");
}

// The stress point of a bar's stress function (1 to 4); a peak or RMS
// stress keeps every point, a node or force result has none (strength says
// its own in read_strength).
void read_stress_point(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  q.point = r.integer(t, q.key, "point", 1, false, 1, 4);
  const bool stress_function = q.what == Request::What::ElementFunction && q.quantity == "stress";
  if (const toml::node* given = t.get("point"); given != nullptr && !stress_function && q.what != Request::What::Strength)
    bad(e, line_of(*given), q.key + ".point",
        "only for element_function stress requests (the stress point of bars; a peak or rms stress keeps every "
        "point, and node results and forces have none)");
}

// A contour holds every component of its quantity: it takes none.
void check_contour_components(const toml::table& t, const Event& e, const Request& q) {
  if (q.what == Request::What::Contour && t.get("components") != nullptr)
    bad(e, line_of(*t.get("components")), q.key + ".components",
        "not used for contour (a contour holds every component of its quantity)");
}

// The fibre of shell stresses: top (option 64 = 1), bottom (3) or both (0).
void read_fibre(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  const bool fibres = q.quantity == "stress" && q.what != Request::What::Contour;
  if (!fibres && t.get("fibre") != nullptr)
    bad(e, line_of(*t.get("fibre")), q.key + ".fibre",
        "only for stress requests of kind element_function, peak, rms or strength (the fibre of shell elements)");
  const std::string fibre = r.text(t, q.key, "fibre", "both", false, {"top", "bottom", "both"});
  q.fibre = fibre == "top" ? 1 : fibre == "bottom" ? 3 : 0;
}

// The abscissa values of a contour, each once; no other kind takes them.
void read_contour_points(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  const std::string& shown = q.key;
  q.at = r.numbers(t, shown, "at", true);
  r.once_each(q.at, shown + ".at", "point");
  if (q.what == Request::What::Contour && q.at.empty())
    bad(e, q.line, shown + ".at", "missing; a contour needs the abscissa values at which it is evaluated");
  if (q.what != Request::What::Contour && !q.at.empty())
    bad(e, line_of(*t.get("at")), shown + ".at", "only for contour requests");
}

// The keys of a strength request: its allowables (yield, ultimate or both),
// percent, measure, location and peak factor; no other kind takes them, and
// a strength request takes every stress point of its elements.
void read_strength(const Reader& r, const toml::table& t, const Event& e, Request& q) {
  const std::string& shown = q.key;
  const bool strength = q.what == Request::What::Strength;
  for (const char* key : {"yield", "ultimate", "percent", "measure", "location", "peak_factor"})
    if (!strength && t.get(key) != nullptr)
      bad(e, line_of(*t.get(key)), shown + "." + key, "only for strength requests");
  if (!strength) return;
  q.yield = r.number(t, shown, "yield", 0.0, false, true);
  q.ultimate = r.number(t, shown, "ultimate", 0.0, false, true);
  if (q.yield == 0.0 && q.ultimate == 0.0)
    bad(e, q.line, shown + ".yield", "missing; a strength request needs yield, ultimate or both (above 0)");
  q.percent = r.number(t, shown, "percent", 100.0, false, true);
  const std::string measure = r.text(t, shown, "measure", "von_mises", false, {"von_mises", "max_principal", "min_principal"});
  q.measure = measure == "von_mises" ? 1 : measure == "max_principal" ? 2 : 3;
  // The strength of a harmonic, random or combined stress is that of its
  // equivalent (von Mises) stress, whatever the measure.
  const bool equivalent = e.kind == Kind::Frequency || e.kind == Kind::Random ||
                          e.kind == Kind::ResponseSpectrum || e.kind == Kind::Ddam;
  if (q.measure != 1 && equivalent)
    bad(e, line_of(*t.get("measure")), shown + ".measure",
        "frequency, random and response-spectrum events give von_mises strength values only (their "
        "strength is that of the equivalent stress)");
  q.location = r.text(t, shown, "location", "node", false, {"node", "element"}) == "element" ? 2 : 3;
  q.peak_factor = r.number(t, shown, "peak_factor", 3.0, false, true);
  if (e.kind != Kind::Random && t.get("peak_factor") != nullptr)
    bad(e, line_of(*t.get("peak_factor")), shown + ".peak_factor", "only for random events");
  if (t.get("components") != nullptr)
    bad(e, q.line, shown + ".components", "not used for strength (every stress point of the element is taken)");
  if (const toml::node* given = t.get("point"))
    bad(e, line_of(*given), shown + ".point", "not used for strength (every stress point of the element is taken)");
}

// One [[request]], read step by step: its kind and quantity, its grids or
// elements, components, stress point, fibre, contour points and the keys of
// a strength request.
Request read_request(const Reader& r, const toml::table& t, const std::string& shown, const Event& e) {
  Request q;
  q.key = shown;
  q.line = Reader::line_of_table(t);
  q.what = request_kind(r, t, shown);
  q.quantity = request_quantity(r, t, q);
  read_ids(r, t, e, q);
  read_components(r, t, e, q);
  check_each_once(r, q);
  read_stress_point(r, t, e, q);
  check_contour_components(t, e, q);
  read_fibre(r, t, e, q);
  read_contour_points(r, t, e, q);
  read_strength(r, t, e, q);
  return q;
}

// [[request]]: at most kMostRequests of them.
void read_requests(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  const std::vector<const toml::table*> request_tables = r.tables(root, "request");
  if (request_tables.size() > kMostRequests)
    bad(e, Reader::line_of_table(*request_tables[kMostRequests]), "request",
        "the event has " + std::to_string(request_tables.size()) + " [[request]] tables, at most " +
            std::to_string(kMostRequests) + " (each is an evaluation of its own): give several grids, elements or "
            "components in one request");
  for (const toml::table* t : request_tables) {
    const std::string shown = "request[" + std::to_string(++n) + "]";
    r.check_keys(*t, "request[]", shown);
    e.requests.push_back(read_request(r, *t, shown, e));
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

// The keys an analysis kind does not read, refused at the key where given:
// each acts only in the kinds it names (and base_quantity only with a base
// motion to take it).
void check_keys_of_kind(const Event& e) {
  const auto given = [&](const std::string& key) { return e.lines.count(key) != 0; };
  const auto among = [&](std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end();
  };
  struct KindKey {
    const char* key;
    bool read;
    const char* why;
  };
  const KindKey event_keys[] = {
      {"event.random_method", e.kind == Kind::Random, "only for random events (the method of the random response)"},
      {"event.combination", among({Kind::ResponseSpectrum, Kind::Ddam}),
       "only for response_spectrum and ddam events (how the peaks of the modes combine)"},
      {"event.spectral_lines", among({Kind::Frequency, Kind::Random}),
       "only for frequency and random events: a time or drop event steps evenly, and a response spectrum is read "
       "at the natural frequencies whatever its points"},
      {"event.extra_points", among({Kind::Frequency, Kind::Random, Kind::TransferFunction, Kind::Transmissibility}),
       "only for frequency, random, transfer_function and transmissibility events: a time or drop event steps "
       "evenly, and a response spectrum is read at the natural frequencies whatever its points"},
      {"event.base_quantity",
       e.kind == Kind::Transmissibility ||
           (!e.motions.empty() && among({Kind::Frequency, Kind::Time, Kind::Random, Kind::ResponseSpectrum})),
       e.kind == Kind::Ddam   ? "a DDAM event's shock is the design acceleration of its [ddam] keys"
       : e.kind == Kind::Drop ? "a drop event's base motion is the acceleration of its [drop] pulse"
                              : "only for an event with [[base]] motions (the quantity they give)"},
  };
  for (const KindKey& k : event_keys)
    if (!k.read && given(k.key)) bad(e, e.line(k.key), k.key, k.why);
  // The modes' peaks of a response spectrum or DDAM shock combine without
  // damping but by the complete quadratic combination: its keys are refused
  // at the key, a [damping] without keys at the table.
  if (among({Kind::ResponseSpectrum, Kind::Ddam}) && e.combination != 4) {
    const char* why =
        "only the cqc combination of a response_spectrum or ddam event uses damping (event.combination = "
        "\"cqc\"): abs and srss combine the peaks of the modes read at their natural frequencies";
    bool refused = false;
    for (const char* key : {"damping.ratio", "damping.structural", "damping.table"})
      if (given(key)) {
        bad(e, e.line(key), key, why);
        refused = true;
      }
    if (!refused && given("damping")) bad(e, e.line("damping"), "damping", why);
  }
  // A phase is that of a harmonic load; a DDAM shock is its design values.
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list) {
      if (e.kind == Kind::Ddam && given(x.key + ".scale"))
        bad(e, e.line(x.key + ".scale"), x.key + ".scale",
            "a DDAM event's shock is the design values of its [ddam] keys, which take no scale");
      if (e.kind != Kind::Frequency && given(x.key + ".phase"))
        bad(e, e.line(x.key + ".phase"), x.key + ".phase",
            "only for frequency events (the phase of a harmonic load): a time history, a spectral density (give a "
            "[[cross]] for the correlation of two inputs), a response spectrum and a DDAM shock have none");
    }
}

// The tables an analysis kind does not read, refused at the table: a
// [drop] outside a drop event, [[cross]] outside a random one; a [[force]]
// where the input is a base motion (a response spectrum, a DDAM shock, a
// transmissibility), a [[base]] where it is a force (a transfer function)
// or the drop's pulse; and any table past the one input of a transfer
// function or transmissibility.
void check_tables_of_kind(const Event& e) {
  if (e.drop.present && e.kind != Kind::Drop) bad(e, e.drop.line, "drop", "a [drop] table needs event.kind = \"drop\"");
  if (!e.crosses.empty() && e.kind != Kind::Random)
    bad(e, e.crosses.front().line, e.crosses.front().key, "cross-spectra need a random event");
  if (!e.forces.empty()) {
    const Excitation& x = e.forces.front();
    if (e.kind == Kind::Ddam) bad(e, x.line, "force", "a DDAM event takes its shock at one [[base]]");
    if (e.kind == Kind::ResponseSpectrum)
      bad(e, x.line, x.key,
          "a response spectrum is the shock of a base motion: a response_spectrum event takes its spectra at "
          "[[base]] tables, no force");
    if (e.kind == Kind::Transmissibility)
      bad(e, x.line, x.key,
          "a transmissibility is the response per unit base motion at its [[base]]: it takes no force (a "
          "transfer_function event is the response per unit force)");
  }
  if (!e.motions.empty()) {
    const Excitation& x = e.motions.front();
    if (e.kind == Kind::Drop) bad(e, x.line, "base", "a drop event takes its base motion from [drop]");
    if (e.kind == Kind::TransferFunction)
      bad(e, x.line, x.key,
          "a transfer function is the response per unit force at its [[force]]: it takes no base motion (a "
          "transmissibility event is the response per unit base motion)");
  }
  // A transfer function or transmissibility is the response per unit input
  // at one point.
  if (e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility) {
    const bool force = e.kind == Kind::TransferFunction;
    const std::vector<Excitation>& inputs = force ? e.forces : e.motions;
    if (inputs.size() > 1)
      bad(e, inputs[1].line, inputs[1].key,
          "a " + e.kind_name + " event is the response per unit input at one point, its first [[" +
              (force ? "force" : "base") + "]]: give an event of its own for each other");
  }
}

// What an analysis kind needs of the tables read.
void check_kind_needs(const Event& e) {
  const std::filesystem::path& path = e.file;
  const bool drop_kind = e.kind == Kind::Drop;
  if (drop_kind && !e.drop.present) throw InputError(path.string() + ": a drop event needs a [drop] table");
  const bool unit_input = e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  if (!unit_input && !drop_kind && e.forces.empty() && e.motions.empty())
    throw InputError(path.string() + ": the event has no excitation; give [[force]] or [[base]] tables");
  // A DDAM event's input is the design shock at one supported grid: its
  // design values, not a table.
  if (e.kind == Kind::Ddam) {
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
  check_tables(e, root);
  read_model(r, root, e);
  read_event(r, root, e);
  read_modes(r, root, e);
  read_damping(r, root, e);
  read_excitations(r, root, e);
  read_crosses(r, root, e);
  read_drop(r, root, e);
  check_drop_window(e);
  read_ddam(r, root, e);
  read_requests(r, root, e);
  read_output(r, root, e);
  check_tables_of_kind(e);
  check_kind_needs(e);
  check_keys_of_kind(e);
  time_steps(e);
  return e;
}

}  // namespace vorsk::run
