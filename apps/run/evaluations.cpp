// The evaluations: takes the checked event, the modal file and the passes
// of its requests; gives their arrays, the work store, and the results.
#include "evaluations.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "checks.hpp"
#include "errors.hpp"
#include "event_fields.hpp"
#include "korba/korba.h"
#include "labels.hpp"
#include "marnu/marnu.h"
#include "messages.hpp"
#include "progress.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/toolkit.h"
#include "vorsk/vorsk.h"

namespace vorsk::run {
namespace {

int afu_records(const std::string& file) {
  if (!std::filesystem::exists(file)) return 0;
  int count = 0;
  return MRN_AFU_ask_record_count(file.c_str(), &count) == MRN_OK ? count : 0;
}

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

// What every evaluation of a run shares.
struct Evaluation {
  const Event& e;
  const RunOptions& options;
  const ModalFile& model;
  OutputFiles& outputs;
  RunResult& result;
  ProgressBar& progress;
  std::span<int> memory;
  int work_words;
  std::set<int> shells;
  // The library's in/out flag of the modal response: 1 when the previous
  // evaluation left the event's modal response complete in the permanent
  // store file (this process's scratch), which the next evaluation of the
  // same event then reads instead of forming it again; 0 starts afresh.
  int inout = 0;
};

// The output of a contour, peak or rms pass (the contour output), or the
// header of a strength pass (its values stay in memory).
void open_output(Evaluation& run, const Request& r, const std::string& label, EventArrays& a,
                 OP2_file_control_s*& output, TQ_OP2_add_data_s*& header) {
  const Event& e = run.e;
  const RunOptions& options = run.options;
  const ModalFile& model = run.model;
  OutputFiles& outputs = run.outputs;
  const RunResult& result = run.result;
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
}

// What makes the lines of an event fewer, as the kind takes them: its
// intervals, its extra points, and the modes whose pairs a random event forms.
std::string fewer_lines(const Event& e) {
  switch (e.kind) {
    case Kind::Random: return "give fewer intervals, extra points or active modes ([modes])";
    case Kind::Frequency:
    case Kind::TransferFunction:
    case Kind::Transmissibility: return "give fewer intervals or extra points";
    default: return "give fewer intervals";
  }
}

// A failed evaluation: out of space or of work store, or the library's
// message and the step it had reached.
[[noreturn]] void evaluation_failed(const Evaluation& run, const Request& r, const EventArrays& a, int status) {
  const Event& e = run.e;
  const OutputFiles& outputs = run.outputs;
  const RunResult& result = run.result;
  const ProgressBar& progress = run.progress;
  const int work_words = run.work_words;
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
        "the event's " + work_store_lines(e, a).said + " need more work store than the " +
            shown(static_cast<double>(work_words) * sizeof(float) / (1 << 20)) + " MB the program sized from them for " +
            describe(r) + " (--store-memory sets the matrix store, not this one); " + fewer_lines(e) + " (" +
            message_text(status) + ")");
  }
  const std::string stage = progress.stage().empty() ? "" : " at the step \"" + progress.stage() + "\"";
  throw RunError("the evaluation of " + describe(r) + " failed" + stage + ": " + message_text(status) +
                     " (code " + std::to_string(status) + ")",
                 kEvaluationFailed);
}

// The records a pass added after `before` to the function output (a function
// pass must add some), and their labels.
void take_records(Evaluation& run, const Request& r, const std::string& afu, int before) {
  const Event& e = run.e;
  const ModalFile& model = run.model;
  RunResult& result = run.result;
  const bool functions = r.what == Request::What::NodeFunction || r.what == Request::What::ElementFunction;
  const int after = afu_records(afu);
  if (functions && after <= before) {
    throw RunError("the evaluation of " + describe(r) + " reported success but wrote no function record", kEvaluationFailed);
  }
  result.records = std::max(result.records, after);
  for (int record = before + 1; record <= after; ++record) {
    MRN_adf_header_s header;
    if (MRN_AFU_read_header(afu.c_str(), record, -1, &header) == MRN_OK)
      result.labels[record] = record_label(e, r, model, header);
  }
}

// One pass: its output opened, the evaluation, its strength peaks and the
// labels of its records.
void evaluate_pass(Evaluation& run, const Pass& pass, EventArrays& a) {
  const ModalFile& model = run.model;
  RunResult& result = run.result;
  const std::span<int> memory = run.memory;
  int& inout = run.inout;
  const Request& r = *pass.request;
  const std::string label = pass.fibre != 0 ? r.key + " " + fibre_words(pass.fibre) : r.key;
  OP2_file_control_s* output = nullptr;
  TQ_OP2_add_data_s* header = nullptr;
  open_output(run, r, label, a, output, header);
  std::vector<ADF_file_rec_s> references;
  for (const std::string& f : a.function_files) references.push_back({f.c_str(), -1, 0, nullptr});
  std::string afu = result.afu.string();
  const int before = afu_records(afu);
  TQ_contour_result_s* contour_values = nullptr;
  run.progress.reset();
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
    collect_strength(r, a, contour_values, run.shells, pass.fibre, result.strengths);
  TQ_contour_result_free(contour_values);
  if (output != nullptr) OP2_close_output2_file(output);
  OP2_wrt_param_free(header);
  if (a.int_options[294] != 0 || ProgressBar::cancel.load() != 0)
    throw RunError("cancelled during " + describe(r) + "; the earlier results are left as they were", kCancelled);
  if (status != 0) evaluation_failed(run, r, a, status);
  take_records(run, r, afu, before);
}

// ---- the function records a pass adds, before it runs ----------------------------

// The options of the quantities of node and element functions (50 reactions,
// 51 displacements, 52 and 58 other node quantities, 53 stresses, 54
// strains, 55 other element forces, 56 velocities, 57 accelerations, 59 the
// forces of bars, beams and rods, 60 the resultants of shells): the one
// switched on, or 0 where none or several are.
int function_quantity(const EventArrays& a) {
  int on = 0;
  for (int field = 50; field <= 60; ++field) {
    if (a.option(field) == 0) continue;
    if (a.option(field) != 1 || on != 0) return 0;
    on = field;
  }
  return on;
}

// The passes over the components of a component code: a component (1 to
// 100) is one; 100 + n the components 1 to n (n up to 6); a node code
// 1dddddd each component whose digit is 1. nullopt for any other code.
std::optional<int> component_passes(int code, bool nodes) {
  if (code >= 1 && code <= 100) return 1;
  if (!nodes && code >= 102 && code <= 106) return code - 100;
  if (!nodes || code <= 1000000 || code >= 2000000) return std::nullopt;
  int passes = 0;
  for (int digits = code - 1000000, k = 0; k < 6; ++k, digits /= 10) {
    if (digits % 10 > 1) return std::nullopt;
    passes += digits % 10;
  }
  return passes >= 2 ? std::optional<int>(passes) : std::nullopt;
}

// What a pass over elements evaluates at every position (node) of each.
enum class ElementQuantity { Stress, Forces, Resultants };

// The positions at which the evaluation writes a record of `info` for
// `quantity`: every node of the element, for the kinds whose records were
// counted through the program (element types of the file, with the
// dimension the evaluation takes them by: bars 34 and beams 2, rods 1, 3 and
// 10, of one dimension; quadrilateral and triangular shells 33 and 74, and
// 82 and 70 for their resultants, of two; solids 39, 67 and 68, of three),
// each without midside nodes. nullopt for any other: springs, dampers and
// shear panels among other elements are dropped without a record, and
// curved beams and elements with midside nodes are not counted.
std::optional<int> element_positions(const OP2_ele_info_s& info, ElementQuantity quantity) {
  if (info.node_count < 1 || info.node_count != info.corner_count) return std::nullopt;
  const auto among = [&](std::initializer_list<int> types) {
    return std::find(types.begin(), types.end(), info.type) != types.end();
  };
  const bool line = info.dimension == 1 && among({34, 2, 1, 3, 10});
  const bool shell = info.dimension == 2 && among({33, 74});
  const bool solid = info.dimension == 3 && among({39, 67, 68});
  bool counted = false;
  switch (quantity) {
    case ElementQuantity::Stress: counted = line || shell || solid; break;
    case ElementQuantity::Forces: counted = line; break;
    case ElementQuantity::Resultants: counted = shell || (info.dimension == 2 && among({82, 70})); break;
  }
  return counted ? std::optional<int>(info.node_count) : std::nullopt;
}

// Whether every record of node result kind `kind` of `file` holds a value
// of each grid (positions in the grid list): a grid that one record leaves
// out loses its function record. Told from the records' index, no value read.
bool grids_held(OP2_file_control_s* file, int kind, const std::vector<int>& positions) {
  const int records = OP2_ask_modes_count(file, kind);
  for (int record = 1; record <= records; ++record)
    for (int p : positions)
      if (int held = 0; OP2_ask_nodal_held(file, p, kind, record, &held) != 0 || held == 0) return false;
  return true;
}

// Whether every record of element result code `code` of `file` holds an
// entry of the element: an element that one record leaves out loses its
// function records. A centre read tells whether the entry is there (an
// entry without a centre, of a line element, answers QUILLET_E_ARGUMENT).
bool element_held(OP2_file_control_s* file, int code, int element) {
  const int records = OP2_ask_modes_count(file, code);
  if (records < 1) return false;
  std::array<float, 64> values{};
  for (int record = 1; record <= records; ++record) {
    int count = 0;
    const int status = OP2_read_elemental_results(file, element, code, record, QUILLET_CENTRE, values.data(), &count);
    if (status != 0 && status != QUILLET_E_ARGUMENT) return false;
  }
  return true;
}

// Node functions: a record of each selected grid in each component pass.
std::optional<int> node_records(const ModalFile& model, const EventArrays& a, int code, bool connection_modes) {
  const auto passes = component_passes(code, true);
  const int selected = std::min(static_cast<int>(a.node_ids.size()), a.option(68));
  if (!passes || selected < 1) return std::nullopt;
  // The selected grids' places in the grid list (the first of an id), which
  // the evaluation reads them at.
  std::map<int, int> place;
  for (int i = 0; i < selected; ++i) place.emplace(a.node_ids[static_cast<size_t>(i)], -1);
  const std::vector<int> grids = model.grids();
  for (size_t p = 0; p < grids.size(); ++p)
    if (const auto g = place.find(grids[p]); g != place.end() && g->second < 0) g->second = static_cast<int>(p);
  std::vector<int> positions;
  for (const auto& [id, p] : place) {
    if (p < 0) return std::nullopt;
    positions.push_back(p);
  }
  std::sort(positions.begin(), positions.end());  // each record read in grid-list order
  if (!grids_held(model.control[0], 0, positions)) return std::nullopt;
  // Under a base motion the connection modes (displacement and acceleration
  // records of the second file) are part of every node result.
  if (connection_modes &&
      (model.control[1] == nullptr || !grids_held(model.control[1], 1, positions) || !grids_held(model.control[1], 4, positions)))
    return std::nullopt;
  return selected * *passes;
}

// Element functions: a record at each position of each selected element in
// each component pass.
std::optional<int> element_records(const ModalFile& model, const EventArrays& a, ElementQuantity quantity, int code,
                                   bool connection_modes) {
  const auto passes = component_passes(code, false);
  const int selected = std::min(static_cast<int>(a.element_ids.size()), a.option(69));
  OP2_file_control_s* file = model.control[0];
  if (!passes || selected < 1 || file->element_records == nullptr) return std::nullopt;
  // Element results of the modes (code 17 stresses, 27 forces and
  // resultants); those of the connection modes (18, 28) are taken by a
  // transmissibility, counted only where the file holds none.
  const int results = quantity == ElementQuantity::Stress ? 17 : 27;
  if (connection_modes && OP2_ask_modes_count(file, results + 1) > 0) return std::nullopt;
  // The selected elements' records in the file (the first of an id).
  std::map<int, const OP2_ele_info_s*> info;
  for (int i = 0; i < selected; ++i) info.emplace(a.element_ids[static_cast<size_t>(i)], nullptr);
  for (const OP2_ele_info_s& e : std::span(file->element_records, static_cast<size_t>(std::max(file->element_count, 0))))
    if (const auto at = info.find(e.id); at != info.end() && at->second == nullptr) at->second = &e;
  int records = 0;
  for (int i = 0; i < selected; ++i) {
    const int id = a.element_ids[static_cast<size_t>(i)];
    const OP2_ele_info_s* e = info.at(id);
    if (e == nullptr) return std::nullopt;
    const auto positions = element_positions(*e, quantity);
    if (!positions || !element_held(file, results, id)) return std::nullopt;
    // A bar's, beam's or rod's stresses are those of a stress point (option 83).
    if (quantity == ElementQuantity::Stress && e->dimension == 1 && (a.option(83) < 1 || a.option(83) > 4))
      return std::nullopt;
    records += *positions;
  }
  return records * *passes;
}

}  // namespace

std::vector<Pass> plan_passes(const Event& e, const ModalFile& model) {
  // A stress request of shell elements is evaluated once for each fibre it
  // asks for (option 64; peak and rms: option 297): the top one over its
  // elements, the bottom one over its shells (over all of them when it
  // names the fibre).
  const std::set<int> shells = model.shells();
  std::vector<Pass> passes;
  const std::set<int> bars = model.bars();
  for (const Request& r : e.requests) {
    const size_t first = passes.size();
    std::vector<int> own, others;
    for (int id : r.ids)
      (shells.count(id) ? own : others).push_back(id);
    // An element function of forces is evaluated over its other elements
    // (their element forces, option 59), then over its shells (their
    // resultants, option 60).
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
  return passes;
}

EventArrays pass_arrays(const Event& e, const ModalFile& model, const Pass& p, const std::string& function_file) {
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
}

std::optional<int> function_records(const ModalFile& model, const EventArrays& a) {
  const int type = a.evaluation_type;
  if (type == kContours || type == kPeaks || type == kRandomContours || type == kStrength) return 0;
  const bool unit = type == kTransferFunctions || type == kTransmissibility;
  if ((!unit && type != kNodeFunctions && type != kElementFunctions) || model.control[0] == nullptr) return std::nullopt;
  // A template form (101), a choice of an element's points (100) and
  // cross-spectral references (291) make other records; this host sets none.
  if (a.option(100) != 0 || a.option(101) != 0 || a.option(291) != 0) return std::nullopt;
  if (unit) {
    // One quantity (option 275) and one component, per unit input at the
    // first force or base motion; a transmissibility's results take the
    // connection modes.
    const bool transmissibility = type == kTransmissibility;
    switch (a.option(275)) {
      case 1: case 2: case 3: return node_records(model, a, a.option(272), transmissibility);
      case 4: return element_records(model, a, ElementQuantity::Stress, a.option(277), transmissibility);
      case 6: return element_records(model, a, ElementQuantity::Resultants, a.option(278), transmissibility);
      default: return std::nullopt;
    }
  }
  const int quantity = function_quantity(a);
  if (type == kNodeFunctions) {
    if (quantity != 51 && quantity != 56 && quantity != 57) return std::nullopt;
    return node_records(model, a, a.option(67), a.header3(kMotionRecords) > 0);
  }
  switch (quantity) {
    case 53: return element_records(model, a, ElementQuantity::Stress, a.option(66), false);
    case 59: return element_records(model, a, ElementQuantity::Forces, a.option(65), false);
    case 60: return element_records(model, a, ElementQuantity::Resultants, a.option(81), false);
    default: return std::nullopt;
  }
}

BuiltArrays build_arrays(const Event& e, const ModalFile& model, const std::vector<Pass>& passes,
                         const std::string& function_file) {
  // The arrays of every pass, before anything is written; each is built
  // again when its pass runs: what the run holds per evaluation does not
  // grow with the number of requests.
  BuiltArrays built;
  // The evaluation's work store: sized from the event, at most what it can
  // address and half the machine's memory.
  double work_need = 0.0;
  std::string work_lines;  // the lines of the pass that needs the most
  bool told = true;  // the records of every pass so far told
  for (const Pass& p : passes) {
    EventArrays a = pass_arrays(e, model, p, function_file);
    if (const std::optional<int> records = told ? function_records(model, a) : std::nullopt)
      built.told_records += *records;
    else
      told = false;
    built.active_modes = a.header3(kActiveModes);
    if (const double need = work_store_need(e, a); need > work_need) {
      work_need = need;
      work_lines = work_store_lines(e, a).said;
    }
    if (&p == &passes.front()) built.lines = std::move(a.lines);
  }
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  const double work_most = std::min<double>(INT_MAX, machine > 0.0 ? machine / 2.0 / sizeof(float) : INT_MAX);
  if (work_need > work_most) {
    const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
    bad(e, e.line(key), key,
        "the event's " + work_lines + " need a work store of about " + shown(work_need * sizeof(float) / (1 << 20)) +
            " MB, more than the " + shown(work_most * sizeof(float) / (1 << 20)) + " MB the evaluation can take (" +
            (work_most < INT_MAX ? "half this machine's memory" : "the most it addresses") + "); " + fewer_lines(e));
  }
  built.work_words = static_cast<int>(work_need);
  return built;
}

void evaluate_passes(const Event& e, const RunOptions& options, const ModalFile& model, const std::vector<Pass>& passes,
                     const std::string& function_file, int work_words, OutputFiles& outputs, RunResult& result) {
  ProgressBar progress(options.quiet);
  // Zeroed pages that the library never touches cost no memory.
  const long words = options.store_mib > 0 ? std::clamp<long>(options.store_mib << 18, kHostMemoryWords, INT_MAX)
                                           : store_memory_words(e, result.active_modes);
  const std::unique_ptr<int, decltype(&std::free)> memory_array(
      static_cast<int*>(std::calloc(static_cast<std::size_t>(words), sizeof(int))), &std::free);
  if (!memory_array) throw RunError("cannot take " + std::to_string(words / (1 << 18)) + " MiB of store memory", kEvaluationFailed);
  const std::span<int> memory(memory_array.get(), static_cast<std::size_t>(words));
  Evaluation run{e, options, model, outputs, result, progress, memory, work_words, model.shells()};
  EventArrays previous;
  for (size_t k = 0; k < passes.size(); ++k) {
    EventArrays a = pass_arrays(e, model, passes[k], function_file);
    a.option(kWorkStoreOption) = work_words;
    if (k == 0 || !same_event(previous, a)) run.inout = 0;
    evaluate_pass(run, passes[k], a);
    previous = std::move(a);
  }
}

}  // namespace vorsk::run
