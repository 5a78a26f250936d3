/*
 * Builds the fixtures that the evaluation tests share and runs an event through TQ_EVN_Entry. A
 * quillet::ModalModel is written as an OP2 file and read into the host's SolutionFiles, and
 * EventInput carries the event definition and its record tables. EvaluationHost::evaluate passes
 * both, together with a Call's arguments, to the entry. write_event_eef drives the DUH* store
 * routines through the X* globals. It points those globals into its own local buffers and clears
 * them again before it returns. CallbackRecorder registers static handlers with itself as user
 * data, so it records callbacks only between its construction and its destruction.
 */
#include "evaluation_host.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "control/control.hpp"
#include "excitation_event.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "store/store.hpp"

namespace vorsk::test {

// Overwrites two lama columns: column 5 with the mass and column 6 with lambda times the mass, so
// the product stays consistent with column 2. For example, mode 2 at 10 Hz has lambda ≈ 3947.84,
// so a mass of 5 gives ≈ 19739.2.
quillet::ModalModel three_mode_model_with_masses(float m1, float m2, float m3) {
  quillet::ModalModel m = three_mode_model();
  const float masses[3] = {m1, m2, m3};
  for (size_t i = 0; i < m.lama.size(); ++i) {
    m.lama[i][5] = masses[i];
    m.lama[i][6] = m.lama[i][2] * masses[i];
  }
  return m;
}

quillet::ModalModel three_mode_model(bool grid_point_forces) {
  quillet::ModalModel m;
  m.label = "THREE";
  // Three grids, ids 1 to 3, with the fourth value 0, 1 and 2. Elements 11 and 12 join grids 1–2
  // and 2–3 and use property 1 and material 1.
  m.grids = {{1, 0, 0, 0, 0, 0}, {2, 0, 0, 1, 0, 0}, {3, 0, 0, 2, 0, 0}};
  m.properties = {{1, 4, 1, -1, 0.5f}};
  // The MAT1 reals are stored as the bit patterns of their floats through as_word, because the
  // record is held as int32 words.
  std::vector<int32_t> mat1{1, quillet::as_word(2.1e11f), quillet::as_word(8.0e10f), quillet::as_word(0.3f),
                            quillet::as_word(7850.0f), 0, 0, 0, 0, 0, 0, 0};
  m.materials = {{1, 2, mat1}};
  m.elements = {{11, 1, 1, {1, 2}}, {12, 1, 1, {2, 3}}};
  for (int mode = 1; mode <= ThreeModes::kModes; ++mode) {
    const float hz = ThreeModes::kFrequency[mode - 1];
    // Gives ω = 2π·hz and λ = ω². At 20 Hz, ω ≈ 125.66 and λ ≈ 15791.4; the 0 Hz mode gets λ = 0.
    const float radians = 6.2831855f * hz;
    const float lambda = radians * radians;
    const float mass = ThreeModes::kMass[mode - 1];
    // The lama row is, in order: mode, mode, λ, ω, hz, mass and λ·mass.
    m.lama.push_back({static_cast<float>(mode), static_cast<float>(mode), lambda, radians, hz, mass, lambda * mass});
    quillet::ModalModel::NodalRecord r;
    r.number = mode;
    r.eigenvalue = lambda;
    for (const auto& g : m.grids) {
      r.grids.push_back(g.id);
      // Each grid's first two values are the mode number and the grid id, so a test can see which
      // mode and grid a value came from.
      r.values.push_back({static_cast<float>(mode), static_cast<float>(g.id), 0, 0, 0, 0});
    }
    m.nodal[0].push_back(r);
    if (grid_point_forces) {
      // There is one grid point force record per mode. Its entries are 11, 11, the packed text
      // "ROD" and six floats 0 to 5 stored as words.
      quillet::ModalModel::GpfRecord gpf{12, mode, {}};
      gpf.entries.insert(gpf.entries.end(), {11, 11});
      const auto name = quillet::pack_text("ROD", 2);
      gpf.entries.insert(gpf.entries.end(), name.begin(), name.end());
      for (int c = 0; c < 6; ++c) gpf.entries.push_back(quillet::as_word(static_cast<float>(c)));
      m.gpf.push_back(gpf);
    }
  }
  m.loadset_labels = {ThreeModes::kLoadSet};
  return m;
}

// Pads the ints to 20 and the reals to 10, and cuts off anything longer. Every record then has the
// fixed width that the strides of record_int and record_real assume.
void EventInput::add_record(std::vector<int> given_ints, std::vector<float> reals) {
  given_ints.resize(20, 0);
  reals.resize(10, 0.0f);
  record_ints.insert(record_ints.end(), given_ints.begin(), given_ints.end());
  record_floats.insert(record_floats.end(), reals.begin(), reals.end());
}

EventInput three_mode_event(int analysis_kind) {
  EventInput e;
  e.header3(2) = analysis_kind;
  // Fields 24 and 28 both hold the mode count, 3. write_event_eef takes field 24 as the number of
  // normal-mode records.
  e.header3(24) = ThreeModes::kModes;
  e.header3(28) = ThreeModes::kModes;
  for (int k = 1; k <= ThreeModes::kModes; ++k) {
    // Active; the rigid mode in the enforced-motion set; its OP2 mode id.
    e.add_record({1, k == 1 ? 1 : 2, k}, {ThreeModes::kFrequency[k - 1], 0, 0, 0, 0.02f, 0.03f, 0,
                                          ThreeModes::kMass[k - 1]});
  }
  e.floats[1] = 1.0f;  // range 0 .. 1
  return e;
}

// For example, rod 11 in mode 3 gives 300, and rod 12 in mode 2 gives 100.
float rod_stress(int rod, int mode) { return (rod == 11 ? 100.0f : 50.0f) * static_cast<float>(mode); }

quillet::ModalModel three_mode_rod_model() {
  quillet::ModalModel m = three_mode_model();
  for (int mode = 1; mode <= ThreeModes::kModes; ++mode) {
    // There is one element result record per mode, carrying that mode's λ from lama column 2. Each
    // rod adds five words: 10·rod+1 (111 or 121), the stress as a word and three zeros.
    quillet::ModalModel::ElementRecord r{17, mode, m.lama[static_cast<size_t>(mode - 1)][2], 1, 5, {}};
    for (const int rod : {11, 12})
      r.entries.insert(r.entries.end(), {10 * rod + 1, quillet::as_word(rod_stress(rod, mode)), 0, 0, 0});
    m.element_results.push_back(std::move(r));
  }
  return m;
}

std::vector<float> unit_force_event_points() {
  std::vector<float> points;
  // Gives 15 points: v = 0 gives 1.0 and v = 14 gives 8.0.
  for (int v = 0; v <= 14; ++v) points.push_back(1.0f + 0.5f * static_cast<float>(v));
  return points;
}

EventInput unit_force_frequency_event(const std::string& force_file) {
  EventInput e = three_mode_event(3);
  // Starts from a kind-3 event of the three modes. Fields 41 to 43 are set to -1, and field 6 of
  // each mode record is set to 1.
  for (int field : {41, 42, 43}) e.header3(field) = -1;
  for (int r = 1; r <= ThreeModes::kModes; ++r) e.record_int(r, 6) = 1;  // modes carry displacements
  e.header3(7) = 2;  // two elastic modes, one rigid
  e.header3(8) = 1;
  e.header3(3) = 1;
  // Field 26 = 1 counts the single force record added below. write_event_eef therefore places it
  // right after the three mode records, in the dynamic-force table.
  e.header3(26) = 1;
  e.header3(52) = 1;
  e.header3(53) = 5;
  e.header3(54) = 14;
  // floats 0 and 1 give the range 1 to 8, which matches the first and last of the points written
  // to the force file.
  e.floats[0] = 1.0f;
  e.floats[1] = 8.0f;
  const auto points = unit_force_event_points();
  // The force is 1.0 at every point and is written as function record 1 of force_file. The record
  // built next points to it through with_function(1).
  write_function(force_file, 1, real_function(points, std::vector<float>(points.size(), 1.0f)));
  auto force = ExcitationEvent::with_function(1);
  force[0] = 2;
  force[1] = 1;
  e.add_record(force, {1.0f, 0.0f});
  return e;
}

CallbackRecorder::CallbackRecorder() {
  // The reason set is added before the four handlers are registered, each with this as user data.
  // The destructor unregisters the same four pairs, so no callback reaches a destroyed recorder.
  TQ_SOLVE_add_callback_reasons();
  CALLBACK_register(TQ_SOLVE_begin_reason, &CallbackRecorder::on_begin, this);
  CALLBACK_register(TQ_SOLVE_end_reason, &CallbackRecorder::on_end, this);
  CALLBACK_register(MRN_plot_records_reason, &CallbackRecorder::on_plot, this);
  CALLBACK_register(MRN_load_afu_file_reason, &CallbackRecorder::on_load, this);
}

CallbackRecorder::~CallbackRecorder() {
  CALLBACK_unregister(TQ_SOLVE_begin_reason, &CallbackRecorder::on_begin, this);
  CALLBACK_unregister(TQ_SOLVE_end_reason, &CallbackRecorder::on_end, this);
  CALLBACK_unregister(MRN_plot_records_reason, &CallbackRecorder::on_plot, this);
  CALLBACK_unregister(MRN_load_afu_file_reason, &CallbackRecorder::on_load, this);
}

int CallbackRecorder::on_begin(int, void* data, void* user) {
  auto* self = static_cast<CallbackRecorder*>(user);
  auto* progress = static_cast<TQ_SOLVE_progress_callback_data_s*>(data);
  // The two list lengths are recorded as -1 when their list pointer is null, so a length of 0 and
  // an absent list stay distinct.
  self->begins.push_back({progress->title != nullptr ? progress->title : "",
                          progress->label != nullptr ? progress->label : "", progress->total, progress->cancel,
                          Xloadset_label != nullptr ? Xnum_loadset : -1, Xgpf_point_list != nullptr ? Xlen_gpf : -1});
  // A nonzero cancel_on_begin is written back into the progress data, so the evaluation sees the
  // cancellation at its start.
  if (self->cancel_on_begin != 0) progress->cancel = self->cancel_on_begin;
  // Xrecord_number_store is set on every begin, and so is reset to 0 when stored_records_on_begin
  // is 0.
  Xrecord_number_store = self->stored_records_on_begin;
  if (self->records_on_begin > 0) {
    // Plot records as the function-record writer leaves them.
    auto* result = static_cast<TQ_function_result_s*>(SM_calloc(1, sizeof(TQ_function_result_s)));
    result->sources = static_cast<GRAFEL_record_src_s**>(
        SM_calloc(static_cast<size_t>(self->records_on_begin), sizeof(GRAFEL_record_src_s*)));
    for (int i = 0; i < self->records_on_begin; ++i) {
      result->sources[i] = static_cast<GRAFEL_record_src_s*>(SM_alloc(sizeof(GRAFEL_record_src_s)));
      GRAFEL_init_record_src(result->sources[i]);
    }
    Xfunction_result = result;
    Xrecord_number = self->records_on_begin;
  }
  return 0;
}

int CallbackRecorder::on_end(int, void*, void* user) {
  ++static_cast<CallbackRecorder*>(user)->ends;
  return 0;
}

int CallbackRecorder::on_plot(int, void* data, void* user) {
  auto* self = static_cast<CallbackRecorder*>(user);
  ++self->plot_calls;
  // Only the count from the most recent plot call is kept; plot_calls counts every call.
  self->plot_count = static_cast<TQ_function_result_s*>(data)->count;
  return 0;
}

int CallbackRecorder::on_load(int, void* data, void* user) {
  auto* self = static_cast<CallbackRecorder*>(user);
  auto* payload = static_cast<tq_afu_load_payload*>(data);
  // The payload is copied by value. The file name is copied into load_files as a string, and a
  // null name becomes empty.
  self->loads.push_back(*payload);
  self->load_files.emplace_back(payload->file != nullptr ? payload->file : "");
  return 0;
}

int write_event_eef(const std::string& path, EventInput& event, GRAFEL_op2_unit_s units,
                    const std::vector<StageMatrix>& matrices, const std::vector<int>& remove) {
  std::vector<int> memory(1 << 20, 0);
  std::vector<float> work(1 << 20, 0.0f);
  std::string permanent = path;
  // The scratch name replaces the last three characters of path with "spf", so "e.eef" becomes
  // "e.spf".
  std::string scratch = path.substr(0, path.size() - 3) + "spf";
  Xmemlen = 0;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  Xpermevn = 0;
  Xdstore = work.data();
  Xdstore_size = static_cast<int>(work.size());
  DSTINIT(&Xdstore_size);
  Xprmhm_name = permanent.data();
  Xscrhm_name = scratch.data();
  Xmemadd = memory.data();
  Xop2flut = &units;
  Xnvevdef = event.ints.data();
  Xfvevdef = event.floats.data();

  // The record tables in memory, as the driver makes them.
  const int counts[4] = {event.header3(24), event.header3(26), event.header3(27), event.header3(30)};
  // Copies the reals into doubles, because the Xra_* tables are double pointers.
  std::vector<double> reals(event.record_floats.begin(), event.record_floats.end());
  int* ints[4];
  double* doubles[4];
  size_t at = 0;
  for (int t = 0; t < 4; ++t) {
    ints[t] = event.record_ints.data() + at * 20;
    doubles[t] = reals.data() + at * 10;
    at += static_cast<size_t>(counts[t]);
  }
  Xia_nomod = ints[0];
  Xia_dyfrc = ints[1];
  Xia_dyenf = ints[2];
  Xia_csfrc = ints[3];
  Xra_nomod = doubles[0];
  Xra_dyfrc = doubles[1];
  Xra_dyenf = doubles[2];
  Xra_csfrc = doubles[3];

  // Each step runs only while status is 0. The first failure skips the remaining steps, but both
  // DUHCLOS calls still run.
  int status = 0;
  const int length = static_cast<int>(memory.size());
  DUHINIT(memory.data(), &length, &status);
  int mode = 0, keep = 0, zero = 0;
  if (status == 0) DUHOPINI(memory.data(), &mode, &zero, Xhmscrn, Xhmscrf, &keep, &zero, &status);
  const int select = 1;
  int unused = 0;
  if (status == 0) EVNINFO(Xlcbdb, &select, &zero, &zero, &zero, &zero, &unused, &status);
  Xanalmsk = event.header3(2);
  for (const StageMatrix& m : matrices) {
    if (status != 0) break;
    const int type = store::kRealSingle, form = store::kForm, whole = 3;
    int count = 0;
    DUHCRE(memory.data(), &m.number, &type, &form, &m.rows, &m.columns, &status);
    if (status == 0) DUHWRIT(memory.data(), &m.number, &whole, &zero, &zero, &count, &type, m.values.data(), &status);
  }
  if (status == 0) evn_write_eef(memory.data(), &zero, Xhmscrn, Xhmname, &Xanalmsk, &status);
  for (int number : remove) {
    if (status != 0) break;
    const int drop = 0;
    DUHKIL(memory.data(), &number, &drop, &status);
  }
  // Closes with mode 1 on success. On failure it closes with mode 0 and clears Xpermevn first.
  int close_mode = status == 0 ? 1 : 0, closed = 0;
  if (status != 0) Xpermevn = 0;
  DUHCLOS(memory.data(), &close_mode, &closed);
  // The files are closed; this ends the library's context of the array.
  Xnfixdu[0] = Xnfixdu[1] = 0;
  close_mode = 0;
  DUHCLOS(memory.data(), &close_mode, &closed);

  // Clears every global set above, because they point into memory, work, units and the strings,
  // which are all locals of this function.
  Xia_nomod = Xia_dyfrc = Xia_dyenf = Xia_csfrc = nullptr;
  Xra_nomod = Xra_dyfrc = Xra_dyenf = Xra_csfrc = nullptr;
  Xnvevdef = nullptr;
  Xfvevdef = nullptr;
  Xop2flut = nullptr;
  Xmemadd = nullptr;
  Xprmhm_name = Xscrhm_name = nullptr;
  Xdstore = nullptr;
  Xdstore_size = 0;
  Xmemlen = 0;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  return status;
}

EvaluationHost::EvaluationHost(const quillet::ModalModel& model, const std::vector<int>& element_ids)
    : memory_(1 << 20, 0) {
  const std::string path = dir_.file("three.op2");
  if (quillet::write_modal_file(path, model) != 0) return;
  if (OP2_open_output2_file(path.c_str(), 1, &solution_.host) != 0) return;
  // An empty element list is passed as null rather than as an empty vector.
  setup_status_ = solution_.read(path, element_ids.empty() ? nullptr : &element_ids);
  // A zeroed single reference record, passed when a call names no function files.
  references_ = static_cast<ADF_file_rec_s*>(SM_calloc(1, sizeof(ADF_file_rec_s)));
}

EvaluationHost::EvaluationHost(const std::string& modal_file, const std::vector<int>& element_ids)
    : memory_(1 << 20, 0) {
  if (OP2_open_output2_file(modal_file.c_str(), 1, &solution_.host) != 0) return;
  setup_status_ = solution_.read(modal_file, element_ids.empty() ? nullptr : &element_ids);
  references_ = static_cast<ADF_file_rec_s*>(SM_calloc(1, sizeof(ADF_file_rec_s)));
}

EvaluationHost::~EvaluationHost() {
  // Releases the solution and the references, then clears the globals the setup and evaluation
  // use, so none is left pointing into this host.
  solution_.release();
  SM_free(references_);
  Xpfcptr1 = Xpfcptr2 = Xpfcptr3 = nullptr;
  Xgplptr = nullptr;
  Xafu_input = nullptr;
  Xafu_output = nullptr;
  Xop2flut = nullptr;
}

int EvaluationHost::evaluate(EventInput& e, Call& c) {
  TQ_contour_result_s* contours = nullptr;
  // An empty EEF or function output name is passed as null.
  char* eef = c.eef.empty() ? nullptr : c.eef.data();
  char* afu = c.afu.empty() ? nullptr : c.afu.data();
  std::vector<ADF_file_rec_s> references;
  // Adds one reference per function file with -1, 0 and null in its other fields. Each name points
  // into c.function_files, which stays unchanged during the call.
  for (const std::string& file : c.function_files) references.push_back({file.c_str(), -1, 0, nullptr});
  // The references reach the entry only when afu_input is set; otherwise null is passed.
  ADF_file_rec_s* given = references.empty() ? references_ : references.data();
  // The output file and its header data, made as the host makes them.
  OP2_file_control_s* output = nullptr;
  TQ_OP2_add_data_s* header = nullptr;
  // Without output_header, both output and header stay null and are passed to the entry as null.
  if (c.output_header) {
    const std::string name = dir_.file("output.op2");
    OP2_writer_general_infor_sol(name.c_str(), solution_.control[0], &output, &header, "title", "label", e.int_options.data(),
                                 e.float_options.data(), c.evaluation_type, 0);
  }
  const SolutionFiles& f = solution_;
  const int status = TQ_EVN_Entry(memory_.data(), static_cast<int>(memory_.size()), f.control[0], f.control[1],
                      f.control[2], output, header, &c.units, f.connection_dofs, f.loading_dofs, f.grid_ids,
                      nullptr, f.elements, f.grid_list, f.node_info, f.grid_count, f.node_info_count, f.index,
                      f.modes, f.kind1, f.kind3,
                      c.node_ids.data(), static_cast<int>(c.node_ids.size()), c.element_ids.data(),
                      static_cast<int>(c.element_ids.size()), nullptr, e.ints.data(), e.record_ints.data(),
                      e.floats.data(), e.record_floats.data(), e.int_options.data(), e.float_options.data(),
                      c.selected_points.empty() ? nullptr : c.selected_points.data(),
                      &c.inout, c.evaluation_type, c.create, c.use, eef, afu, c.afu_input ? given : nullptr,
                      &contours, c.output_mode);
  // The contour result is seen by contours_seen and then freed here, so a test must copy anything
  // it needs inside that callback.
  c.contour_result_made = contours != nullptr;
  if (c.contours_seen && contours != nullptr) c.contours_seen(*contours);
  TQ_contour_result_free(contours);
  // The output file is closed and its header freed whatever the status, including when both are
  // null.
  OP2_close_output2_file(output);
  OP2_wrt_param_free(header);
  return status;
}

}  // namespace vorsk::test
