// The report: takes the function output and the contour output of a run;
// gives each record's peak and RMS, its CSV and its SVG plot, the largest
// value of each result block of the contour output, and where a result is
// not finite.
#include "report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iomanip>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <cstring>
#include <system_error>
#include <thread>

#include "files.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/psd_area.h"

namespace vorsk::run {

size_t Curve::peak_index() const {
  size_t best = 0;
  if (!complex) {
    for (size_t i = 1; i < x.size(); ++i)
      if (std::abs(re[i]) > std::abs(re[best])) best = i;
    return best;
  }
  // Complex: the squared magnitudes decide where they differ by more than
  // the magnitudes' rounding could hide, the magnitudes themselves elsewhere
  // (so the same point as comparing the magnitudes throughout).
  const auto squared = [&](size_t i) { return re[i] * re[i] + im[i] * im[i]; };
  double top = x.empty() ? 0.0 : squared(0);
  for (size_t i = 1; i < x.size(); ++i) {
    const double s = squared(i);
    const bool clear = std::isfinite(s) && std::isfinite(top) && s >= std::numeric_limits<double>::min() &&
                       top >= std::numeric_limits<double>::min() && std::abs(s - top) > 1e-12 * top;
    if (clear ? s > top : magnitude(i) > magnitude(best)) {
      best = i;
      top = s;
    }
  }
  return best;
}

double Curve::rms() const {
  if (x.size() < 2) return x.empty() ? 0.0 : magnitude(0);
  if (!spectral_density) {
    double area = 0.0;
    for (size_t i = 1; i < x.size(); ++i) {
      const double a = magnitude(i - 1), b = magnitude(i);
      area += 0.5 * (a * a + b * b) * (x[i] - x[i - 1]);
    }
    return std::sqrt(std::max(area / (x.back() - x.front()), 0.0));
  }
  // Each interval a power law between its lines, by the library's rule, the
  // values as the library takes them: in single precision.
  double area = 0.0;
  for (size_t i = 1; i < x.size(); ++i)
    area += VORSK_psd_interval_area(x[i - 1], x[i], static_cast<float>(magnitude(i - 1)),
                                    static_cast<float>(magnitude(i)), 0, VORSK_PSD_POWER_LAW_NEAR_FLAT);
  return std::sqrt(std::max(area, 0.0));
}

namespace {

// Record `record` of a function file (false when it cannot be read). The
// points asked for are `expected` (the records of a run share their lines):
// a record of another length is read again at its own, and `expected` set.
bool read_curve(const std::filesystem::path& file, int record, int& expected, Curve& c) {
  MRN_adf_header_s header;
  double* abscissas = nullptr;
  double* ordinates = nullptr;
  int count = 0, is_complex = 0;
  int status = MRN_AFU_read_data_range(file.c_str(), record, -1, 0, expected, &abscissas, &ordinates, &count,
                                       &is_complex, &header);
  if ((status == MRN_OK || status == MRN_ERR_RANGE) && count != expected) {
    SM_free(abscissas);
    SM_free(ordinates);
    abscissas = ordinates = nullptr;
    expected = count;
    status = MRN_AFU_read_data_range(file.c_str(), record, -1, 0, expected, &abscissas, &ordinates, &count,
                                     &is_complex, &header);
  }
  const std::unique_ptr<double, void (*)(void*)> x_owned(abscissas, SM_free), y_owned(ordinates, SM_free);
  if (status != MRN_OK || count != expected) return false;
  c.record = record;
  const char* name = header.texts[2];
  c.name.assign(name, strnlen(name, sizeof header.texts[2]));
  while (!c.name.empty() && (c.name.back() == ' ' || c.name.back() == '\0')) c.name.pop_back();
  c.abscissa_quantity = header.control[14];
  c.spectral_density = header.control[4] == 9 || header.control[4] == 3;
  c.complex = is_complex != 0;
  const size_t n = static_cast<size_t>(count);
  c.x.assign(abscissas, abscissas + n);
  if (c.complex) {
    c.re.resize(n);
    c.im.resize(n);
    for (size_t i = 0; i < n; ++i) {
      c.re[i] = ordinates[2 * i];
      c.im[i] = ordinates[2 * i + 1];
    }
  } else {
    c.re.assign(ordinates, ordinates + n);
  }
  return true;
}

}  // namespace

std::vector<Curve> read_curves(const std::filesystem::path& file) {
  std::vector<Curve> curves;
  if (!std::filesystem::exists(file)) return curves;
  int high = 0;
  if (MRN_AFU_get_records_high_index(file.c_str(), -1, &high) != MRN_OK) return curves;
  // Each record's header and points in one look-up.
  int expected = 0;
  for (int record = 1; record <= high; ++record) {
    Curve c;
    if (read_curve(file, record, expected, c)) curves.push_back(std::move(c));
  }
  return curves;
}

std::string non_finite(const Curve& c) {
  for (size_t i = 0; i < c.x.size(); ++i) {
    const double v = !std::isfinite(c.re[i]) || !c.complex ? c.re[i] : c.im[i];
    if (std::isfinite(v) && std::isfinite(c.x[i])) continue;
    std::ostringstream s;
    s << "holds " << (std::isnan(v) ? "nan" : "inf") << " at point " << i + 1 << " of " << c.x.size() << " ("
      << c.x[i] << (c.abscissa_quantity == 17 ? " s)" : " Hz)");
    return s.str();
  }
  if (c.spectral_density && !std::isfinite(c.rms())) return "has an RMS beyond the range of numbers";
  return "";
}

std::vector<ContourPeak> read_contour_peaks(const std::filesystem::path& file) {
  std::vector<ContourPeak> peaks;
  quillet::Container op2;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || op2.load(file.string()) != 0) return peaks;
  // Node result blocks: identification record (146 words), then entries of
  // 10 * grid + device code, point type and six values (twelve when complex).
  const std::pair<const char*, const char*> quantities[] = {
      {"OUG1", "displacement"}, {"OVG1", "velocity"}, {"OAG1", "acceleration"}};
  const char* const components[] = {"T1", "T2", "T3", "R1", "R2", "R3"};
  constexpr size_t kIdentWords = 146, kNodeType = 2, kAbscissa = 4, kFormat = 8, kStride = 9, kComponent = 26;
  for (const quillet::Table& t : op2.tables()) {
    const auto q = std::find_if(std::begin(quantities), std::end(quantities),
                                [&](const auto& entry) { return t.name == entry.first; });
    if (q == std::end(quantities) || t.records.size() < 3) continue;
    // A block holds identification and data records in pairs after the header.
    for (size_t r = 1; r + 1 < t.records.size(); r += 2) {
      const quillet::Words ident = op2.words(t.records[r]);
      const quillet::Words data = op2.words(t.records[r + 1]);
      if (ident.size() != kIdentWords || ident[kNodeType] != 0) continue;
      const int stride = ident[kStride];
      const bool complex = ident[kFormat] == 2 || ident[kFormat] == 3;
      if (stride != (complex ? 14 : 8) || data.size() % static_cast<size_t>(stride) != 0) continue;
      const int chosen = ident[kComponent];  // 1-6: a field of that component (peaks, RMS)
      std::vector<int> looked;
      if (chosen >= 1 && chosen <= 6) looked = {chosen};
      else looked = {1, 2, 3, 4, 5, 6};
      for (int c : looked) {
        ContourPeak p;
        p.name = std::string(q->first) + " " + q->second + " " + components[c - 1];
        p.abscissa = quillet::as_float(ident[kAbscissa]);
        bool any = false;
        for (size_t e = 0; e < data.size(); e += static_cast<size_t>(stride)) {
          const auto word = [&](int k) { return static_cast<double>(quillet::as_float(data[e + static_cast<size_t>(k)])); };
          double v = word(1 + c);
          if (complex) v = ident[kFormat] == 3 ? std::abs(v) : std::hypot(v, word(7 + c));
          if (!std::isfinite(v) && p.non_finite_id == 0) p.non_finite_id = data[e] / 10;
          if (!any || std::abs(v) > std::abs(p.value)) {
            p.value = v;
            p.id = data[e] / 10;
            any = true;
          }
        }
        // A field of every component shows the components that carry values.
        if (any && (looked.size() == 1 || p.value != 0.0 || p.non_finite_id != 0)) peaks.push_back(std::move(p));
      }
    }
  }
  // Element result blocks: entries of 10 * element + device code and the
  // values of the element type's layout; each block's largest value of any
  // entry word and its element.
  const std::pair<const char*, const char*> element_quantities[] = {
      {"OES", "stress"}, {"OSTR", "strain"}, {"OEF", "force"}};
  constexpr size_t kElementType = 2;
  for (const quillet::Table& t : op2.tables()) {
    const auto q = std::find_if(std::begin(element_quantities), std::end(element_quantities),
                                [&](const auto& entry) { return t.name.rfind(entry.first, 0) == 0; });
    if (q == std::end(element_quantities) || t.records.size() < 3) continue;
    for (size_t r = 1; r + 1 < t.records.size(); r += 2) {
      const quillet::Words ident = op2.words(t.records[r]);
      const quillet::Words data = op2.words(t.records[r + 1]);
      if (ident.size() != kIdentWords || ident[kElementType] <= 0) continue;
      const int stride = ident[kStride];
      if (stride < 2 || data.size() % static_cast<size_t>(stride) != 0) continue;
      ContourPeak p;
      p.element = true;
      // The block's label (its last 32 words of text) names the request.
      constexpr size_t kLabelWord = 114;
      std::string request(sizeof(int32_t) * (kIdentWords - kLabelWord), '\0');
      std::memcpy(request.data(), ident.data() + kLabelWord, request.size());
      request.resize(strnlen(request.c_str(), request.size()));
      while (!request.empty() && request.back() == ' ') request.pop_back();
      char type[9] = {};
      if (OP2_ask_elem_type_struct(ident[kElementType], "", type) == 0) {
        std::string name(type, strnlen(type, 8));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        p.name = t.name + " " + q->second + " " + (name.empty() ? "type " + std::to_string(ident[kElementType]) : name);
      } else {
        p.name = t.name + " " + q->second + " type " + std::to_string(ident[kElementType]);
      }
      if (!request.empty()) p.name = request + " " + p.name;
      p.abscissa = quillet::as_float(ident[kAbscissa]);
      // Complex entries hold their values as pairs (real and imaginary
      // parts, or magnitude and phase): each pair's magnitude is its value.
      const bool pairs = (ident[kFormat] == 2 || ident[kFormat] == 3) && stride % 2 == 1;
      const size_t step = pairs ? 2 : 1;
      bool any = false;
      const auto take = [&](size_t e, size_t k, std::string point) {
        double v = quillet::as_float(data[e + k]);
        if (pairs && ident[kFormat] == 3) v = std::abs(v);
        else if (pairs) v = std::hypot(v, static_cast<double>(quillet::as_float(data[e + k + 1])));
        if (std::isfinite(v) && (!any || std::abs(v) > std::abs(p.value))) {
          p.value = v;
          p.id = data[e] / 10;
          p.point = std::move(point);
          any = true;
        }
      };
      const int chosen = ident[kComponent];  // 1-8: a field of that position of the entry (peaks, RMS)
      if (chosen >= 1 && chosen <= 8 && !pairs) {
        // The words of that position: of a force entry at each of its
        // nodes (the node's grid, then six values); of a bar's or beam's
        // stress at its four stress points (a bar's from word 2, a beam's
        // from word 1); else the one word, whose corner grid the block
        // names for the element of its largest value (words 28 and 29).
        constexpr int kBeamType = 2, kBarType = 34;
        constexpr size_t kPlaceElement = 27, kPlaceGrid = 28;
        constexpr size_t kForceNodeWords = 7;
        const size_t words = static_cast<size_t>(stride);
        const bool forces = q->second == std::string("force");
        const bool line = !forces && (ident[kElementType] == kBeamType || ident[kElementType] == kBarType);
        for (size_t e = 0; e < data.size(); e += words) {
          if (forces) {
            for (size_t at = 1; at + kForceNodeWords <= words && chosen <= 6; at += kForceNodeWords)
              take(e, at + static_cast<size_t>(chosen), "grid " + std::to_string(data[e + at]));
          } else if (line) {
            const size_t first = ident[kElementType] == kBarType ? 2 : 1;
            for (size_t k = 0; k < 4 && first + k < words; ++k) take(e, first + k, std::string("point ") + "CDEF"[k]);
          } else if (static_cast<size_t>(chosen) < words) {
            take(e, static_cast<size_t>(chosen), "");
          }
        }
        if (any && !forces && !line && ident[kPlaceElement] == p.id && ident[kPlaceGrid] > 0)
          p.point = "grid " + std::to_string(ident[kPlaceGrid]);
      } else {
        for (size_t e = 0; e < data.size(); e += static_cast<size_t>(stride))
          for (size_t k = 1; k < static_cast<size_t>(stride); k += step) take(e, k, "");
      }
      if (any) peaks.push_back(std::move(p));
    }
  }
  return peaks;
}

std::string non_finite_element_result(const std::filesystem::path& file) {
  quillet::Container op2;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || op2.load(file.string()) != 0) return "";
  constexpr size_t kIdentWords = 146, kStride = 9;
  for (const quillet::Table& t : op2.tables()) {
    if (t.name.rfind("OES", 0) != 0 && t.name.rfind("OEF", 0) != 0 && t.name.rfind("OSTR", 0) != 0) continue;
    for (size_t r = 1; r + 1 < t.records.size(); r += 2) {
      const quillet::Words ident = op2.words(t.records[r]);
      const quillet::Words data = op2.words(t.records[r + 1]);
      if (ident.size() != kIdentWords) continue;
      const size_t stride = ident[kStride] > 0 ? static_cast<size_t>(ident[kStride]) : 0;
      if (stride < 2 || data.size() % stride != 0) continue;
      for (size_t e = 0; e < data.size(); e += stride)
        for (size_t k = 1; k < stride; ++k)
          if (!std::isfinite(quillet::as_float(data[e + k])))
            return t.name + " element " + std::to_string(data[e] / 10);
    }
  }
  return "";
}

namespace {
bool write_new_file(const std::filesystem::path& path, const std::string& text);
}  // namespace

bool write_csv(const Curve& c, const std::filesystem::path& path) {
  std::ostringstream out;
  out << std::setprecision(9);
  const char* x = c.abscissa_quantity == 17 ? "time (s)" : "frequency (Hz)";
  std::string label = c.label.empty() ? c.name : c.name.empty() ? c.label : c.label + " " + c.name;
  std::replace(label.begin(), label.end(), ',', ';');
  const std::string prefix = label.empty() ? "" : label + " ";
  if (c.complex) {
    out << x << ',' << prefix << "real," << prefix << "imaginary," << prefix << "magnitude\n";
    for (size_t i = 0; i < c.x.size(); ++i) out << c.x[i] << ',' << c.re[i] << ',' << c.im[i] << ',' << c.magnitude(i) << '\n';
  } else {
    out << x << ',' << (label.empty() ? "value" : label) << '\n';
    for (size_t i = 0; i < c.x.size(); ++i) out << c.x[i] << ',' << c.re[i] << '\n';
  }
  return out && write_new_file(path, out.str());
}

namespace {

// Axis ticks: decades on a log axis, 5-6 round steps on a linear one.
std::vector<double> ticks(double low, double high, bool log) {
  std::vector<double> t;
  if (log) {
    for (int e = static_cast<int>(std::floor(low)); e <= static_cast<int>(std::ceil(high)); ++e)
      if (e >= low - 1e-9 && e <= high + 1e-9) t.push_back(e);
    return t;
  }
  const double span = high - low;
  if (!(span > 0)) return {low};
  const double raw = span / 5.0;
  const double unit = std::pow(10.0, std::floor(std::log10(raw)));
  const double step = raw / unit < 2 ? 2 * unit : raw / unit < 5 ? 5 * unit : 10 * unit;
  for (double v = std::ceil(low / step) * step; v <= high + 1e-9 * span; v += step) t.push_back(v);
  return t;
}

// Text of one plot, numbers as a stream's default format would show them
// (shortest of fixed and scientific at `precision` significant digits).
class SvgText {
 public:
  SvgText& operator<<(const char* s) {
    text_ += s;
    return *this;
  }
  SvgText& operator<<(const std::string& s) {
    text_ += s;
    return *this;
  }
  SvgText& operator<<(char c) {
    text_ += c;
    return *this;
  }
  SvgText& operator<<(double v) {
    append_number(text_, v, 6);
    return *this;
  }
  SvgText& operator<<(int v) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    text_.append(buffer, end);
    return *this;
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Text as SVG character data.
std::string escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else if (ch == '&') out += "&amp;";
    else out += ch;
  }
  return out;
}

void label(SvgText& out, double v, bool log) {
  if (log) out << "1e" << static_cast<int>(std::lround(v));
  else append_number(out.text(), v, 4);
}

}  // namespace

namespace {

// The fixed form of a stream's default format, when it is plainly that: v
// finite, not 0, its rounded value below 10^precision and at least 1e-4, and
// not within reach of a tie (the scaled value's own rounding error is far
// below the margin). False leaves the number to the general formatter.
bool append_fixed(std::string& out, double v, int precision) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // 10^e for e = -4 .. 9 (the negative ones rounded: values at their edges go the general way).
  static constexpr double kDecades[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (precision < 1 || precision > 9) return false;
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < kTens[precision])) return false;
  int exponent = precision - 1;  // a in [10^exponent, 10^(exponent + 1))
  while (a < kDecades[exponent + 4]) --exponent;
  if (exponent < 0 && std::fabs(a * kTens[-exponent] - 1.0) < 1e-9) return false;
  const int decimals = precision - 1 - exponent;
  const double scaled = a * kTens[decimals];
  const double whole = std::floor(scaled);
  if (std::fabs(scaled - whole - 0.5) < 1e-6) return false;
  auto digits = static_cast<std::uint64_t>(scaled - whole > 0.5 ? whole + 1.0 : whole);
  if (digits >= static_cast<std::uint64_t>(kTens[precision])) return false;  // carried into the next decade
  char buffer[32];
  char* p = buffer + sizeof buffer;
  int written = 0;
  // Trailing zeros of the decimals are dropped, and the point with them.
  int dropped = 0;
  while (dropped < decimals && digits % 10 == 0) {
    digits /= 10;
    ++dropped;
  }
  const int shown = decimals - dropped;
  do {
    if (written == shown && shown > 0) *--p = '.';
    *--p = static_cast<char>('0' + digits % 10);
    digits /= 10;
    ++written;
  } while (digits != 0 || written <= shown);
  if (std::signbit(v)) *--p = '-';
  out.append(p, buffer + sizeof buffer);
  return true;
}

}  // namespace

void append_number(std::string& out, double v, int precision) {
  if (append_fixed(out, v, precision)) return;
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision).ptr;
  out.append(buffer, end);
}

namespace {

// Writes a pixel coordinate at `p` with two decimals, trailing zeros
// dropped (hundredths of a pixel: finer than any screen or print shows), and
// returns the end; at most 13 characters.
char* put_pixel(char* p, double v) {
  // Points lie within the frame; the clamp only keeps the conversion defined
  // (a NaN, from axes of infinite span, is drawn at 0).
  double scaled = v == v ? std::clamp(v, -1e9, 1e9) * 100.0 : 0.0;
  if (scaled < 0) {
    scaled = -scaled;
    if (scaled >= 0.5) *p++ = '-';
  }
  const auto hundredths = static_cast<std::uint64_t>(scaled + 0.5);
  auto whole = hundredths / 100;
  const auto fraction = static_cast<unsigned>(hundredths % 100);
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (k > 0) *p++ = digits[--k];
  if (fraction != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) *p++ = static_cast<char>('0' + fraction % 10);
  }
  return p;
}

// Writes `text` as a new file `path` (a temporary name of the run): created
// exclusively, never written through what the name holds (a link a user put
// there): that is removed first (the file, never what a link leads to), and
// the file created exclusively again. The usual new name costs no removal;
// an earlier file's blocks are then not flushed on close either (the rewrite
// of hundreds of plots would wait on it). Putting the plots in place renames
// each over whatever is at the plot's name, so a pipe there is replaced.
bool write_new_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) fd = create_new(path, 0666);
  if (fd < 0) return false;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += written;
    left -= static_cast<size_t>(written);
  }
  return ::close(fd) == 0 && left == 0;
}

// The logarithms of the last abscissas plotted on a log axis: the records of
// one run share their abscissas, so each plot after the first takes them
// from here instead of computing them again.
const std::vector<double>& log_abscissas(const std::vector<double>& x) {
  thread_local std::vector<double> abscissas, logs;
  if (abscissas.size() != x.size() ||
      (!x.empty() && std::memcmp(abscissas.data(), x.data(), x.size() * sizeof(double)) != 0)) {
    abscissas = x;
    logs.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) logs[i] = x[i] > 0 ? std::log10(x[i]) : 0.0;
  }
  return logs;
}

}  // namespace

bool write_svg(const Curve& c, const std::filesystem::path& path) {
  const bool log = c.abscissa_quantity != 17;  // frequency responses and PSDs: log-log
  const size_t n = c.x.size();
  // The points drawn: on a log axis those of positive abscissa and value,
  // and only finite ones (NaN marks the others). A complex value on a log
  // axis is held as its squared magnitude (the same order as its logarithm,
  // half of it); its logarithm is taken only of the points drawn.
  thread_local std::vector<double> values;
  values.resize(n);
  const std::vector<double>* logs = log ? &log_abscissas(c.x) : nullptr;
  const double none = std::numeric_limits<double>::quiet_NaN();
  const bool squared = log && c.complex;
  for (size_t i = 0; i < n; ++i) {
    double y = c.re[i];
    if (squared) {
      y = c.re[i] * c.re[i] + c.im[i] * c.im[i];
      // Out of the range of a square (never for values read from single
      // precision): the magnitude's square held within it.
      if (!(y >= std::numeric_limits<double>::min() && y <= std::numeric_limits<double>::max()) &&
          std::isfinite(c.re[i]) && std::isfinite(c.im[i]) && (c.re[i] != 0 || c.im[i] != 0))
        y = std::clamp(c.magnitude(i) * c.magnitude(i), std::numeric_limits<double>::min(),
                       std::numeric_limits<double>::max());
    } else if (log) {
      y = std::abs(y);
    }
    const bool drawn = std::isfinite(c.x[i]) && std::isfinite(y) && (!log || (c.x[i] > 0 && y > 0));
    values[i] = drawn ? y : none;
  }
  const auto abscissa = [&](size_t i) { return log ? (*logs)[i] : c.x[i]; };
  size_t count = 0, low = 0, high = 0, first = n, last = n;
  double x0 = 0, x1 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double y = values[i];
    if (!(y == y)) continue;
    const double x = abscissa(i);
    if (count++ == 0) {
      x0 = x1 = x;
      low = high = first = i;
    } else {
      x0 = std::min(x0, x); x1 = std::max(x1, x);
      if (y < values[low]) low = i;
      if (y > values[high]) high = i;
    }
    last = i;
  }
  // The axis' ends from the lowest and highest magnitude themselves.
  const auto axis_ordinate = [&](size_t i) { return log ? std::log10(c.magnitude(i)) : c.re[i]; };
  double y0 = count == 0 ? 0.0 : axis_ordinate(low), y1 = count == 0 ? 0.0 : axis_ordinate(high);

  const double W = 640, H = 400, left = 70, right = 20, top = 30, bottom = 50;
  SvgText out;
  auto save = [&] { return write_new_file(path, out.text()); };
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // The title names the record (what it holds and the record's own name),
  // the ordinate axis the quantity, its place and unit.
  const std::string what = c.label.empty() ? c.name : c.label;
  const std::string title = c.label.empty() || c.name.empty() ? what : c.label + ", record " + c.name;
  out << "<text x=\"" << W / 2 << "\" y=\"18\" text-anchor=\"middle\" font-size=\"13\">" << escaped(title) << "</text>\n";
  if (count == 0) {
    out << "<text x=\"" << W / 2 << "\" y=\"" << H / 2 << "\" text-anchor=\"middle\">no values to plot</text>\n</svg>\n";
    return save();
  }
  if (log) { y0 = std::floor(y0); y1 = std::ceil(y1); }
  if (!(x1 > x0)) x1 = x0 + 1;
  if (!(y1 > y0)) { y0 -= 1; y1 += 1; }
  const double width = W - left - right;
  const auto sx = [&](double x) { return left + (x - x0) / (x1 - x0) * width; };
  const auto sy = [&](double y) { return H - bottom - (y - y0) / (y1 - y0) * (H - top - bottom); };
  out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << W - left - right << "\" height=\"" << H - top - bottom
      << "\" fill=\"none\" stroke=\"black\"/>\n";
  for (double t : ticks(x0, x1, log)) {
    out << "<line x1=\"" << sx(t) << "\" y1=\"" << top << "\" x2=\"" << sx(t) << "\" y2=\"" << H - bottom << "\" stroke=\"#ddd\"/>\n";
    out << "<text x=\"" << sx(t) << "\" y=\"" << H - bottom + 15 << "\" text-anchor=\"middle\">";
    label(out, t, log);
    out << "</text>\n";
  }
  for (double t : ticks(y0, y1, log)) {
    out << "<line x1=\"" << left << "\" y1=\"" << sy(t) << "\" x2=\"" << W - right << "\" y2=\"" << sy(t) << "\" stroke=\"#ddd\"/>\n";
    out << "<text x=\"" << left - 5 << "\" y=\"" << sy(t) + 4 << "\" text-anchor=\"end\">";
    label(out, t, log);
    out << "</text>\n";
  }
  const char* xname = c.abscissa_quantity == 17 ? "time (s)" : "frequency (Hz)";
  out << "<text x=\"" << (left + W - right) / 2 << "\" y=\"" << H - 12 << "\" text-anchor=\"middle\">" << xname << "</text>\n";
  out << "<text x=\"14\" y=\"" << (top + H - bottom) / 2 << "\" text-anchor=\"middle\" font-size=\"10\" transform=\"rotate(-90 14 "
      << (top + H - bottom) / 2 << ")\">" << escaped(what)
      << (c.spectral_density ? ", spectral density" : c.complex ? ", magnitude" : "") << (log ? " (log)" : "")
      << "</text>\n";
  out << "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\" points=\"";

  // The line needs no more points than the plot has pixel columns: of each
  // run of consecutive points within one column only its lowest and highest
  // are drawn (in their order), and the first and last point of the curve,
  // so every peak and trough stays where it was to the pixel.
  std::string& text = out.text();
  const size_t start = text.size();
  text.resize(start + 28 * count + 16);  // at most 28 characters a point
  char* p = text.data() + start;
  const double columns_per_unit = width / (x1 - x0);
  const double y_scale = (H - top - bottom) / (y1 - y0);
  const auto point = [&](size_t i) {
    p = put_pixel(p, left + (abscissa(i) - x0) * columns_per_unit);
    *p++ = ',';
    const double y = log ? (squared ? 0.5 * std::log10(values[i]) : std::log10(values[i])) : values[i];
    p = put_pixel(p, H - bottom - (y - y0) * y_scale);
    *p++ = ' ';
  };
  point(first);
  size_t lowest = n, highest = n;  // of the current column's run
  long current = 0;
  const auto flush = [&] {
    const size_t a = std::min(lowest, highest), b = std::max(lowest, highest);
    if (a != first && a != last) point(a);
    if (b != a && b != first && b != last) point(b);
  };
  for (size_t i = first; i <= last; ++i) {
    const double y = values[i];
    if (!(y == y)) continue;
    // x0 <= x: the column is the whole part.
    const auto k = static_cast<long>((abscissa(i) - x0) * columns_per_unit);
    if (lowest == n || k != current) {
      if (lowest != n) flush();
      current = k;
      lowest = highest = i;
    } else if (y < values[lowest]) {
      lowest = i;
    } else if (y > values[highest]) {
      highest = i;
    }
  }
  if (lowest != n) flush();
  if (last != first) point(last);
  text.resize(static_cast<size_t>(p - text.data()));
  out << "\"/>\n</svg>\n";
  return save();
}

std::filesystem::path plot_records(const std::filesystem::path& file,
                                   const std::function<std::filesystem::path(Curve&)>& take) {
  if (!std::filesystem::exists(file)) return {};
  int high = 0;
  if (MRN_AFU_get_records_high_index(file.c_str(), -1, &high) != MRN_OK || high <= 0) return {};
  constexpr size_t kRun = 32;  // records read one after another by one thread
  const size_t records = static_cast<size_t>(high), runs = (records + kRun - 1) / kRun;
  const size_t machine = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min({size_t{4}, machine, runs});
  const auto in_turn = [&]() -> std::filesystem::path {
    // Each record read, named and plotted in turn.
    int expected = 0;
    for (size_t r = 0; r < records; ++r) {
      Curve c;
      if (!read_curve(file, static_cast<int>(r + 1), expected, c)) continue;
      const std::filesystem::path plot = take(c);
      if (!plot.empty() && !write_svg(c, plot)) return plot;
    }
    return {};
  };
  if (workers <= 1) return in_turn();  // few records
  // Workers read runs of records and write the plots named so far (those
  // first); the calling thread names each record's plot in record order as
  // soon as the record is read. A plot's curve is let go once it is drawn.
  std::vector<Curve> curves(records);
  std::vector<std::filesystem::path> plots(records);
  std::vector<char> ready(records, 0), whole(records, 0), written(records, 1);
  std::mutex mutex;
  std::condition_variable changed;
  size_t named = 0, next_plot = 0, next_run = 0;  // guarded by mutex
  bool stop = false;
  std::exception_ptr failure;
  const auto fail = [&](std::unique_lock<std::mutex>& lock) {
    if (!lock.owns_lock()) lock.lock();
    if (!failure) failure = std::current_exception();
    stop = true;
    changed.notify_all();
  };
  const auto worker = [&] {
    std::unique_lock lock(mutex);
    try {
      int expected = 0;
      while (!stop) {
        if (next_plot < named) {
          const size_t i = next_plot++;
          lock.unlock();
          if (!plots[i].empty()) written[i] = write_svg(curves[i], plots[i]) ? 1 : 0;
          curves[i] = Curve{};
          lock.lock();
        } else if (next_run < runs) {
          const size_t run = next_run++;
          lock.unlock();
          for (size_t r = run * kRun; r < std::min(records, (run + 1) * kRun); ++r) {
            const bool read = read_curve(file, static_cast<int>(r + 1), expected, curves[r]);
            lock.lock();
            whole[r] = read ? 1 : 0;
            ready[r] = 1;
            changed.notify_all();
            lock.unlock();
          }
          lock.lock();
        } else if (named == records) {
          return;
        } else {
          changed.wait(lock);
        }
      }
    } catch (...) {
      fail(lock);
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    try {
      for (size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // A thread that cannot start: the plots go on with those started, or
      // on this thread alone.
      if (pool.empty()) return in_turn();
    } catch (...) {
      // The started ones stop before they are joined.
      const std::lock_guard guard(mutex);
      stop = true;
      changed.notify_all();
      throw;
    }
    std::unique_lock lock(mutex);
    for (size_t r = 0; r < records && !stop; ++r) {
      changed.wait(lock, [&] { return ready[r] != 0 || stop; });
      if (stop) break;
      lock.unlock();
      try {
        std::filesystem::path plot = whole[r] != 0 ? take(curves[r]) : std::filesystem::path();
        lock.lock();
        plots[r] = std::move(plot);
      } catch (...) {
        fail(lock);
        break;
      }
      named = r + 1;
      changed.notify_all();
    }
    if (!stop) named = records;
    changed.notify_all();
  }
  if (failure) std::rethrow_exception(failure);
  for (size_t r = 0; r < records; ++r)
    if (written[r] == 0) return plots[r];
  return {};
}

}  // namespace vorsk::run
