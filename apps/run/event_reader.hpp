// The reader of an event file's values: takes a table of the parsed file
// and a key; gives the key's value (a number, integer, string, boolean,
// list, table of points, excitation or cross-spectrum), refusing at the
// key, with the file and line, a value of another type or out of bounds,
// and a key the table does not know.
#pragma once

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "event_file.hpp"
#include "files.hpp"
#include "messages.hpp"

namespace vorsk::run {

// The longest output name: its files' names, and their temporary names in
// the output folder, stay within NAME_MAX.
constexpr size_t kLongestOutputName = NAME_MAX - 48;

inline std::string where(const Event& e, int line) {
  std::ostringstream s;
  s << e.file.string() << ":" << line << ": ";
  return s.str();
}

inline int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

class Reader {
 public:
  explicit Reader(Event& e) : e_(e) {}

  // A number the evaluation can hold: finite, within single precision, and
  // for frequencies and times at most kLargestAbscissa.
  double checked(double v, int line, const std::string& key, bool abscissa = false) const {
    if (!std::isfinite(v)) bad(e_, line, key, "expected a finite number, not " + std::string(std::isnan(v) ? "nan" : "inf"));
    if (std::abs(v) > std::numeric_limits<float>::max())
      bad(e_, line, key, "the value " + shown(v) + " is beyond single precision (at most 3.4e38 in magnitude)");
    if (abscissa && std::abs(v) > kLargestAbscissa)
      bad(e_, line, key, "the value " + shown(v) + " is beyond the largest frequency or time the evaluation takes (" +
                             shown(kLargestAbscissa) + ")");
    return v;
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
        bad(e_, line_of(v), shown + "." + name, "unknown key; expected one of: " + expected);
      }
    }
  }

  double number(const toml::table& t, const std::string& shown, const char* key, double fallback, bool required = false,
                bool positive = false, bool abscissa = false) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) bad(e_, line_of_table(t), shown + "." + key, "missing; a number is required");
      return fallback;
    }
    const auto v = n->value<double>();
    if (!n->is_number() || !v) {
      const std::string unit = unit_of(shown, key);
      bad(e_, line_of(*n), shown + "." + key,
          "expected a number" + (unit.empty() ? "" : " in " + unit + " (the unit is not written)") + ", not " +
              given(*n));
    }
    checked(*v, line_of(*n), shown + "." + key, abscissa);
    if (positive && !(*v > 0.0)) bad(e_, line_of(*n), shown + "." + key, "expected a number above 0");
    return *v;
  }

  int integer(const toml::table& t, const std::string& shown, const char* key, int fallback, bool required = false,
              int low = INT32_MIN, int high = INT32_MAX) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) bad(e_, line_of_table(t), shown + "." + key, "missing; an integer is required");
      return fallback;
    }
    const auto v = n->value_exact<int64_t>();
    const std::string bounds = low != INT32_MIN && high != INT32_MAX ? " from " + std::to_string(low) + " to " +
                                                                           std::to_string(high)
                               : low != INT32_MIN ? " of at least " + std::to_string(low)
                               : high != INT32_MAX ? " of at most " + std::to_string(high)
                                                   : "";
    if (!v) bad(e_, line_of(*n), shown + "." + key, "expected an integer" + bounds + ", not " + given(*n));
    if (*v < low || *v > high)
      bad(e_, line_of(*n), shown + "." + key, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(*v);
  }

  std::string text(const toml::table& t, const std::string& shown, const char* key, const std::string& fallback,
                   bool required = false, const std::vector<std::string>& choices = {}) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) bad(e_, line_of_table(t), shown + "." + key, "missing; a string is required");
      return fallback;
    }
    const auto v = n->value_exact<std::string>();
    if (!v) bad(e_, line_of(*n), shown + "." + key, "expected a string");
    if (!choices.empty() && std::find(choices.begin(), choices.end(), *v) == choices.end()) {
      std::string all;
      for (const auto& c : choices) all += (all.empty() ? "" : ", ") + c;
      bad(e_, line_of(*n), shown + "." + key, "'" + *v + "' is not one of: " + all);
    }
    return *v;
  }

  // What a value of another type than its key takes is, for the refusal: a
  // short string of printable characters as given, else its type.
  static std::string given(const toml::node& n) {
    if (const auto text = n.value_exact<std::string>()) {
      const bool printable = text->size() <= 40 && std::all_of(text->begin(), text->end(), [](char c) {
                               return c >= 0x20 && c < 0x7f;
                             });
      return printable ? "the string \"" + *text + "\"" : "a string";
    }
    if (const auto flag = n.value_exact<bool>()) return *flag ? "true" : "false";
    if (const auto number = n.value_exact<double>()) return shown(*number);
    if (n.is_array()) return "an array";
    if (n.is_table()) return "a table";
    return "a date or time";
  }

  // The unit the event file takes a number key in ("" for a ratio or count):
  // a frequency or a time, by the event's kind, where the key takes either.
  std::string unit_of(const std::string& table_shown, const char* key) const {
    std::string table = table_shown;
    if (const size_t open = table.find('['); open != std::string::npos) table = table.substr(0, open) + "[]";
    for (const KeyDef& d : kKeys) {
      if (table != d.table || std::string_view(key) != d.key) continue;
      const std::string_view unit = d.unit;
      if (unit == "-") return "";
      if (unit == "Hz or s") return e_.kind == Kind::Time || e_.kind == Kind::Drop ? "s" : "Hz";
      return std::string(unit);
    }
    return "";
  }

  bool boolean(const toml::table& t, const std::string& shown, const char* key, bool fallback) const {
    const toml::node* n = t.get(key);
    if (n == nullptr) return fallback;
    const auto v = n->value_exact<bool>();
    if (!v) bad(e_, line_of(*n), shown + "." + key, "expected true or false");
    return *v;
  }

  std::vector<int> integers(const toml::table& t, const std::string& shown, const char* key) const {
    std::vector<int> out;
    const toml::node* n = t.get(key);
    if (n == nullptr) return out;
    const toml::array* a = n->as_array();
    if (a == nullptr) bad(e_, line_of(*n), shown + "." + key, "expected an array of integers");
    for (const toml::node& item : *a) {
      const auto v = item.value_exact<int64_t>();
      if (!v || *v < INT32_MIN || *v > INT32_MAX) bad(e_, line_of(*n), shown + "." + key, "expected an array of integers");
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
    if (a == nullptr) bad(e_, line_of(*n), shown + "." + key, "expected an array of numbers");
    for (const toml::node& item : *a) {
      const auto v = item.value<double>();
      if (!item.is_number() || !v) bad(e_, line_of(*n), shown + "." + key, "expected an array of numbers");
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
      bad(e_, e_.line(key), key, std::string(what) + " " + shown(static_cast<double>(*twice)) +
                                     " is given more than once; give each once");
  }

  // A table of [x, y] pairs with increasing x.
  Function points(const toml::node& n, const std::string& shown) const {
    Function f;
    f.line = line_of(n);
    const toml::array* a = n.as_array();
    if (a == nullptr || a->size() < 2) bad(e_, line_of(n), shown, "expected an array of at least two [x, y] pairs");
    for (const toml::node& item : *a) {
      const toml::array* pair = item.as_array();
      std::optional<double> x, y;
      if (pair != nullptr && pair->size() == 2 && (*pair)[0].is_number() && (*pair)[1].is_number()) {
        x = (*pair)[0].value<double>();
        y = (*pair)[1].value<double>();
      }
      if (!x || !y) bad(e_, line_of(item), shown, "expected [x, y] pairs of numbers");
      checked(*x, line_of(item), shown, true);
      checked(*y, line_of(item), shown);
      if (!f.x.empty() && !(*x > f.x.back())) bad(e_, line_of(item), shown, "the abscissas must increase");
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
    if (a == nullptr || a->size() < 2) bad(e_, line_of(n), shown, "expected an array of at least two [x, y1, y2] triples");
    for (const toml::node& item : *a) {
      const toml::array* triple = item.as_array();
      std::optional<double> x, y1, y2;
      if (triple != nullptr && triple->size() == 3 && (*triple)[0].is_number() && (*triple)[1].is_number() &&
          (*triple)[2].is_number()) {
        x = (*triple)[0].value<double>();
        y1 = (*triple)[1].value<double>();
        y2 = (*triple)[2].value<double>();
      }
      if (!x || !y1 || !y2) bad(e_, line_of(item), shown, "expected [x, y1, y2] triples of numbers");
      checked(*x, line_of(item), shown, true);
      checked(*y1, line_of(item), shown);
      checked(*y2, line_of(item), shown);
      if (!f.x.empty() && !(*x > f.x.back())) bad(e_, line_of(item), shown, "the abscissas must increase");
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
    if (table != nullptr && file != nullptr) bad(e_, line_of(*file), shown + ".file", "give either table or file, not both");
    if (table == nullptr && file == nullptr) bad(e_, c.line, shown + ".table", "missing; give table or file");
    if (file != nullptr && t.get("form") != nullptr)
      bad(e_, line_of(*t.get("form")), shown + ".form", "only with table (a file's record states its own form)");
    if (table != nullptr) {
      if (t.get("record") != nullptr) bad(e_, line_of(*t.get("record")), shown + ".record", "only with file");
      c.function = complex_points(*table, shown + ".table");
      if (c.magnitude_phase)
        for (double m : c.function.y)
          if (m < 0.0) bad(e_, c.function.line, shown + ".table", "a magnitude cannot be negative");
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
      bad(e_, line_of(*t.get("scale")), shown + ".scale",
          "the square of the scale (the factor on the PSD) is beyond single precision (at most 1.8e19 in magnitude)");
    x.phase = number(t, shown, "phase", 0.0);
    const toml::node* table = t.get("table");
    const toml::node* file = t.get("file");
    if (table != nullptr && file != nullptr) bad(e_, line_of(*file), shown + ".file", "give either table or file, not both");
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
      bad(e_, line_of(*t.get("record")), shown + ".record", "only with file");
    }
    return x;
  }

  // A file name the system can open: no part longer than NAME_MAX, the whole
  // (beside the event file) within PATH_MAX.
  void path_length(const std::string& given, int line, const std::string& key) const {
    const std::filesystem::path whole = e_.file.parent_path() / given;
    for (const auto& part : whole)
      if (part.native().size() > static_cast<size_t>(NAME_MAX))
        bad(e_, line, key, "a part of the path is " + std::to_string(part.native().size()) + " characters long (at most " +
                               std::to_string(NAME_MAX) + ")");
    if (whole.native().size() >= static_cast<size_t>(PATH_MAX))
      bad(e_, line, key, "the path is " + std::to_string(whole.native().size()) + " characters long (at most " +
                             std::to_string(PATH_MAX - 1) + ")");
  }

  // The base name of the files written: a plain file name in the output
  // folder, short enough for the longest name made from it.
  void output_name(const std::string& name) const {
    const int line = e_.line("output.name");
    if (name.empty() || name == "." || name == "..")
      bad(e_, line, "output.name", "expected a file name (not empty, '.' or '..')");
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
      bad(e_, line, "output.name", "expected a file name without a folder ('/'): the files go into the output folder");
    // The commands the program prints to put files back by hand name the
    // name's files, each command on a line of its own: no line break, tab
    // or other control character (C0, DEL or C1) splits one or moves the
    // cursor. The refusal shows the event file's name, which the name may
    // be, with its control characters escaped.
    if (has_control_character(name)) {
      const std::string why = "the name holds a control character (a line break, a tab, ...), which no name of its files "
                              "may hold: the commands this program prints to put them back by hand name them, each "
                              "command on a line of its own; give a name without one";
      const std::string key = line == 0 ? ": key 'output.name' (not given: the event file's name)"
                                        : ":" + std::to_string(line) + ": key 'output.name'";
      throw InputError(shown_name(e_.file.string()) + key + ": " + why);
    }
    // The excitation functions of name N are N.exc.afu, the function output
    // of the name N.exc: one file, and one name's leftovers the other's.
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exc") == 0) {
      const std::string why = "the name ends in '.exc': its files would be those of the name without it (" +
                              name.substr(0, name.size() - 4) +
                              ".exc.afu holds that name's excitation functions); give another name";
      if (line == 0) throw InputError(e_.file.string() + ": key 'output.name' (not given: the event file's name): " + why);
      bad(e_, line, "output.name", why);
    }
    if (name.size() > kLongestOutputName)
      bad(e_, line, "output.name", "the name is " + std::to_string(name.size()) + " bytes long (at most " +
                                       std::to_string(kLongestOutputName) + " bytes)");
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
    if (!n->is_table()) bad(e_, line_of(*n), name, "expected a table [" + std::string(name) + "]");
    return n->as_table();
  }

  std::vector<const toml::table*> tables(const toml::table& root, const char* name) const {
    std::vector<const toml::table*> out;
    const toml::node* n = root.get(name);
    if (n == nullptr) return out;
    if (!n->is_array_of_tables())
      bad(e_, line_of(*n), name, "expected tables [[" + std::string(name) + "]]");
    for (const toml::node& item : *n->as_array()) out.push_back(item.as_table());
    return out;
  }

 private:
  Event& e_;
};

}  // namespace vorsk::run
