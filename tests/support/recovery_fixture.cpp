/*
 * Builds the state a recovery evaluation runs in: events whose record tables are laid out as the
 * driver slices them, a modal file read and bound as the evaluation entry binds it, and work and
 * matrix stores opened over the fixture's own arrays. Construction must finish before select or
 * select_stored, which point the exported event globals into an EventInput that must outlive every
 * call reading them. write, shape and column go through the matrix store over memory_. The
 * destructor closes the store and clears the globals that point into the fixture's arrays.
 */
#include "recovery_fixture.hpp"

#include <algorithm>

#include "control/control.hpp"
#include "korba/korba.h"
#include "store/store.hpp"

namespace vorsk::test {

EventInput recovery_event(int analysis_kind, std::vector<ModeRecord> modes) {
  EventInput e;
  e.header3(2) = analysis_kind;
  e.header3(3) = 1;
  int set1 = 0, set2 = 0;
  // Widens a record head to 20 ints and sets fields 4 and 6 through 16 (counted from 1) to 1.
  auto carried = [](std::vector<int> head) {
    head.resize(20, 0);
    for (int f : {4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) head[static_cast<size_t>(f - 1)] = 1;
    return head;
  };
  for (const ModeRecord& m : modes) {
    (m.set == 1 ? set1 : set2)++;
    e.add_record(carried({1, m.set, m.id}), {m.hz, 0, 0, 0, kRecoveryViscous, kRecoveryStructural});
  }
  // Records go in the order select slices them: modes, then three force records (header3(26) = 3),
  // then two enforced-motion records (header3(27) = 2).
  for (auto f : std::vector<std::vector<int>>{{7, -1}, {9, 1}, {5, 2}}) e.add_record(carried(f), {});
  for (auto f : std::vector<std::vector<int>>{{9, 1}, {1, 3}}) e.add_record(carried(f), {});
  e.header3(24) = static_cast<int>(modes.size());
  e.header3(28) = static_cast<int>(modes.size());
  // The per-set counts: 2 and 1 for the default modes.
  e.header3(7) = set2;
  e.header3(8) = set1;
  e.header3(25) = 1;
  e.header3(26) = 3;
  e.header3(27) = 2;
  return e;
}

RecoveryFixture::RecoveryFixture(const quillet::ModalModel& model, int memory_words, int work_words)
    : memory_(static_cast<size_t>(memory_words), 0), work_(static_cast<size_t>(work_words), 0.0f) {
  const std::string path = dir_.file("modal.op2");
  // A failed write skips set_up, leaving status_ at -1 and store_open_ false, so the destructor
  // does not close the store.
  if (quillet::write_modal_file(path, model) != 0) return;
  set_up(path);
}

RecoveryFixture::RecoveryFixture(const std::string& path, int memory_words, int work_words)
    : memory_(static_cast<size_t>(memory_words), 0), work_(static_cast<size_t>(work_words), 0.0f) {
  set_up(path);
}

void RecoveryFixture::set_up(const std::string& path) {
  const int memory_words = static_cast<int>(memory_.size());
  const int work_words = static_cast<int>(work_.size());
  // The host has the file open before the set-up copies its control.
  if (OP2_open_output2_file(path.c_str(), 1, &solution_.host) != 0) return;
  // Every element of the file is selected.
  const OP2_file_control_s& host = *solution_.host;
  const std::vector<int> element_ids(host.element_ids, host.element_ids + host.element_count);
  // A nonzero read status stops set-up before binding, leaving lists_ null and the store closed.
  status_ = solution_.read(path, &element_ids);
  if (status_ != 0) return;
  // The binding of the evaluation entry, with the element count of the set-up.
  vorsk::control::ModalBinding binding;
  binding.memory = memory_.data();
  std::copy(std::begin(solution_.control), std::end(solution_.control), binding.files);
  binding.connection_dof_info = solution_.connection_dofs;
  binding.static_load_info = solution_.loading_dofs;
  binding.grid_point_list = solution_.grid_ids;
  binding.element_info = solution_.elements;
  binding.grid_list = solution_.grid_list;
  binding.node_info = solution_.node_info;
  binding.grid_list_length = solution_.grid_count;
  binding.node_info_length = solution_.node_info_count;
  binding.record_index = solution_.index;
  binding.normal_mode_count = solution_.modes;
  binding.kind2_mode_count = solution_.kind1;  // connection DOFs: the enforced-motion records
  binding.kind3_mode_count = solution_.kind2;  // loading DOFs: the force records
  binding.element_count = static_cast<int>(element_ids.size());
  vorsk::control::bind_modal_state(binding);
  lists_ = new vorsk::control::ModalLists(solution_.control[0]);
  // Generalized masses of the modes, as the event processor leaves them.
  masses_.assign(static_cast<size_t>(std::max(solution_.modes, 1)), 1.0f);
  Xmodal_mass = masses_.data();

  // Work store and matrix store.
  Xdstore = work_.data();
  Xdstore_size = work_words;
  DSTINIT(&Xdstore_size);
  permanent_ = dir_.file("tables.sef");
  scratch_ = dir_.file("tables.spf");
  // The names live in members, so these pointers stay valid until the destructor clears them.
  Xprmhm_name = permanent_.data();
  Xscrhm_name = scratch_.data();
  Xmemlen = 0;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  Xpermevn = 0;
  int status = 0;
  DUHINIT(memory_.data(), &memory_words, &status);
  int mode = 0, keep = 0, zero = 0;
  // DUHOPINI runs only after DUHINIT succeeds; store_open_ is true only when both return 0.
  if (status == 0) DUHOPINI(memory_.data(), &mode, &zero, Xhmscrn, Xhmscrf, &keep, &zero, &status);
  store_open_ = status == 0;
  status_ = status;
}

RecoveryFixture::~RecoveryFixture() {
  if (store_open_) {
    int mode = 0, closed = 0;
    DUHCLOS(memory_.data(), &mode, &closed);
  }
  delete static_cast<vorsk::control::ModalLists*>(lists_);
  solution_.release();
  // Clearing the globals that point into this fixture's vectors and strings keeps a later test
  // from reading freed memory through them.
  vorsk::control::bind_modal_state({});
  Xmodal_mass = nullptr;
  Xop2flut = nullptr;
  Xcurevnt = 0;
  Xia_nomod = Xia_dyfrc = Xia_dyenf = Xia_csfrc = nullptr;
  Xra_nomod = Xra_dyfrc = Xra_dyenf = Xra_csfrc = nullptr;
  Xnvevdef = nullptr;
  Xfvevdef = nullptr;
  Xdstore = nullptr;
  Xdstore_size = 0;
  Xprmhm_name = Xscrhm_name = nullptr;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  Xmemlen = 0;
  Xsaflag = false;
  Xielemer = 0;
  Xreference_now = 0;
  std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
}

void RecoveryFixture::select(EventInput& event, int evaluation_type, int data_type, int conversion) {
  // These point into the event's vectors, so the event must outlive any call that reads them.
  Xnvevdef = event.ints.data();
  Xfvevdef = event.floats.data();
  // The record tables as the driver keeps them: ints and doubles, one table after another.
  const int counts[4] = {event.header3(24), event.header3(26), event.header3(27), event.header3(30)};
  reals_.assign(event.record_floats.begin(), event.record_floats.end());
  int** ints[4] = {&Xia_nomod, &Xia_dyfrc, &Xia_dyenf, &Xia_csfrc};
  double** doubles[4] = {&Xra_nomod, &Xra_dyfrc, &Xra_dyenf, &Xra_csfrc};
  size_t at = 0;
  // Each table starts at the running record offset, 20 ints and 10 doubles per record; with counts
  // {3, 3, 2, …} the force tables start at record 3 (ints + 60, doubles + 30) and the
  // enforced-motion tables at record 6 (ints + 120, doubles + 60).
  for (int t = 0; t < 4; ++t) {
    *ints[t] = event.record_ints.data() + at * 20;
    *doubles[t] = reals_.data() + at * 10;
    at += static_cast<size_t>(counts[t]);
  }
  // int_options must hold at least 300 values.
  std::copy_n(event.int_options.begin(), 300, Xiopfld1);
  const int select = 1, zero = 0;
  int unused = 0, status = 0;
  // The status of this selection is not checked.
  EVNINFO(Xlcbdb, &select, &zero, &zero, &zero, &zero, &unused, &status);
  Xanalmsk = event.header3(2);
  Xevalmsk = evaluation_type;
  Xndatyp = data_type;
  Xncnvrt = conversion;
  Xielemer = 0;
  Xsaflag = false;
  Xreference_now = 0;
}

int RecoveryFixture::select_stored(EventInput& event, GRAFEL_op2_unit_s stored, GRAFEL_op2_unit_s op2,
                                   int evaluation_type, int data_type) {
  select(event, evaluation_type, data_type);
  units_[0] = stored;
  units_[1] = op2;
  // The EEF keeps the units of the evaluation that wrote it.
  Xop2flut = &units_[0];
  int status = 0;
  const int zero = 0;
  evn_write_eef(memory_.data(), &zero, Xhmscrn, Xhmname, &Xanalmsk, &status);
  Xop2flut = &units_[1];
  if (status != 0) return status;
  const int select = 1, stored_event = vorsk::control::kEefEvent;
  int unused = 0;
  EVNINFO(Xlcbdb, &select, &stored_event, &zero, &zero, &zero, &unused, &status);
  return status;
}

void RecoveryFixture::publish_element(int id, int node_id) {
  Xielmid = id;
  // The scan does not stop at a match, so the last element with this id wins; an unknown id
  // changes only Xielmid.
  for (int i = 0; i < Xnmevlem; ++i) {
    const OP2_ele_info_s& e = solution_.elements[i];
    if (e.id != id) continue;
    Xelmtyp_NAS = e.type;
    Xelmtyp_FTN = e.dimension;
    Xelemndcount = e.node_count;
    std::copy_n(e.nodes, e.node_count, Xelemndlist);
    // node_count when the element lacks node_id.
    Xelemndidx = static_cast<int>(std::find(e.nodes, e.nodes + e.node_count, node_id) - e.nodes);
  }
}

void add_nastran_modes(EventInput& event, int modes, float zeta, float g) {
  for (int k = 1; k <= modes; ++k) {
    // Every head field starts at 1; field 2 holds the set (2) and field 3 the id, so mode 3 lies
    // at 300 Hz.
    std::vector<int> ints(20, 1);
    ints[1] = 2;
    ints[2] = k;
    event.add_record(ints, {100.0f * static_cast<float>(k), 0, 0, 0, zeta, g});
  }
  // header3(8) is left as it was.
  event.header3(24) = event.header3(28) = event.header3(7) = modes;
}

void add_plain_modes(quillet::ModalModel& model, int modes) {
  for (int mode = 1; mode <= modes; ++mode) {
    // For mode 1: f = 2 Hz, ω ≈ 12.57 and ω² ≈ 157.9, which fill the frequency and eigenvalue
    // fields beside generalized mass 1.
    const float hz = 1.0f + mode, radians = 6.2831855f * hz;
    model.lama.push_back({1.0f * mode, 1.0f * mode, radians * radians, radians, hz, 1.0f, radians * radians});
    quillet::ModalModel::NodalRecord r{mode, radians * radians, {}, {}};
    for (const auto& g : model.grids) {
      r.grids.push_back(g.id);
      r.values.push_back({1e-3f * g.id, 1e-2f * mode, 0.5f, 0.25f, 0.125f, 2.0f});
    }
    model.nodal[0].push_back(std::move(r));
  }
}

int RecoveryFixture::write(int number, int type, int rows, int columns, const float* values) {
  int code = 0, count = 0;
  const int form = 3, whole = 3, zero = 0;
  DUHCRE(memory(), &number, &type, &form, &rows, &columns, &code);
  // Writes only after a successful create, so the code is that of the first failing call.
  if (code == 0) DUHWRIT(memory(), &number, &whole, &zero, &zero, &count, &type, values, &code);
  return code;
}

RecoveryFixture::Shape RecoveryFixture::shape(int number) {
  Shape s;
  int exists = 0, form = 0, status = 0;
  DUHINFO(memory_.data(), &number, &exists, &s.type, &form, &s.rows, &s.columns, &status);
  // Present only when DUHINFO answers 1 and returns status 0.
  s.exists = exists == 1 && status == 0;
  return s;
}

std::vector<float> RecoveryFixture::column(int number, int j) {
  const Shape s = shape(number);
  if (!s.exists) return {};
  // Type 5 takes two floats per row, so 4 rows fill 8 floats.
  const int words = s.type == 5 ? 2 : 1;
  std::vector<float> values(static_cast<size_t>(s.rows * words));
  const int mode = 2, first = 1;
  int count = s.rows, status = 0;
  // A failed read, like a missing matrix, gives an empty vector.
  DUHREAD(memory_.data(), &number, &mode, &j, &first, &count, &s.type, values.data(), &status);
  return status == 0 ? values : std::vector<float>{};
}

}  // namespace vorsk::test
