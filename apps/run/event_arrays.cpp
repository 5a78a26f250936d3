// The event's arrays: takes the checked event, the modal file and one
// request; gives the arrays the evaluation takes for it.
#include "event_arrays.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>

#include "active_modes.hpp"
#include "checks.hpp"
#include "event_fields.hpp"
#include "event_points.hpp"
#include "excitation_files.hpp"
#include "messages.hpp"

namespace vorsk::run {
namespace {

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

int analysis_kind(const Event& e) {
  switch (e.kind) {
    case Kind::Random: return kRandomKind;
    case Kind::Time: case Kind::Drop: return kTimeKind;
    case Kind::ResponseSpectrum: case Kind::Ddam: return kSpectrumKind;
    default: return kFrequencyKind;
  }
}

}  // namespace

bool unit_input(const Event& e) { return e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility; }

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
    const bool on = mode_active(e, m.numbers[static_cast<size_t>(k - 1)], hz);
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
  a.header3(kModeRecords) = modes;
  a.header3(kActiveModes) = active + rigid;
  a.header3(kSet2Modes) = active;
  a.header3(kSet1Modes) = rigid;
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
void excitation_records(const Event& e, const std::vector<FunctionSource>& sources,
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
    const Excitation& input = inputs.front();  // there, in the model (check_event)
    a.evaluation_type = e.kind == Kind::TransferFunction ? kTransferFunctions : kTransmissibility;
    a.option(273) = input.grid;
    a.option(274) = input.component;
    // The output quantity: a node quantity (its component in field 272),
    // element stresses (4, field 277) or the resultants of shells, their
    // forces (6, field 278); the stress point of bars in field 83.
    const std::map<std::string, int> output_quantity = {
        {"displacement", 1}, {"velocity", 2}, {"acceleration", 3}, {"stress", 4}, {"force", 6}};
    a.option(275) = output_quantity.at(request.quantity);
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
    a.evaluation_type = kContours;
    a.option(contour_quantity.at(request.quantity)) = 1;
    a.option(36) = 1;  // at the selected response points
    a.option(45) = static_cast<int>(request.at.size());
    for (double x : request.at) a.points.push_back(static_cast<float>(x));
  }
}

}  // namespace

EventArrays event_arrays(const Event& e, const ModalFile& model, const Request& request,
                         const std::string& function_file) {
  EventArrays a;
  a.units = unit_system(e.units);
  const ModelView m = model_view(model);
  event_table(e, a);
  mode_records(e, m, a);
  const std::vector<FunctionSource> sources = function_sources(e);
  excitation_records(e, sources, function_file, a);
  const bool written =
      std::any_of(sources.begin(), sources.end(), [](const FunctionSource& s) { return s.from == FunctionSource::From::Written; });
  if (written && completed_list(e)) {
    // The functions hold the natural frequencies as points of their own,
    // and the points that keep the extra points off the ends of tables.
    const std::vector<float> points = event_points(e);
    a.lines = function_lines(points, active_frequencies(e, m));
    std::vector<const Function*> tables;
    for (const FunctionSource& s : sources)
      if (s.table != nullptr && s.table->file.empty()) tables.push_back(s.table);
    if (a.header3(kExtraPoints) > 0 && !tables.empty()) {
      const std::vector<float> ends =
          table_end_points(points, event_abscissas(e), a.lines, tables, a.header3(kExtraPoints));
      const size_t lines = a.lines.size();
      a.lines.insert(a.lines.end(), ends.begin(), ends.end());
      std::inplace_merge(a.lines.begin(), a.lines.begin() + static_cast<long>(lines), a.lines.end());
    }
    a.header3(kIntervals) = e.intervals + static_cast<int>(a.lines.size());
  } else if (written && e.kind == Kind::ResponseSpectrum) {
    // The evaluation reads a spectrum at the natural frequencies: written
    // there, each mode takes the table's own value, whatever the intervals
    // and wherever the mode lies against start and end.
    a.lines = spectrum_lines(event_points(e), active_frequencies(e, m));
    a.header3(kIntervals) = e.intervals + static_cast<int>(a.lines.size());
  }
  request_options(e, m, request, a);
  return a;
}
}  // namespace vorsk::run
