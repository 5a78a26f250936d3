// Modal files for calling the modal stages directly: a model written through
// the OP2 library (or an existing file) opened and bound to the evaluation
// state as the evaluation entry binds it. Also the 2-DOF chain model.
#pragma once

#include <string>
#include <vector>

#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"
#include "vorsk/op2.h"

namespace vorsk::test {

// Two unit masses on two springs of 1000 N/m (ground - grid 1 - grid 2, along
// x); grid 3 is the base. Modes not mass-normalised: phi = (1, 1.618034) and
// (1, -0.618034) in x at grids 1 and 2.
struct Chain {
  static constexpr int kModes = 2;
  static constexpr float kFrequency[kModes] = {3.110516f, 8.143438f};
  static constexpr float kMass[kModes] = {3.618034f, 1.381966f};
  static constexpr float kShape[kModes][2] = {{1.0f, 1.618034f}, {1.0f, -0.618034f}};
  static constexpr double kStiffness = 1000.0;
  static constexpr int kBaseGrid = 3;
  // Connection DOFs: the base in x (its vector is -M psi, psi = (1, 1), the
  // load of a unit base acceleration) and a second one without load.
  static constexpr int kBaseDof = 31;
  static constexpr int kSecondDof = 32;
  // A load set: a unit x force at grid 2.
  static constexpr int kLoadSet = 7;
  // -Gamma: the participation of the modes in the base motion.
  static constexpr float kBaseParticipation[kModes] = {-2.618034f, -0.381966f};
};

// The chain; `table` holds the precomputed participation (modes x connection
// modes, mode fastest), empty for none.
quillet::ModalModel chain_model(std::vector<double> table = {});

// What the solution reader hands out for a result file, with the host's own
// control of it (opened by the caller). release() closes and frees it all;
// the destructor releases what is left.
struct SolutionFiles {
  SolutionFiles() = default;
  ~SolutionFiles() { release(); }
  SolutionFiles(const SolutionFiles&) = delete;
  SolutionFiles& operator=(const SolutionFiles&) = delete;

  // Reads the solution of `path` (all elements, or those of `element_ids`);
  // the reader's status.
  int read(const std::string& path, const std::vector<int>* element_ids = nullptr);
  void release();

  OP2_file_control_s* host = nullptr;
  OP2_file_control_s* control[3] = {nullptr, nullptr, nullptr};
  int* connection_dofs = nullptr;
  int* loading_dofs = nullptr;
  int modes = 0, kind1 = 0, kind2 = 0, kind3 = 0;
  int* grid_ids = nullptr;
  OP2_ele_info_s* elements = nullptr;
  OP2_grid_point_list_s* grid_list = nullptr;
  OP2_node_datab_info_s* node_info = nullptr;
  int grid_count = 0, node_info_count = 0;
  TQ_OP2_rec_pos_num_s* index = nullptr;
};

class ModalFiles {
 public:
  explicit ModalFiles(const quillet::ModalModel& model);
  explicit ModalFiles(const std::string& path);
  ~ModalFiles();
  ModalFiles(const ModalFiles&) = delete;
  ModalFiles& operator=(const ModalFiles&) = delete;

  int status() const { return status_; }
  // Points the evaluation state at the files and their lists.
  void bind();

 private:
  void open(const std::string& path);
  ScratchDir dir_;
  SolutionFiles solution_;
  int* labels_ = nullptr;
  int label_count_ = 0;
  int status_ = -1;
};

}  // namespace vorsk::test
