#include "host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <span>

#include "korba/korba.h"
#include "marnu/marnu.h"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/toolkit.h"

#include "checks.hpp"

namespace vorsk::run {
namespace {

// ---- fields of the event definition, record tables and options ----------
// The event's integer settings (Xihdfld3: field k is int 245 + k of the event definition).
constexpr int kAnalysisKind = 2, kRecoveryVariant = 3, kSet2Modes = 7, kSet1Modes = 8, kRandomMethod = 11,
              kModeRecords = 24, kForceRecords = 26, kMotionRecords = 27, kActiveModes = 28, kExtraPoints = 45,
              kSpacing = 52, kDataKind = 53, kIntervals = 54, kMotionType = 56, kUnitsFirst = 61;
// Floats of the event definition (from 1).
constexpr int kStart = 1, kEnd = 2, kOutputStart = 6, kOutputLength = 7;
// The longest file name the evaluation holds (the rest is cut).
constexpr size_t kLongestEvaluationName = 1024;
// Record fields (from 1).
constexpr int kRecordActive = 1, kRecordSet = 2, kRecordMode = 3, kRecordGrid = 1, kRecordComponent = 2,
              kRecordFunction = 17, kRecordFunctionNumber = 20;
// Availability of the record's nodal results (displacement, velocity,
// acceleration): set on enforced-motion records, whose connection mode the
// model is checked to hold.
constexpr int kRecordNodal = 6;
constexpr int kRealFrequency = 1, kRealDamping = 5, kRealStructural = 6, kRealMass = 8, kRealScale = 1, kRealPhase = 2,
              kRealSpeed = 3, kRealHeight = 4, kRealStep = 9, kRealDuration = 10;
// The design inputs of a DDAM event on its enforced-motion record.
constexpr int kDdamShip = 17, kDdamLocation = 18, kDdamResponse = 19, kDdamDirection = 20;
// Cross records: the event's count, the two members, how the cross-PSD is formed.
constexpr int kCrossRecords = 30, kCrossFirst = 13, kCrossSecond = 14, kCrossKind = 16, kCrossOwnFunction = 3;
// Analysis kinds and evaluation types.
constexpr int kTimeKind = 2, kFrequencyKind = 3, kRandomKind = 4, kSpectrumKind = 5;
constexpr int kStrength = 2;
constexpr int kContours = 1, kPeaks = 31, kRandomContours = 21, kNodeFunctions = 11, kElementFunctions = 16, kTransferFunctions = 91, kTransmissibility = 93;
// The sweep of transfer functions and transmissibility: its first and last
// frequency (float options), the most extra points per interval, the
// spacing of those points (2: linear) and the quantity of a unit base motion.
constexpr int kSweepStart = 151, kSweepEnd = 152, kSweepExtraPoints = 271, kSweepScheme = 276, kSweepInputQuantity = 279;

void put_int(std::vector<int>& ints, int field, int value) { ints[static_cast<size_t>(field - 1)] = value; }
void put_real(std::vector<float>& reals, int field, double value) {
  reals[static_cast<size_t>(field - 1)] = static_cast<float>(value);
}

GRAFEL_op2_unit_s unit_system(const std::string& name) {
  if (name == "mm-t-s") return {2, 18, 8};
  if (name == "in-lbf-s") return {3, 19, 9};
  if (name == "ft-slug-s") return {4, 89, 9};
  return {1, 15, 8};
}
// The event's unit-system codes (length, time, mass, force, temperature) of
// the unit system.
std::array<int, 5> unit_codes(const std::string& name) {
  if (name == "mm-t-s") return {1, 0, 3, 0, 0};
  if (name == "in-lbf-s") return {3, 0, 4, 3, 1};
  if (name == "ft-slug-s") return {4, 0, 5, 3, 1};
  return {0, 0, 0, 0, 0};
}

int component_code(const std::vector<int>& components) {
  if (components.size() == 1) return components[0];
  int code = 1000000;
  for (int c : components) code += static_cast<int>(std::lround(std::pow(10.0, 6 - c)));
  return code;
}

// The table's value at x: on the straight line between its two points about
// x, 0 outside them. The event's points are single precision: a point that
// is the first or last abscissa rounded to single precision takes that end's
// value, though the rounding put it just outside the table.
double interpolate(const Function& f, double x) {
  if (x < f.x.front()) return x == static_cast<float>(f.x.front()) ? f.y.front() : 0.0;
  if (x > f.x.back()) return x == static_cast<float>(f.x.back()) ? f.y.back() : 0.0;
  const auto it = std::upper_bound(f.x.begin(), f.x.end(), x);
  if (it == f.x.end()) return f.y.back();
  const size_t i = static_cast<size_t>(it - f.x.begin());
  const double t = (x - f.x[i - 1]) / (f.x[i] - f.x[i - 1]);
  return f.y[i - 1] + t * (f.y[i] - f.y[i - 1]);
}

// A complex value given as magnitude and phase in degrees, and back.
std::complex<double> from_polar(double magnitude, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return {magnitude * std::cos(radians), magnitude * std::sin(radians)};
}
double degrees_of(std::complex<double> z) { return std::arg(z) * 180.0 / std::numbers::pi; }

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

}  // namespace

std::string message_text(int code) {
  VORSK_init_error_table();
  const char* text = ERROR_decode(code);
  return text != nullptr ? std::string(text) : "code " + std::to_string(code);
}

// ---- modal file --------------------------------------------------------------
namespace {

// Why the eigenvalue table of a modal file cannot be read: the file holds
// none (no LAMA block), or one that does not serve its modes; and whether
// the file ends without the end-of-file mark (a second end key after its last
// block), as a file of a solver run that did not finish does.
std::string eigenvalue_table_fault(const std::filesystem::path& path) {
  std::string why = "its eigenvalue table (frequencies, generalized masses) cannot be read";
  try {
    quillet::Container file;
    if (file.load(path.string()) != 0) return why;
    const auto& tables = file.tables();
    if (std::none_of(tables.begin(), tables.end(), [](const quillet::Table& t) { return t.name == "LAMA"; }))
      why = "it holds no eigenvalue table (LAMA block: the modes' frequencies and generalized masses)";
    // The end key: a Fortran record of one word 0, framed by its length 4.
    std::ifstream in(path, std::ios::binary);
    std::array<int32_t, 3> end{};
    const bool marked = in.seekg(file.data_end()) &&
                        in.read(reinterpret_cast<char*>(end.data()), sizeof end) && end[1] == 0 && end[0] == end[2] &&
                        (end[0] == 4 || end[0] == static_cast<int32_t>(__builtin_bswap32(4u)));
    if (!marked)
      why += "; the file is incomplete: it ends without the end-of-file mark (the run that wrote it stopped, or the "
             "file was cut short)";
  } catch (const std::exception&) {
  }
  return why;
}

}  // namespace

ModalFile::ModalFile(const std::filesystem::path& path, const std::vector<int>& element_ids) {
  if (!std::filesystem::is_regular_file(path)) {
    throw RunError("the modal file " + path.string() + " does not exist", kBadInput);
  }
  if (OP2_open_output2_file(path.c_str(), 1, &host_) != 0) {
    throw RunError(path.string() + ": not a readable OP2 file", kBadInput);
  }
  int unused12 = 0;
  OP2_element_index_s* unused18 = nullptr;
  const int status = OP2_reader_sol(path.c_str(), nullptr, &control[0], &control[1], &control[2], &connection_dofs_,
                                    &loading_dofs_, &modes_, &kind1_, &kind2_, &kind3_, &unused12, 0,
                                    element_ids.data(), static_cast<int>(element_ids.size()), 0, &grid_ids_, &unused18,
                                    &elements_, &grid_list_, &node_info_, &grid_count_, &node_info_count_, &index_);
  if (status != 0) {
    const std::string why = status == 3800011   ? "it holds no normal modes"
                            : status == 3800012 ? "its mode shapes do not match its eigenvalue table"
                            : status == 3800013 ? "it gives no grid list: no GEOM1 block (GRID entries), GPDT or BGPDT "
                                                  "block places its grids; write the model's geometry with the modes"
                                                : "set-up status " + std::to_string(status);
    release();
    throw RunError(path.string() + ": cannot be used as a modal file: " + why, kBadInput);
  }
  path_ = path.string();
  frequencies_.assign(static_cast<size_t>(modes_), 0.0f);
  masses_.assign(static_cast<size_t>(modes_), 1.0f);
  if (modes_ > 0 && OP2_read_modal_prop_for_fortran(control[0], &modes_, masses_.data(), frequencies_.data()) != 0) {
    release();
    throw RunError(path.string() + ": " + eigenvalue_table_fault(path), kBadInput);
  }
}

ModalFile::~ModalFile() { release(); }

namespace {

// Whether the library's toolkit finds its installation folder; without it the
// toolkit never starts, and any call to it reports the installation error.
bool toolkit_installed() {
  const char* base = std::getenv("PMRX_BASE_DIR");
  std::error_code error;
  return base != nullptr && std::filesystem::is_directory(std::filesystem::path(base) / "pmstructures", error);
}

}  // namespace

void ModalFile::release() {
  for (OP2_file_control_s*& c : control) {
    OP2_close_output2_file(c);
    c = nullptr;
  }
  OP2_close_output2_file(host_);
  host_ = nullptr;
  // The library keeps the toolkit's reader of the model (the file mapped) for
  // later evaluations; this host keeps nothing between runs.
  if (!path_.empty() && toolkit_installed()) TQ_ZMK_close_file(path_.c_str());
  path_.clear();
  SM_free(connection_dofs_);
  SM_free(loading_dofs_);
  SM_free(grid_ids_);
  SM_free(elements_);
  SM_free(grid_list_);
  SM_free(node_info_);
  connection_dofs_ = loading_dofs_ = grid_ids_ = nullptr;
  elements_ = nullptr;
  grid_list_ = nullptr;
  node_info_ = nullptr;
  OP2_rec_pos_num_free(&index_);
  index_ = nullptr;
}

std::vector<int> ModalFile::grids() const {
  if (grid_ids_ == nullptr) return {};
  return std::vector<int>(grid_ids_ + 1, grid_ids_ + 1 + grid_ids_[0]);
}

std::vector<int> ModalFile::elements() const {
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_ids == nullptr) return {};
  return std::vector<int>(c->element_ids, c->element_ids + c->element_count);
}

std::set<int> ModalFile::shells() const {
  std::set<int> out;
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_records == nullptr) return out;
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if (info.dimension == 2) out.insert(info.id);
  return out;
}

std::set<int> ModalFile::bars() const {
  std::set<int> out;
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_records == nullptr) return out;
  // Element types 2 and 69 (beams) and 34 (bars) of the file, of one dimension.
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if ((info.type == 2 || info.type == 34 || info.type == 69) && info.dimension != 2) out.insert(info.id);
  return out;
}

std::vector<int> ModalFile::connection_dofs() const {
  if (connection_dofs_ == nullptr) return {};
  return std::vector<int>(connection_dofs_, connection_dofs_ + kind1_);
}

// ---- event arrays --------------------------------------------------------------
namespace {

int analysis_kind(const Event& e) {
  switch (e.kind) {
    case Kind::Random: return kRandomKind;
    case Kind::Time: case Kind::Drop: return kTimeKind;
    case Kind::ResponseSpectrum: case Kind::Ddam: return kSpectrumKind;
    default: return kFrequencyKind;
  }
}

bool unit_input(const Event& e) { return e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility; }

}  // namespace

bool completed_list(const Event& e) {
  return (e.kind == Kind::Frequency || e.kind == Kind::Random) && e.spectral_lines;
}

namespace {

// [event]: the analysis, its range and spacing, units.
void event_table(const Event& e, EventArrays& a) {
  const int kind = analysis_kind(e);
  a.header3(kAnalysisKind) = kind;
  a.header3(kRecoveryVariant) = 1;
  for (int field : {41, 42, 43}) a.header3(field) = -1;
  const bool time = kind == kTimeKind;
  // A given list is completed by the natural frequencies (spacing 0), with
  // every excitation function written at the listed frequencies.
  a.header3(kSpacing) = time || !e.spectral_lines ? 1 : 0;
  a.header3(kExtraPoints) = a.header3(kSpacing) == 0 ? e.extra_points : 0;
  a.header3(kDataKind) = time || kind == kSpectrumKind ? 2 : 5;
  a.header3(kIntervals) = e.intervals;
  a.header3(kRandomMethod) = kind == kRandomKind ? e.random_method : 0;
  const std::map<std::string, int> motion_types = {{"displacement", 8}, {"velocity", 11}, {"acceleration", 12}};
  a.header3(kMotionType) = e.kind == Kind::Ddam ? 101 : e.kind == Kind::Drop ? 12 : motion_types.at(e.base_quantity);
  const auto codes = unit_codes(e.units);
  for (int i = 0; i < 5; ++i) a.header3(kUnitsFirst + i) = codes[static_cast<size_t>(i)];
  a.floats[kStart - 1] = static_cast<float>(e.start);
  a.floats[kEnd - 1] = static_cast<float>(e.end);
  if (time) {
    a.floats[kOutputStart - 1] = static_cast<float>(e.output_start);
    a.floats[kOutputLength - 1] = static_cast<float>(e.output_length);
  }
}

// [modes] and [damping]: one normal-mode record per mode of the file, active
// within the chosen range.
void mode_records(const Event& e, const ModelView& m, EventArrays& a) {
  const int modes = static_cast<int>(m.frequencies.size());
  int active = 0, rigid = 0;
  for (int k = 1; k <= modes; ++k) {
    const double hz = m.frequencies[static_cast<size_t>(k - 1)];
    const bool on = k >= e.first_mode && (e.last_mode == 0 || k <= e.last_mode) &&
                    (e.max_frequency <= 0.0 || hz <= e.max_frequency);
    const bool zero_frequency = std::abs(hz) < 1e-3;
    std::vector<int> ints(20, 0);
    std::vector<float> reals(10, 0.0f);
    put_int(ints, kRecordActive, on ? 1 : 0);
    put_int(ints, kRecordSet, zero_frequency ? 1 : 2);
    put_int(ints, kRecordMode, k);
    for (int field : {6, 7, 8, 9, 10, 16}) put_int(ints, field, 1);  // every result component is available
    put_real(reals, kRealFrequency, hz);
    put_real(reals, kRealDamping, damping_at(e, hz));
    put_real(reals, kRealStructural, e.structural_damping);
    put_real(reals, kRealMass, m.masses[static_cast<size_t>(k - 1)]);
    a.record_ints.insert(a.record_ints.end(), ints.begin(), ints.end());
    a.record_floats.insert(a.record_floats.end(), reals.begin(), reals.end());
    if (on) (zero_frequency ? rigid : active) += 1;
  }
  if (active + rigid == 0) {
    // Name the key that empties the range.
    const std::string key = e.first_mode > modes                             ? "modes.first"
                            : e.last_mode != 0 && e.last_mode < e.first_mode ? "modes.last"
                            : e.max_frequency > 0.0                          ? "modes.max_frequency"
                                                                             : "modes.last";
    bad(e, e.line(key), key,
        "no mode of the model lies in the chosen range (the model has " + std::to_string(modes) + " modes" +
            (modes > 0 ? ", from " + shown(m.frequencies.front()) + " to " + shown(m.frequencies.back()) + " Hz" : "") + ")");
  }
  a.header3(kModeRecords) = modes;
  a.header3(kActiveModes) = active + rigid;
  a.header3(kSet2Modes) = active;
  a.header3(kSet1Modes) = rigid;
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

// Extra points per interval of a transfer-function sweep: the intervals
// between start, the lines and end are divided evenly into steps no longer
// than the event's step (end - start) / intervals; at least extra_points.
int sweep_extra_points(const Event& e, const std::vector<double>& natural) {
  std::vector<double> ends = {e.start};
  for (float f : inserted_lines(natural, e.start, e.end)) ends.push_back(f);
  ends.push_back(e.end);
  double widest = 0.0;
  for (size_t i = 1; i < ends.size(); ++i) widest = std::max(widest, ends[i] - ends[i - 1]);
  const double step = (e.end - e.start) / e.intervals;
  const double steps = std::ceil(widest / step * (1.0 - 1e-9));
  return std::max(static_cast<int>(std::max(steps, 1.0)) - 1, e.extra_points);
}

// [[force]], [[base]], [[cross]] and [drop]: the excitation records, each with
// its function (a record of the excitation-function file or of a given file).
void excitation_records(const Event& e, const ModelView& m, const std::vector<FunctionSource>& sources,
                        const std::string& function_file, EventArrays& a) {
  size_t next = 0;
  auto function_of = [&](std::vector<int>& ints) {
    const FunctionSource& s = sources.at(next++);
    if (s.from == FunctionSource::From::None) return std::string();
    put_int(ints, kRecordFunction, 1);
    put_int(ints, kRecordFunctionNumber, s.record);
    return s.from == FunctionSource::From::Written ? function_file : s.file;
  };
  auto add = [&](const Excitation& x, bool motion) {
    if (!m.grids.count(x.grid)) bad(e, x.line, x.key + ".grid", "grid " + std::to_string(x.grid) + " is not in the model");
    if (motion && std::find(m.dofs.begin(), m.dofs.end(), 10 * x.grid + x.component) == m.dofs.end()) {
      bad(e, x.line, x.key + ".component",
          "grid " + std::to_string(x.grid) + " component " + std::to_string(x.component) +
              " is not a connection degree of freedom of the model: the modal file holds no connection modes for it, "
              "so a base motion there cannot be evaluated");
    }
    if (x.function && !x.function->file.empty() && !std::filesystem::is_regular_file(x.function->file))
      bad(e, x.function->line, x.key + ".file", "the function file " + x.function->file + " does not exist");
    std::vector<int> ints(20, 0);
    std::vector<float> reals(10, 0.0f);
    put_int(ints, kRecordGrid, x.grid);
    put_int(ints, kRecordComponent, x.component);
    if (motion) put_int(ints, kRecordNodal, 1);
    put_real(reals, kRealScale, x.scale);
    put_real(reals, kRealPhase, x.phase);
    const std::string file = function_of(ints);
    if (motion && e.kind == Kind::Ddam) {
      put_int(ints, kDdamShip, e.ddam.ship);
      put_int(ints, kDdamLocation, e.ddam.location);
      put_int(ints, kDdamResponse, e.ddam.response);
      put_int(ints, kDdamDirection, e.ddam.direction);
    }
    a.record_ints.insert(a.record_ints.end(), ints.begin(), ints.end());
    a.record_floats.insert(a.record_floats.end(), reals.begin(), reals.end());
    a.function_files.push_back(file);
  };
  if (!unit_input(e)) {
    for (const Excitation& x : e.forces) add(x, false);
    for (const Excitation& x : e.motions) add(x, true);
    // Cross records: the cross-PSD of two members, read from its own complex
    // function (cross kind 3), after every force and enforced-motion record.
    for (const Cross& c : e.crosses) {
      if (!c.function.file.empty() && !std::filesystem::is_regular_file(c.function.file))
        bad(e, c.function.line, c.key + ".file", "the function file " + c.function.file + " does not exist");
      std::vector<int> ints(20, 0);
      std::vector<float> reals(10, 0.0f);
      put_int(ints, kCrossFirst, c.first);
      put_int(ints, kCrossSecond, c.second);
      put_int(ints, kCrossKind, kCrossOwnFunction);
      const std::string file = function_of(ints);
      a.record_ints.insert(a.record_ints.end(), ints.begin(), ints.end());
      a.record_floats.insert(a.record_floats.end(), reals.begin(), reals.end());
      a.function_files.push_back(file);
    }
    a.header3(kCrossRecords) = static_cast<int>(e.crosses.size());
  }
  a.header3(kForceRecords) = unit_input(e) ? 0 : static_cast<int>(e.forces.size());
  a.header3(kMotionRecords) = unit_input(e) ? 0 : static_cast<int>(e.motions.size());
  if (e.kind == Kind::Drop) {
    const Drop& d = e.drop;
    if (!m.grids.count(d.grid)) bad(e, d.line, "drop.grid", "grid " + std::to_string(d.grid) + " is not in the model");
    if (std::find(m.dofs.begin(), m.dofs.end(), 10 * d.grid + d.component) == m.dofs.end())
      bad(e, d.line, "drop.component", "the model holds no connection mode for this grid and component");
    std::vector<int> ints(20, 0);
    std::vector<float> reals(10, 0.0f);
    put_int(ints, kRecordGrid, d.grid);
    put_int(ints, kRecordComponent, d.component);
    put_int(ints, kRecordNodal, 1);
    put_int(ints, kRecordFunction, d.type);
    put_real(reals, kRealScale, 1.0);
    put_real(reals, kRealSpeed, d.speed);
    put_real(reals, kRealHeight, d.height);
    put_real(reals, kRealStep, d.step);
    put_real(reals, kRealDuration, d.duration);
    a.record_ints.insert(a.record_ints.end(), ints.begin(), ints.end());
    a.record_floats.insert(a.record_floats.end(), reals.begin(), reals.end());
    a.function_files.emplace_back();
    a.header3(kMotionRecords) = 1;
  }
}

// [[request]]: the evaluation type, the selection and the option fields.
void request_options(const Event& e, const ModelView& m, const Request& request, EventArrays& a) {
  const int kind = analysis_kind(e);
  const std::map<std::string, int> node_quantity = {{"displacement", 51}, {"velocity", 56}, {"acceleration", 57}};
  const std::map<std::string, int> contour_quantity = {
      {"displacement", 31}, {"stress", 32}, {"force", 35}, {"velocity", 38}, {"acceleration", 39}};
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
  (nodes ? a.node_ids : a.element_ids) = request.ids;
  a.option(68) = static_cast<int>(a.node_ids.size());
  a.option(69) = static_cast<int>(a.element_ids.size());
  // Function records go to the function file only (store mode 1: field 61 =
  // -1 with field 62 = 0), named without a prefix (field 85 = 0 words).
  a.option(61) = -1;
  a.option(62) = 0;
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
    a.evaluation_type = e.kind == Kind::TransferFunction ? kTransferFunctions : kTransmissibility;
    a.option(273) = input.grid;
    a.option(274) = input.component;
    // The output quantity: a node quantity (its component in field 272),
    // element stresses (4, field 277) or the resultants of shells, their
    // forces (6, field 278); the stress point of bars in field 83.
    const std::map<std::string, int> output_quantity = {
        {"displacement", 1}, {"velocity", 2}, {"acceleration", 3}, {"stress", 4}, {"force", 6}};
    a.option(275) = output_quantity.at(request.quantity);
    // The output component field of these events takes one component (or a
    // count of passes): a code of several would be read as a million passes.
    if (request.components.size() != 1)
      bad(e, e.line(request.key + ".components"), request.key + ".components",
          "a transfer function or transmissibility takes one component per request: give one request per component");
    a.option(nodes ? 272 : request.quantity == "stress" ? 277 : 278) = component_code(request.components);
    if (!nodes) a.option(83) = request.point;
    // The sweep: start and end, the natural frequencies between them as
    // lines, each interval between two of these divided evenly (scheme 2)
    // into as many steps as keep every step within the event's step, and
    // at least extra_points points.
    a.float_option(kSweepStart) = static_cast<float>(e.start);
    a.float_option(kSweepEnd) = static_cast<float>(e.end);
    a.option(kSweepExtraPoints) = sweep_extra_points(e, active_frequencies(e, m));
    // The evaluation sizes the sweep for every interval filled.
    if ((a.option(kSweepExtraPoints) + 1.0) * (a.header3(kSet2Modes) + 1.0) >= INT_MAX)
      bad(e, e.line("event.intervals"), "event.intervals",
          "the sweep of " + std::to_string(e.intervals) + " intervals about " + std::to_string(a.header3(kSet2Modes)) +
              " natural frequencies is beyond the evaluation's rows; give fewer intervals");
    a.option(kSweepScheme) = 2;
    if (motion_input) a.option(kSweepInputQuantity) = e.base_quantity == "displacement" ? 1 : e.base_quantity == "velocity" ? 2 : 3;
  } else if (request.what == Request::What::NodeFunction) {
    a.evaluation_type = kNodeFunctions;
    a.option(node_quantity.at(request.quantity)) = 1;
    a.option(67) = component_code(request.components);
  } else if (request.what == Request::What::ElementFunction) {
    a.evaluation_type = kElementFunctions;
    const bool stress = request.quantity == "stress";
    a.option(stress ? 53 : 59) = 1;
    std::vector<int> sorted = request.components;
    std::sort(sorted.begin(), sorted.end());
    int code = sorted.front();
    if (sorted.size() > 1) {
      // Code 100 + n evaluates the components 1 to n, one pass each.
      for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i) + 1)
          bad(e, e.line(request.key + ".components"), request.key + ".components",
              "several components of an element request are evaluated as the passes of the components 1 to n: give "
              "[1, 2] to [1, 2, 3, 4, 5, 6], or one component" +
                  std::string(stress ? " (1-6 XX YY ZZ XY XZ YZ, 11 von Mises, 12 largest principal, 13 smallest "
                                       "principal, 14 largest shear)"
                                     : "") +
                  "; for another set give one request per component");
      code = 100 + static_cast<int>(sorted.size());
    }
    a.option(stress ? 66 : 65) = code;
    a.option(83) = request.point;
  } else if (request.what == Request::What::Strength) {
    // Checks switched on by their allowables; values kept in memory (option
    // 300) for the summary.
    a.evaluation_type = kStrength;
    a.option(11) = request.yield > 0.0 ? 1 : 0;
    a.option(12) = request.ultimate > 0.0 ? 1 : 0;
    a.option(26) = request.measure;
    a.option(27) = request.location;
    a.float_option(11) = static_cast<float>(request.percent);
    a.float_option(12) = static_cast<float>(request.yield);
    a.float_option(13) = static_cast<float>(request.ultimate);
    if (kind == kRandomKind) a.float_option(14) = static_cast<float>(request.peak_factor);
    if (kind == kSpectrumKind) a.option(230) = e.combination;
    a.option(300) = 1;
  } else if (request.what == Request::What::Peak || request.what == Request::What::Rms) {
    // Five kinds from the first selecting field, a request value, and the
    // components of each kind as eight digit flags.
    const bool peak = request.what == Request::What::Peak;
    a.evaluation_type = peak ? kPeaks : kRandomContours;
    const int first = peak ? 221 : 241;
    const std::map<std::string, int> entry = {{"displacement", 0}, {"acceleration", 1}, {"stress", 2}, {"force", 3}};
    const int e_index = entry.at(request.quantity);
    a.option(first + e_index) = 1;
    a.option(peak ? 240 : 260) = 1;
    if (peak && kind == kSpectrumKind) a.option(230) = e.combination;
    int flags = 0;
    for (int c : request.components) flags += static_cast<int>(std::lround(std::pow(10.0, 8 - c)));
    a.option(first + 10 + std::max(e_index - 1, 0)) = flags;
  } else {
    check_contour_points(e, m, request);
    a.evaluation_type = kContours;
    a.option(contour_quantity.at(request.quantity)) = 1;
    a.option(36) = 1;  // at the selected response points
    a.option(45) = static_cast<int>(request.at.size());
    for (double x : request.at) a.points.push_back(static_cast<float>(x));
  }
}

}  // namespace

std::vector<FunctionSource> function_sources(const Event& e) {
  std::vector<FunctionSource> out;
  if (unit_input(e)) return out;
  const bool random = e.kind == Kind::Random;
  const bool listed = !e.frequencies.empty();
  // With spectral lines the natural frequencies are points of every
  // function: the host writes each one there (a file's too), so that the
  // load at a natural frequency is the function's own value.
  const bool lines = completed_list(e);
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

EventArrays event_arrays(const Event& e, const ModalFile& model, const Request& request,
                         const std::string& function_file) {
  EventArrays a;
  a.units = unit_system(e.units);
  ModelView m;
  const std::vector<int> grid_list = model.grids();
  m.grids.insert(grid_list.begin(), grid_list.end());
  m.dofs = model.connection_dofs();
  m.frequencies = model.frequencies();
  m.masses = model.masses();
  event_table(e, a);
  if (completed_list(e)) check_point_spacing(e);
  mode_records(e, m, a);
  const std::vector<FunctionSource> sources = function_sources(e);
  excitation_records(e, m, sources, function_file, a);
  if (std::any_of(sources.begin(), sources.end(), [](const FunctionSource& s) { return s.from == FunctionSource::From::Written; }) &&
      completed_list(e)) {
    // The functions hold the natural frequencies as points of their own.
    a.lines = function_lines(event_points(e), active_frequencies(e, m));
    a.header3(kIntervals) = e.intervals + static_cast<int>(a.lines.size());
  }
  request_options(e, m, request, a);
  return a;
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
  const int n = e.intervals + 1;
  const double step = even_step(e);
  // The event's points: evenly spaced, or the given list; and the lines
  // among them.
  std::vector<float> listed;
  if (!e.frequencies.empty() || !lines.empty()) {
    listed = event_points(e);
    std::vector<float> none;
    insert_lines(listed, none, 0, lines);
  }
  std::vector<double> points;
  if (listed.empty())
    for (int j = 0; j < n; ++j) points.push_back(static_cast<float>(j * step + static_cast<float>(e.start)));
  else
    points.assign(listed.begin(), listed.end());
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

// ---- progress --------------------------------------------------------------------
std::atomic<int> ProgressBar::cancel{0};

ProgressBar::ProgressBar(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0) {
  TQ_SOLVE_add_callback_reasons();
  CALLBACK_register(TQ_SOLVE_begin_reason, &ProgressBar::on_begin, this);
  CALLBACK_register(TQ_SOLVE_update_reason, &ProgressBar::on_update, this);
  CALLBACK_register(TQ_SOLVE_end_reason, &ProgressBar::on_end, this);
}

ProgressBar::~ProgressBar() {
  CALLBACK_unregister(TQ_SOLVE_begin_reason, &ProgressBar::on_begin, this);
  CALLBACK_unregister(TQ_SOLVE_update_reason, &ProgressBar::on_update, this);
  CALLBACK_unregister(TQ_SOLVE_end_reason, &ProgressBar::on_end, this);
}

void ProgressBar::draw(const TQ_SOLVE_progress_callback_data_s& p, bool last) {
  const int total = std::max(p.total, 1);
  const double done = std::clamp(static_cast<double>(p.step) / total, 0.0, 1.0);
  const std::string message = p.message != nullptr ? p.message : (p.title != nullptr ? p.title : "");
  if (p.message != nullptr) stage_ = p.message;
  if (quiet_) return;
  if (terminal_) {
    const int width = 30;
    const int filled = static_cast<int>(done * width + 0.5);
    std::fprintf(stderr, "\r[%s%s] %3d%% %-40.40s", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<int>(done * 100 + 0.5),
                 message.c_str());
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  } else {
    const int tenth = static_cast<int>(done * 10);
    if (tenth != last_tenth_ || last) {
      std::fprintf(stderr, "progress %3d%% %s\n", static_cast<int>(done * 100 + 0.5), message.c_str());
      last_tenth_ = tenth;
    }
  }
}

void ProgressBar::reset() {
  stage_.clear();
  last_tenth_ = -1;
}

int ProgressBar::on_begin(int, void* data, void* user) {
  auto* self = static_cast<ProgressBar*>(user);
  self->last_tenth_ = -1;
  self->draw(*static_cast<TQ_SOLVE_progress_callback_data_s*>(data), false);
  return 0;
}

int ProgressBar::on_update(int, void* data, void* user) {
  auto* p = static_cast<TQ_SOLVE_progress_callback_data_s*>(data);
  if (cancel.load() != 0) p->cancel = 1;
  static_cast<ProgressBar*>(user)->draw(*p, false);
  return 0;
}

int ProgressBar::on_end(int, void* data, void* user) {
  auto* p = static_cast<TQ_SOLVE_progress_callback_data_s*>(data);
  TQ_SOLVE_progress_callback_data_s shown = *p;
  if (p->cancel == 0) shown.step = shown.total;
  static_cast<ProgressBar*>(user)->draw(shown, true);
  return 0;
}

// ---- the run -------------------------------------------------------------------------
namespace {

std::string describe(const Request& r) {
  std::string what = r.what == Request::What::NodeFunction      ? "node function"
                     : r.what == Request::What::ElementFunction ? "element function"
                     : r.what == Request::What::Contour         ? "contour"
                     : r.what == Request::What::Peak            ? "peaks"
                     : r.what == Request::What::Strength        ? "strength"
                                                                : "rms contour";
  return r.key + " (" + what + ", " + r.quantity + ")";
}

int afu_records(const std::string& file) {
  if (!std::filesystem::exists(file)) return 0;
  int count = 0;
  return MRN_AFU_ask_record_count(file.c_str(), &count) == MRN_OK ? count : 0;
}

// The words of a shell fibre (option 64: 1 top, 3 bottom).
std::string fibre_words(int fibre) { return fibre == 1 ? "top fibre" : fibre == 3 ? "bottom fibre" : ""; }

// The largest value of each check of a strength result in memory (steps:
// yield, then ultimate, as switched on) and its element; a check an
// earlier pass of the request gave (another fibre of its shells, another
// stress point of its bars and beams) keeps the larger of the two. A value
// that is not finite is kept over any finite one, of any point or fibre:
// the run refuses it.
void collect_strength(const Request& r, const EventArrays& a, const TQ_contour_result_s* contours,
                      const std::set<int>& shells, int fibre, std::vector<StrengthPeak>& out) {
  const auto replaces = [](double value, double kept) {
    return (!std::isfinite(value) && std::isfinite(kept)) || std::abs(value) > std::abs(kept);
  };
  std::vector<std::string> checks;
  if (a.int_options[10] != 0) checks.emplace_back("yield");
  if (a.int_options[11] != 0) checks.emplace_back("ultimate");
  for (size_t s = 0; s < checks.size(); ++s) {
    StrengthPeak p{r.key, checks[s], 0.0, 0, {}};
    if (contours != nullptr && static_cast<int>(s) < contours->count) {
      const TQ_contour_step_s& step = contours->steps[s];
      const auto* entries = static_cast<const TQ_contour_element_s*>(step.tables[TQ_CONTOUR_STRENGTH]);
      for (int i = 0; entries != nullptr && i < step.element_count; ++i)
        for (float v : entries[i].values)
          if (p.element == 0 || replaces(v, p.value)) {
            p.value = v;
            p.element = entries[i].id;
          }
    }
    if (shells.count(p.element)) p.fibre = fibre_words(fibre);
    const auto same = std::find_if(out.begin(), out.end(), [&](const StrengthPeak& q) {
      return q.request == p.request && q.check == p.check;
    });
    if (same == out.end()) out.push_back(p);
    else if (p.element != 0 && (same->element == 0 || replaces(p.value, same->value))) *same = p;
  }
}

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
// negative eigenvalue or (near) zero frequency, and, for a random event, a
// mode in range whose half-power band holds too few lines for its peak and
// area.
std::vector<std::string> event_warnings(const Event& e, const ModalFile& model) {
  std::vector<std::string> out;
  std::vector<std::pair<int, double>> active;  // mode number, Hz
  for (size_t k = 0; k < model.frequencies().size(); ++k) {
    const int mode = static_cast<int>(k) + 1;
    const double hz = model.frequencies()[k];
    const bool on = mode >= e.first_mode && (e.last_mode == 0 || mode <= e.last_mode) &&
                    (e.max_frequency <= 0.0 || hz <= e.max_frequency);
    if (on) active.emplace_back(mode, hz);
  }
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
  for (const auto& m : active) {
    const bool below = !eigenvalues.empty() && eigenvalues[static_cast<size_t>(m.first - 1)] < 0.0;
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

// Library statuses of a store too small for the event's lines.
bool out_of_memory(int status) { return status >= 3802537 && status <= 3802546; }

// Whether two requests' arrays define the same event: the definition, the
// mode and excitation records, their functions and the units. The modal
// response depends on these alone (the options, selections and points are
// the request's).
bool same_event(const EventArrays& a, const EventArrays& b) {
  return a.ints == b.ints && a.floats == b.floats && a.record_ints == b.record_ints &&
         a.record_floats == b.record_floats && a.function_files == b.function_files &&
         std::memcmp(&a.units, &b.units, sizeof a.units) == 0;
}

}  // namespace

int store_memory_words(const Event& event, int modes) {
  // Lines of the event: the intervals' ends and, with spectral lines, a few
  // about each mode.
  const double lines = event.intervals + 1.0 + (event.spectral_lines ? modes * (2.0 * event.extra_points + 3.0) : 0.0);
  const double inputs = static_cast<double>(event.forces.size() + event.motions.size());
  const double m = modes;
  double columns = m + inputs * (inputs + 1.0);  // modal responses; input spectra and their conversions
  if (event.kind == Kind::Random) columns += m * (m + 1.0) / 2.0 + m * inputs;
  const double wanted = 1.25 * 2.0 * columns * lines + kHostMemoryWords;  // complex values, two words each
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  const double most = std::min<double>(INT_MAX, machine > 0.0 ? machine / 4.0 / sizeof(int) : kHostMemoryWords);
  return static_cast<int>(std::clamp(wanted, static_cast<double>(kHostMemoryWords), std::max<double>(most, kHostMemoryWords)));
}

double work_store_need(const Event& event, const EventArrays& a) {
  const double points = a.header3(kIntervals) + 1.0, lines = a.header3(kSet2Modes);
  double words = 0.0;
  if (a.evaluation_type == kTransferFunctions || a.evaluation_type == kTransmissibility) {
    // The sweep: its frequencies, unit values and their merge, and the
    // frequency list the response reads.
    words = 8.0 * ((a.option(kSweepExtraPoints) + 1.0) * (lines + 1.0) + 1.0);
  } else if (event.kind == Kind::Frequency || event.kind == Kind::Random) {
    const bool random = event.kind == Kind::Random;
    if (a.header3(kSpacing) == 0) {
      // A completed list: every function merged whole with the lines and
      // refined (frequencies, values, the merge's own copies; a random
      // event its two members too), and the list the response reads.
      const double merged = (lines + points - 1.0) * (a.header3(kExtraPoints) + 1.0) + 1.0;
      words = (random ? 8.0 : 4.0) * merged + (random ? 7.0 : 5.0) * (points + lines) + 2.0 * merged;
    } else {
      // The functions' own points: the list the response reads.
      words = 2.0 * points;
    }
  }
  // Everything else streams in blocks of the free store.
  return 1.25 * words + kWorkStoreWords;
}

void prepare_output_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // A file without a name, gone with its descriptor: a run killed at any
  // moment leaves nothing of it. Where the file system makes no such file,
  // the system's check of the folder's write permission, which makes nothing.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool writable = fd >= 0;
  if (fd >= 0)
    close(fd);
  else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
    writable = faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable) throw RunError("the output folder " + dir.string() + " cannot be written", kOutputFailed);
}

RunResult run_event(const Event& e, const RunOptions& options, OutputFiles& outputs) {
  const auto begin = std::chrono::steady_clock::now();
  RunResult result;
  // The longest name an output gets (a temporary name) must fit a path, and
  // the evaluation's names: it holds the names of the files it writes and
  // reads (its store files named after the function output) within 1 024
  // characters.
  const size_t longest = (options.out_dir / ("." + e.output_name + ".exc.afu.4294967295.tmp")).native().size();
  const size_t most = std::min<size_t>(PATH_MAX - 1, kLongestEvaluationName);
  if (longest > most)
    bad(e, e.line("output.name"), "output.name",
        "in the output folder " + options.out_dir.string() + " the names of the files are " + std::to_string(longest) +
            " characters long (at most " + std::to_string(most) + "): give a shorter name or folder");

  std::vector<int> elements;
  for (const Request& r : e.requests)
    if (r.quantity == "stress" || r.quantity == "force") elements.insert(elements.end(), r.ids.begin(), r.ids.end());
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  std::filesystem::path model_path = e.model;
  std::error_code error;
  if (!std::filesystem::exists(model_path, error) && e.model_given.is_relative() &&
      std::filesystem::exists(options.out_dir / e.model_given, error)) {
    model_path = options.out_dir / e.model_given;
  }
  if (!std::filesystem::exists(model_path, error))
    bad(e, e.model_line, "model.file", "the modal file " + e.model.string() + " does not exist");
  ModalFile model(model_path, elements);
  result.model = model_path;
  const std::vector<int> model_elements = model.elements();
  check_requests(e, model);
  result.warnings = event_warnings(e, model);
  result.grids = static_cast<int>(model.grids().size());
  result.elements = static_cast<int>(model_elements.size());
  result.modes = model.modes();
  if (!model.frequencies().empty()) {
    result.lowest_hz = *std::min_element(model.frequencies().begin(), model.frequencies().end());
    result.highest_hz = *std::max_element(model.frequencies().begin(), model.frequencies().end());
  }

  // The files the run reads, and the outputs it writes (never one of them).
  outputs.protect(model_path, "model.file");
  outputs.protect(e.file, "the event file");
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list)
      if (x.function && !x.function->file.empty()) outputs.protect(x.function->file, x.key + ".file");
  for (const Cross& c : e.crosses)
    if (!c.function.file.empty()) outputs.protect(c.function.file, c.key + ".file");
  const std::vector<FunctionSource> sources = function_sources(e);
  const bool writes_functions = std::any_of(sources.begin(), sources.end(), [](const FunctionSource& s) {
    return s.from == FunctionSource::From::Written;
  });
  const std::string function_file =
      writes_functions ? outputs.add(e.output_name + ".exc.afu", "the excitation functions").string() : std::string();
  // The function output is written by function requests alone (else only
  // where the evaluation gives records).
  const bool function_requests = std::any_of(e.requests.begin(), e.requests.end(), [](const Request& r) {
    return r.what == Request::What::NodeFunction || r.what == Request::What::ElementFunction;
  });
  result.afu = outputs.add(e.output_name + ".afu", "the function output", function_requests);
  const bool contours = std::any_of(e.requests.begin(), e.requests.end(), [](const Request& r) {
    return r.what == Request::What::Contour || r.what == Request::What::Peak || r.what == Request::What::Rms;
  });
  if (contours) result.op2 = outputs.add(e.output_name + ".op2", "the contour output");

  // Check every request before anything is written. A stress request of
  // shell elements is evaluated once for each fibre it asks for (option 64;
  // peak and rms: option 297): the top one over its elements, the bottom one
  // over its shells (over all of them when it names the fibre). The arrays of
  // one evaluation are built again when it runs: what the run holds per
  // evaluation does not grow with the number of requests.
  const std::set<int> shells = model.shells();
  // An element function of forces is evaluated over its other elements
  // (their element forces, option 59), then over its shells (their
  // resultants, option 60).
  struct Pass {
    const Request* request;
    std::vector<int> ids;  // the shells alone for the bottom fibre of both or their resultants, the bars and
                           // beams alone for their other stress points; empty: the request's elements
    int fibre;             // 1 top, 3 bottom, 0 none
    bool resultants = false;
    int point = 0;  // strength: the stress point of bars and beams (option 83: 1-4 for C-F), 0 none
  };
  std::vector<Pass> passes;
  const std::set<int> bars = model.bars();
  for (const Request& r : e.requests) {
    const size_t first = passes.size();
    std::vector<int> own, others;
    for (int id : r.ids)
      (shells.count(id) ? own : others).push_back(id);
    if (r.what == Request::What::ElementFunction && r.quantity == "force" && !unit_input(e) && !own.empty()) {
      if (!others.empty()) passes.push_back({&r, std::move(others), 0});
      passes.push_back({&r, std::move(own), 0, true});
      continue;
    }
    const bool layered = r.quantity == "stress" && r.what != Request::What::Contour && !own.empty();
    for (int fibre : {1, 3}) {
      if (layered && r.fibre != 0 && r.fibre != fibre) continue;
      if (!layered && fibre == 3) break;
      passes.push_back({&r, layered && r.fibre == 0 && fibre == 3 ? std::move(own) : std::vector<int>{},
                        layered ? fibre : 0});
    }
    // The strength of a bar or beam is the largest over its four stress
    // points at both ends: the request's first pass takes point C, one pass
    // over its bars and beams each of D, E and F.
    if (r.what == Request::What::Strength) {
      std::vector<int> lines;
      for (int id : r.ids)
        if (bars.count(id)) lines.push_back(id);
      if (lines.empty()) continue;
      passes[first].point = 1;
      for (int point : {2, 3, 4}) passes.push_back({&r, lines, 0, false, point});
    }
  }
  const auto pass_arrays = [&](const Pass& p) {
    EventArrays a;
    if (p.ids.empty()) {
      a = event_arrays(e, model, *p.request, function_file);
    } else {
      Request part = *p.request;
      part.ids = p.ids;
      a = event_arrays(e, model, part, function_file);
    }
    if (p.resultants) {
      a.option(59) = 0;
      a.option(60) = 1;
      a.option(81) = a.option(65);
    }
    const Request::What what = p.request->what;
    if (p.fibre != 0 && (what == Request::What::Peak || what == Request::What::Rms))
      a.option(297) = p.fibre == 1 ? 1 : 2;
    else if (p.fibre != 0)
      a.option(64) = p.fibre;
    if (p.point != 0) a.option(83) = p.point;
    return a;
  };
  // The evaluation's work store: sized from the event, at most what it can
  // address and half the machine's memory.
  double work_need = 0.0;
  std::vector<float> lines;  // the natural frequencies the written functions hold (the same for every request)
  for (const Pass& p : passes) {
    EventArrays a = pass_arrays(p);
    result.active_modes = a.header3(kActiveModes);
    work_need = std::max(work_need, work_store_need(e, a));
    if (&p == &passes.front()) lines = std::move(a.lines);
  }
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  const double work_most = std::min<double>(INT_MAX, machine > 0.0 ? machine / 2.0 / sizeof(float) : INT_MAX);
  if (work_need > work_most) {
    const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
    bad(e, e.line(key), key,
        "the " + std::to_string(e.intervals + 1) + " points of the event need a work store of about " +
            shown(work_need * sizeof(float) / (1 << 20)) + " MB, more than the " + shown(work_most * sizeof(float) / (1 << 20)) +
            " MB the evaluation can take (" + (work_most < INT_MAX ? "half this machine's memory" : "the most it addresses") +
            "); give fewer intervals or extra points");
  }
  const int work_words = static_cast<int>(work_need);

  // The output folder made only now that the run is about to write.
  prepare_output_folder(options.out_dir);
  outputs.lock();
  // The library's hypermatrix files are named after the function output
  // (its last three letters replaced): scratch of this process.
  for (const char* suffix : {"sef", "spf"}) {
    std::string name = result.afu.string();
    name.replace(name.size() - 3, 3, suffix);
    outputs.scratch(name);
  }
  if (ProgressBar::cancel.load() != 0) throw RunError("cancelled before the evaluation; no file was changed", kCancelled);
  if (!write_excitation_functions(e, sources, function_file, lines)) outputs.write_failed(function_file);

  ProgressBar progress(options.quiet);
  // Zeroed pages that the library never touches cost no memory.
  const long words = options.store_mib > 0 ? std::clamp<long>(options.store_mib << 18, kHostMemoryWords, INT_MAX)
                                           : store_memory_words(e, result.active_modes);
  const std::unique_ptr<int, decltype(&std::free)> memory_array(
      static_cast<int*>(std::calloc(static_cast<std::size_t>(words), sizeof(int))), &std::free);
  if (!memory_array) throw RunError("cannot take " + std::to_string(words / (1 << 18)) + " MiB of store memory", kEvaluationFailed);
  const std::span<int> memory(memory_array.get(), static_cast<std::size_t>(words));
  // The library's in/out flag of the modal response: 1 when the previous
  // evaluation left the event's modal response complete in the permanent
  // store file (this process's scratch), which the next evaluation of the
  // same event then reads instead of forming it again; 0 starts afresh.
  int inout = 0;
  EventArrays previous;
  for (size_t k = 0; k < passes.size(); ++k) {
    EventArrays a = pass_arrays(passes[k]);
    a.option(kWorkStoreOption) = work_words;
    const Request& r = *passes[k].request;
    const std::string label = passes[k].fibre != 0 ? r.key + " " + fibre_words(passes[k].fibre) : r.key;
    if (k == 0 || !same_event(previous, a)) inout = 0;
    OP2_file_control_s* output = nullptr;
    TQ_OP2_add_data_s* header = nullptr;
    if (a.evaluation_type == kContours || a.evaluation_type == kPeaks || a.evaluation_type == kRandomContours) {
      const int status = OP2_writer_general_infor_sol(result.op2.c_str(), model.control[0], &output, &header,
                                                      e.output_name.c_str(), label.c_str(), a.int_options.data(),
                                                      a.float_options.data(), a.evaluation_type, 0);
      if (status != 0) {
        if (outputs.out_of_space()) outputs.write_failed(result.op2);
        throw RunError("cannot open the output OP2 file " + outputs.final_name(result.op2).string() + ": " +
                           message_text(status),
                       kOutputFailed);
      }
    }
    if (a.evaluation_type == kStrength) {
      // Strength values stay in memory (option 300): the header is made, no file touched.
      const std::filesystem::path untouched = options.out_dir / (e.output_name + ".op2");
      const int status = OP2_writer_general_infor_sol(untouched.c_str(), model.control[0], &output, &header, e.output_name.c_str(),
                                                      r.key.c_str(), a.int_options.data(), a.float_options.data(),
                                                      a.evaluation_type, 0);
      if (status != 0) throw RunError("cannot set up the strength output: " + message_text(status), kOutputFailed);
    }
    std::vector<ADF_file_rec_s> references;
    for (const std::string& f : a.function_files) references.push_back({f.c_str(), -1, 0, nullptr});
    std::string afu = result.afu.string();
    const int before = afu_records(afu);
    TQ_contour_result_s* contour_values = nullptr;
    progress.reset();
    const int status = TQ_EVN_Entry(
        memory.data(), static_cast<int>(memory.size()), model.control[0], model.control[1], model.control[2], output,
        header, &a.units, model.connection_dofs_, model.loading_dofs_, model.grid_ids_, nullptr, model.elements_,
        model.grid_list_, model.node_info_, model.grid_count_, model.node_info_count_, model.index_, model.modes_,
        model.kind1_, model.kind3_, a.node_ids.data(), static_cast<int>(a.node_ids.size()), a.element_ids.data(),
        static_cast<int>(a.element_ids.size()), nullptr, a.ints.data(), a.record_ints.data(), a.floats.data(),
        a.record_floats.data(), a.int_options.data(), a.float_options.data(), a.points.empty() ? nullptr : a.points.data(),
        &inout, a.evaluation_type, 0, 0, nullptr, afu.data(), references.empty() ? nullptr : references.data(),
        &contour_values, a.option(300));
    if (status == 0 && a.evaluation_type == kStrength)
      collect_strength(r, a, contour_values, shells, passes[k].fibre, result.strengths);
    TQ_contour_result_free(contour_values);
    if (output != nullptr) OP2_close_output2_file(output);
    OP2_wrt_param_free(header);
    if (a.int_options[294] != 0 || ProgressBar::cancel.load() != 0)
      throw RunError("cancelled during " + describe(r) + "; the earlier results are left as they were", kCancelled);
    if (status != 0) {
      if (const auto full = outputs.out_of_space()) outputs.write_failed(*full);
      if (status == MRN_ERR_WRITE) outputs.write_failed(result.afu);
      if (out_of_memory(status)) {
        // Only the work store runs out: the matrix store pages to its files.
        // The excitations' spectra and their products take it when there are
        // more of them than modes: their count is too large.
        const size_t inputs = e.forces.size() + e.motions.size();
        if (inputs * (inputs + 1) > static_cast<size_t>(std::max(a.header3(kActiveModes), 1))) {
          const bool forces = e.forces.size() >= e.motions.size();
          const std::string key = forces ? "force" : "base";
          bad(e, (forces ? e.forces : e.motions).front().line, key,
              "the event's " + std::to_string(e.forces.size()) + " [[force]] and " + std::to_string(e.motions.size()) +
                  " [[base]] tables are more than the evaluation of " + describe(r) + " holds (its work store of " +
                  shown(static_cast<double>(work_words) * sizeof(float) / (1 << 20)) +
                  " MB ran out); give fewer excitations (" + message_text(status) + ")");
        }
        const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
        bad(e, e.line(key), key,
            "the " + std::to_string(e.intervals + 1) + " points of the event need more work store than the " +
                shown(static_cast<double>(work_words) * sizeof(float) / (1 << 20)) + " MB sized from them for " +
                describe(r) + "; give fewer intervals or extra points (" + message_text(status) + ")");
      }
      const std::string stage = progress.stage().empty() ? "" : " at the step \"" + progress.stage() + "\"";
      throw RunError("the evaluation of " + describe(r) + " failed" + stage + ": " + message_text(status) +
                         " (code " + std::to_string(status) + ")",
                     kEvaluationFailed);
    }
    const bool functions = r.what == Request::What::NodeFunction || r.what == Request::What::ElementFunction;
    const int after = afu_records(afu);
    if (functions && after <= before) {
      throw RunError("the evaluation of " + describe(r) + " reported success but wrote no function record", kEvaluationFailed);
    }
    for (int record = before + 1; record <= after; ++record) {
      MRN_adf_header_s header;
      if (MRN_AFU_read_header(afu.c_str(), record, -1, &header) == MRN_OK)
        result.labels[record] = record_label(e, r, model, header);
    }
    previous = std::move(a);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

}  // namespace vorsk::run
