// Modal files bound to the evaluation state, and the 2-DOF chain model.
#include "modal_files.hpp"

#include "korba/korba.h"
#include "vorsk/vorsk.h"

namespace vorsk::test {

quillet::ModalModel chain_model(std::vector<double> table) {
  quillet::ModalModel m;
  m.label = "CHAIN";
  // Grids 1 and 2 sit at x = 1 and x = 2, and the base grid sits at the origin.
  m.grids = {{1, 0, 0, 1, 0, 0}, {2, 0, 0, 2, 0, 0}, {Chain::kBaseGrid, 0, 0, 0, 0, 0}};
  m.properties = {{1, 4, 1, -1, 1.0f}};
  std::vector<int32_t> mat1{1, quillet::as_word(1000.0f), 0, quillet::as_word(0.3f), 0, 0, 0, 0, 0, 0, 0, 0};
  m.materials = {{1, 2, mat1}};
  m.elements = {{11, 1, 1, {Chain::kBaseGrid, 1}}, {12, 1, 1, {1, 2}}};
  m.mass_normalised = false;
  const std::vector<int> grids = {1, 2, Chain::kBaseGrid};
  for (int mode = 1; mode <= Chain::kModes; ++mode) {
    const float hz = Chain::kFrequency[mode - 1];
    // omega = 2 pi f; for mode 1 this gives 6.2831855 x 3.110516, about 19.544 rad/s, so lambda is
    // about 382.0 and lambda x mass is about 1382.
    const float radians = 6.2831855f * hz;
    const float lambda = radians * radians;
    const float mass = Chain::kMass[mode - 1];
    m.lama.push_back({static_cast<float>(mode), static_cast<float>(mode), lambda, radians, hz, mass, lambda * mass});
    quillet::ModalModel::NodalRecord r{mode, lambda, grids, {}};
    // The base grid's value vector is left empty in both modes.
    r.values = {{Chain::kShape[mode - 1][0], 0, 0, 0, 0, 0}, {Chain::kShape[mode - 1][1], 0, 0, 0, 0, 0}, {}};
    m.nodal[0].push_back(r);
  }
  // Connection-mode vectors and the load set.
  m.nodal[5].push_back({Chain::kBaseDof, 0.0f, grids, {{-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}, {}}});
  // The second connection DOF has empty vectors at all three grids, so it applies no load.
  m.nodal[5].push_back({Chain::kSecondDof, 0.0f, grids, {{}, {}, {}}});
  m.nodal[6].push_back({Chain::kLoadSet, 0.0f, {2}, {{1, 0, 0, 0, 0, 0}}});
  // The constraint modes (psi) and the load set's static response, whose
  // presence opens files 2 and 3.
  m.nodal[1].push_back({Chain::kBaseDof, 0.0f, grids, {{1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}});
  m.nodal[1].push_back({Chain::kSecondDof, 0.0f, grids, {{}, {}, {0, 1, 0, 0, 0, 0}}});
  // The static response lists only grids 1 and 2, with x values 0.001 and 0.002.
  m.nodal[3].push_back({Chain::kLoadSet, 0.0f, {1, 2}, {{0.001f, 0, 0, 0, 0, 0}, {0.002f, 0, 0, 0, 0, 0}}});
  m.connection_dofs = {Chain::kBaseDof, Chain::kSecondDof};
  m.loadset_labels = {Chain::kLoadSet};
  // An empty table leaves the model without any effective-mass data.
  if (!table.empty()) {
    m.effective_mass = std::move(table);
    m.effective_mass_modes = Chain::kModes;
  }
  return m;
}

int SolutionFiles::read(const std::string& path, const std::vector<int>* element_ids) {
  // Outputs that the tests do not use still need somewhere to be written.
  int unused12 = 0;
  OP2_element_index_s* unused18 = nullptr;
  // Without element ids, a null pointer and a count of 0 are passed.
  const int* ids = element_ids != nullptr ? element_ids->data() : nullptr;
  const int count = element_ids != nullptr ? static_cast<int>(element_ids->size()) : 0;
  return OP2_reader_sol(path.c_str(), nullptr, &control[0], &control[1], &control[2], &connection_dofs,
                        &loading_dofs, &modes, &kind1, &kind2, &kind3, &unused12, 0, ids, count, 0, &grid_ids,
                        &unused18, &elements, &grid_list, &node_info, &grid_count, &node_info_count, &index);
}

void SolutionFiles::release() {
  // Each control slot is closed and then set to null. When the destructor runs release() after an
  // explicit call, it therefore finds only null pointers.
  for (OP2_file_control_s*& c : control) {
    OP2_close_output2_file(c);
    c = nullptr;
  }
  OP2_close_output2_file(host);
  host = nullptr;
  SM_free(connection_dofs);
  SM_free(loading_dofs);
  SM_free(grid_ids);
  SM_free(elements);
  SM_free(grid_list);
  SM_free(node_info);
  connection_dofs = loading_dofs = grid_ids = nullptr;
  elements = nullptr;
  grid_list = nullptr;
  node_info = nullptr;
  // The record index has its own free routine, which takes the pointer's address.
  OP2_rec_pos_num_free(&index);
  index = nullptr;
}

ModalFiles::ModalFiles(const quillet::ModalModel& model) {
  const std::string path = dir_.file("modal.op2");
  // If writing the model fails, the file is never opened and status_ stays -1.
  if (quillet::write_modal_file(path, model) != 0) return;
  open(path);
}

ModalFiles::ModalFiles(const std::string& path) { open(path); }

void ModalFiles::open(const std::string& path) {
  // The host's control is opened first; if that fails, nothing is read and status_ stays -1.
  if (OP2_open_output2_file(path.c_str(), 1, &solution_.host) != 0) return;
  status_ = solution_.read(path);
  // Labels are read through the first control only when the solution read succeeded; a failed
  // label read leaves zero labels.
  if (status_ == 0 && OP2_read_loadset_label(solution_.control[0], &labels_, &label_count_) != 0) {
    label_count_ = 0;
  }
}

ModalFiles::~ModalFiles() {
  solution_.release();
  SM_free(labels_);
  // Clears the globals that bind() set, so they do not keep pointing at lists freed just above.
  Xpfcptr1 = Xpfcptr2 = Xpfcptr3 = nullptr;
  Xgplptr = nullptr;
  Xmaxnod = 0;
  Xconnection_dof_info = nullptr;
  Xncmodes = 0;
  Xloadset_label = nullptr;
  Xnum_loadset = 0;
}

void ModalFiles::bind() {
  Xpfcptr1 = solution_.control[0];
  Xpfcptr2 = solution_.control[1];
  Xpfcptr3 = solution_.control[2];
  Xgplptr = solution_.grid_ids;
  // The first word of the grid-id list is used as the node maximum; it is 0 when there is no list.
  Xmaxnod = solution_.grid_ids != nullptr ? solution_.grid_ids[0] : 0;
  Xgridlist = solution_.grid_list;
  Xnodeinfo = solution_.node_info;
  Xlengpl = solution_.grid_count;
  Xlenndi = solution_.node_info_count;
  Xnnmodes = solution_.modes;
  Xncmodes = solution_.kind1;  // the host passes the constraint-mode count here
  Xnamodes = solution_.kind3;
  Xconnection_dof_info = solution_.connection_dofs;
  Xloadset_label = labels_;
  Xnum_loadset = label_count_;
}

}  // namespace vorsk::test
