// The excitation files: takes the event; gives where each excitation's
// function comes from, and writes the functions the host makes.
#include "excitation_files.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "checks.hpp"
#include "event_arrays.hpp"
#include "event_points.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "messages.hpp"
#include "vorsk/vorsk.h"

namespace vorsk::run {
namespace {

// A complex value given as magnitude and phase in degrees, and back.
std::complex<double> from_polar(double magnitude, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return {magnitude * std::cos(radians), magnitude * std::sin(radians)};
}
double degrees_of(std::complex<double> z) { return std::arg(z) * 180.0 / std::numbers::pi; }

}  // namespace

std::vector<FunctionSource> function_sources(const Event& e) {
  std::vector<FunctionSource> out;
  if (unit_input(e)) return out;
  const bool random = e.kind == Kind::Random;
  const bool listed = !e.frequencies.empty();
  // With spectral lines the natural frequencies are points of every
  // function, and a response spectrum is read there: the host writes each
  // one there (a file's too), so that the load at a natural frequency is the
  // function's own value.
  const bool lines = completed_list(e) || e.kind == Kind::ResponseSpectrum;
  int written = 0;
  // A random event's PSD is the square of the amplitude: the table is
  // multiplied by scale^2 (a cross-spectrum by the two members' scales).
  auto take = [&](const Function* f, double factor, bool complex, bool magnitude_phase, const std::string& key,
                  int line) {
    FunctionSource s;
    s.factor = factor;
    s.complex = complex;
    s.magnitude_phase = magnitude_phase;
    if (f != nullptr && !f->file.empty() && factor == 1.0 && !lines) {
      s.from = FunctionSource::From::File;
      s.file = f->file;
      s.record = f->record;
    } else if (f != nullptr || factor != 1.0 || listed) {
      s.from = FunctionSource::From::Written;
      s.record = ++written;
      s.table = f;
    }
    if (f != nullptr && f->file.empty()) {
      double largest = 0.0;
      for (double y : f->y) largest = std::max(largest, std::abs(y));
      for (double y : f->y2) largest = std::max(largest, std::abs(y));
      if (largest * std::abs(factor) > std::numeric_limits<float>::max())
        bad(e, line, key, "the table times the factor of the scales (" + shown(factor) + ") is beyond single precision");
    }
    out.push_back(s);
  };
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list) {
      // The evaluation multiplies the function by the scale in single precision.
      if (!random && x.function && x.function->file.empty()) {
        double largest = 0.0;
        for (double y : x.function->y) largest = std::max(largest, std::abs(y));
        if (largest * std::abs(x.scale) > std::numeric_limits<float>::max())
          bad(e, e.line(x.key + ".scale"), x.key + ".scale",
              "the table times the scale (" + shown(x.scale) + ") is beyond single precision (largest value " +
                  shown(largest) + ")");
      }
      take(x.function ? &*x.function : nullptr, random ? x.scale * x.scale : 1.0, false, false, x.key + ".scale", x.line);
    }
  const std::vector<Excitation>& members = e.forces.empty() ? e.motions : e.forces;
  for (const Cross& c : e.crosses) {
    const auto scale = [&](int k) { return k >= 1 && k <= static_cast<int>(members.size()) ? members[static_cast<size_t>(k - 1)].scale : 1.0; };
    take(&c.function, scale(c.first) * scale(c.second), true, c.magnitude_phase, c.key + ".table", c.line);
  }
  return out;
}

namespace {

// Writes one function record; false when the file cannot take it.
bool add_function(const std::string& file, int number, bool spectral, bool time, int form, const std::vector<float>& x,
                  double start, double step, const std::vector<float>& values, bool complex) {
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  h.ints[3] = number;
  const auto word = [&h](int k, int value) { h.control[k - 1] = value; };
  const auto real_word = [&h](int k, float value) { std::memcpy(&h.control[k - 1], &value, sizeof value); };
  const int n = static_cast<int>(complex ? values.size() / 2 : values.size());
  word(1, number);
  word(5, spectral ? 9 : 1);  // 9: a spectral density
  word(12, form);             // 2 real, 5 real/imaginary, 7 magnitude/phase (degrees)
  word(13, x.empty() ? 1 : 0);  // evenly spaced, or at the listed abscissas
  word(14, n);
  word(15, time ? 17 : 18);     // abscissa: time or frequency
  real_word(97, static_cast<float>(start));
  real_word(98, static_cast<float>(step));
  return MRN_AFU_add_record(file.c_str(), -1, &h, x.empty() ? nullptr : x.data(), values.data(), n, x.empty() ? 1 : 0,
                            complex ? 1 : 0) == MRN_OK;
}

// Inserts `lines` into the points `x` (and their values, `width` floats per
// point): each value taken on the straight line between the two points
// about the line, 0 outside the points.
void insert_lines(std::vector<float>& x, std::vector<float>& values, size_t width, const std::vector<float>& lines) {
  std::vector<float> xs, vs;
  size_t i = 0;
  auto take = [&](size_t k) {
    xs.push_back(x[k]);
    vs.insert(vs.end(), values.begin() + static_cast<long>(k * width), values.begin() + static_cast<long>((k + 1) * width));
  };
  for (float f : lines) {
    while (i < x.size() && x[i] <= f) take(i++);
    xs.push_back(f);
    for (size_t c = 0; c < width; ++c) {
      double v = 0.0;
      if (i > 0 && i < x.size()) {
        const double t = (static_cast<double>(f) - x[i - 1]) / (static_cast<double>(x[i]) - x[i - 1]);
        v = values[(i - 1) * width + c] + t * (values[i * width + c] - values[(i - 1) * width + c]);
      } else if (i > 0 && f == x[i - 1]) {
        v = values[(i - 1) * width + c];
      }
      vs.push_back(static_cast<float>(v));
    }
  }
  while (i < x.size()) take(i++);
  x = std::move(xs);
  values = std::move(vs);
}

// The points `meant` (those held as `held`) with `lines` among them, each
// where insert_lines puts it among the held points; a line is meant as the
// mode records give it.
std::vector<double> with_lines(const std::vector<float>& held, const std::vector<double>& meant,
                               const std::vector<float>& lines) {
  std::vector<double> out;
  size_t i = 0;
  for (float f : lines) {
    while (i < held.size() && held[i] <= f) out.push_back(meant[i++]);
    out.push_back(f);
  }
  out.insert(out.end(), meant.begin() + static_cast<long>(i), meant.end());
  return out;
}

// Copies record `s.record` of `s.file` into `file` as record `number`, its
// values times s.factor; with `lines`, the event's points of the record and
// the lines between them.
bool copy_scaled(const Event& e, const FunctionSource& s, const std::string& key, int line, const std::string& file,
                 int number, const std::vector<float>& lines) {
  MRN_adf_header_s h;
  double* x = nullptr;
  double* y = nullptr;
  int count = 0, complex = 0;
  if (MRN_AFU_read_header(s.file.c_str(), s.record, -1, &h) != MRN_OK)
    bad(e, line, key, "record " + std::to_string(s.record) + " of " + s.file + " cannot be read");
  if (MRN_AFU_read_data(s.file.c_str(), s.record, -1, &x, &y, &count, &complex) != MRN_OK || count < 1) {
    SM_free(x);
    SM_free(y);
    bad(e, line, key, "record " + std::to_string(s.record) + " of " + s.file + " cannot be read");
  }
  const int form = h.control[11];
  const bool magnitude_phase = complex != 0 && form == 7;
  std::vector<float> values(static_cast<size_t>(complex != 0 ? 2 * count : count));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(y[i] * s.factor);
  if (magnitude_phase) {
    for (size_t i = 0; i < values.size(); i += 2) {
      values[i] = static_cast<float>(std::abs(y[i] * s.factor));
      values[i + 1] = static_cast<float>(y[i + 1] + (s.factor < 0.0 ? 180.0 : 0.0));
    }
  }
  // Checked after scaling, as an inline table is: every value within single precision.
  const auto beyond = std::find_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); });
  if (beyond != values.end()) {
    const size_t point = static_cast<size_t>(beyond - values.begin()) / (complex != 0 ? 2 : 1);
    const double value = y[beyond - values.begin()], at = x[point];
    SM_free(x);
    SM_free(y);
    bad(e, line, key,
        "record " + std::to_string(s.record) + " of " + s.file + " times the factor of the scales (" + shown(s.factor) +
            ") is beyond single precision: its value " + shown(value) + " at " + shown(at) + " gives " +
            shown(value * s.factor));
  }
  std::vector<float> abscissas(x, x + count);
  SM_free(x);
  SM_free(y);
  bool even = h.control[12] == 1;
  if (!lines.empty()) {
    // The record must hold the event's points (it may hold more, such as
    // the lines); it is taken at the event's points and the lines, a line
    // it does not hold on the straight line between its neighbours.
    std::vector<float> targets = event_points(e);
    std::vector<float> none;
    insert_lines(targets, none, 0, lines);
    const size_t width = complex != 0 ? 2 : 1;
    std::vector<float> taken;
    for (size_t t = 0; t < targets.size(); ++t) {
      const float at = targets[t];
      const float below = t > 0 ? at - targets[t - 1] : std::numeric_limits<float>::infinity();
      const float above = t + 1 < targets.size() ? targets[t + 1] - at : std::numeric_limits<float>::infinity();
      // A part of the step about the point, and no less than single precision tells apart.
      const double tolerance =
          std::max(0.01 * std::min(below, above), 4.0 * std::numeric_limits<float>::epsilon() * std::abs(at));
      const auto it = std::lower_bound(abscissas.begin(), abscissas.end(), at);
      const size_t i = static_cast<size_t>(it - abscissas.begin());
      size_t match = abscissas.size();
      if (i < abscissas.size() && abscissas[i] - at <= tolerance) match = i;
      else if (i > 0 && at - abscissas[i - 1] <= tolerance) match = i - 1;
      if (match < abscissas.size()) {
        for (size_t c = 0; c < width; ++c) taken.push_back(values[match * width + c]);
        continue;
      }
      if (std::find(lines.begin(), lines.end(), at) == lines.end())
        bad(e, line, key,
            "record " + std::to_string(s.record) + " of " + s.file + " holds no point at " + shown(at) +
                " Hz, a frequency of the event: a function file must hold the event's points");
      if (i == 0 || i == abscissas.size()) {
        taken.insert(taken.end(), width, 0.0f);
        continue;
      }
      const double u = (static_cast<double>(at) - abscissas[i - 1]) / (static_cast<double>(abscissas[i]) - abscissas[i - 1]);
      if (magnitude_phase) {
        // On the straight line between the two complex values, as the
        // evaluation takes the record (not the magnitude and the phase
        // apart, which runs the long way round between 170 and -170 degrees).
        const auto value = [&](size_t k) { return from_polar(values[2 * k], values[2 * k + 1]); };
        const std::complex<double> v = value(i - 1) + u * (value(i) - value(i - 1));
        taken.push_back(static_cast<float>(std::abs(v)));
        taken.push_back(static_cast<float>(degrees_of(v)));
        continue;
      }
      for (size_t c = 0; c < width; ++c)
        taken.push_back(static_cast<float>(values[(i - 1) * width + c] +
                                           u * (values[i * width + c] - values[(i - 1) * width + c])));
    }
    abscissas = std::move(targets);
    values = std::move(taken);
    count = static_cast<int>(abscissas.size());
    even = false;
  }
  h.ints[3] = number;
  h.control[0] = number;
  return MRN_AFU_add_record(file.c_str(), -1, &h, even ? nullptr : abscissas.data(), values.data(), count, even ? 1 : 0,
                            complex) == MRN_OK;
}

}  // namespace

bool write_excitation_functions(const Event& e, const std::vector<FunctionSource>& sources,
                                const std::string& function_file, const std::vector<float>& lines) {
  if (std::none_of(sources.begin(), sources.end(),
                   [](const FunctionSource& s) { return s.from == FunctionSource::From::Written; }))
    return true;
  if (MRN_AFU_create_empty_afu(function_file.c_str()) != MRN_OK) return false;
  const bool time = e.kind == Kind::Time || e.kind == Kind::Drop;
  const bool spectral = e.kind == Kind::Random;
  const double step = even_step(e);
  // The event's points: evenly spaced, or the given list; and the lines
  // among them. `listed` holds them as the functions do (written out where
  // they are not evenly spaced), `points` as the event means them: a table
  // is sampled there, so that one reaching `end` holds at the last point
  // though its single-precision value lies past `end`.
  std::vector<float> listed;
  std::vector<double> points = event_abscissas(e);
  if (!e.frequencies.empty() || !lines.empty()) {
    listed = event_points(e);
    points = with_lines(listed, points, lines);
    std::vector<float> none;
    insert_lines(listed, none, 0, lines);
  }
  // Keys and lines of the sources, in their order.
  std::vector<std::pair<std::string, int>> keys;
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list) keys.emplace_back(x.key + ".file", x.function ? x.function->line : x.line);
  for (const Cross& c : e.crosses) keys.emplace_back(c.key + ".file", c.function.line);
  for (size_t k = 0; k < sources.size(); ++k) {
    const FunctionSource& s = sources[k];
    if (s.from != FunctionSource::From::Written) continue;
    if (s.table != nullptr && !s.table->file.empty()) {
      FunctionSource copy = s;
      copy.file = s.table->file;
      copy.record = s.table->record;
      if (!copy_scaled(e, copy, keys[k].first, keys[k].second, function_file, s.record, lines)) return false;
      continue;
    }
    std::vector<float> values;
    if (s.table == nullptr) {
      values.assign(points.size(), static_cast<float>(s.factor));  // a constant
    } else if (!s.complex) {
      for (double x : points) values.push_back(static_cast<float>(s.factor * interpolate(*s.table, x)));
    } else {
      // The real and imaginary parts, each on straight lines between the
      // table's points (a magnitude-phase table's too, as the evaluation
      // takes such a function).
      Function real = *s.table, imaginary = *s.table;
      imaginary.y = s.table->y2;
      if (s.magnitude_phase)
        for (size_t i = 0; i < real.y.size(); ++i) {
          const std::complex<double> z = from_polar(s.table->y[i], s.table->y2[i]);
          real.y[i] = z.real();
          imaginary.y[i] = z.imag();
        }
      for (double x : points) {
        const std::complex<double> v =
            s.factor * std::complex<double>(interpolate(real, x), interpolate(imaginary, x));
        values.push_back(static_cast<float>(s.magnitude_phase ? std::abs(v) : v.real()));
        values.push_back(static_cast<float>(s.magnitude_phase ? degrees_of(v) : v.imag()));
      }
    }
    const int form = !s.complex ? 2 : s.magnitude_phase ? 7 : 5;
    if (!add_function(function_file, s.record, spectral || s.complex, time && !s.complex, form, listed, e.start, step,
                      values, s.complex))
      return false;
  }
  return true;
}
}  // namespace vorsk::run
