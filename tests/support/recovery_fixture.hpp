// A recovery fixture: a modal file set up by OP2_reader_sol and bound to the
// evaluation state as the evaluation entry binds it, an event (definition,
// record tables and options) selected as the driver selects it, the matrix
// store open over a memory array of a chosen size and a work store of a
// chosen size. Tables built while it lives can be read back by column.
#pragma once

#include <string>
#include <vector>

#include "evaluation_host.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace vorsk::test {

// A normal-mode record of a recovery event: its OP2 mode id, mode set and
// natural frequency (Hz); every record has the damping values below.
struct ModeRecord {
  int id, set;
  float hz;
};
inline constexpr float kRecoveryViscous = 0.02f, kRecoveryStructural = 0.03f;

// An event over recovery_modal_model() in which every record carries every
// component: normal modes (by default record 1 id 3 at 10 Hz in set 2,
// record 2 id 1 at 5 Hz in set 1, record 3 id 2 at 20 Hz in set 2, so that
// ids are not record positions), dynamic forces (load set 7, the loading DOF
// 91 that the file lacks, the loading DOF 52) and enforced motions (the
// connection DOF 91 that the file lacks, then 13).
EventInput recovery_event(int analysis_kind,
                          std::vector<ModeRecord> modes = {{3, 2, 10.0f}, {1, 1, 5.0f}, {2, 2, 20.0f}});

// Appends the normal modes of the real NASTRAN modal files as records of the
// event: ids 1 .. modes of mode set 2 at 100, 200, ... Hz, carrying every
// component, with damping `zeta` and structural damping `g`; they become the
// event's active modes.
void add_nastran_modes(EventInput& event, int modes, float zeta = 0.0f, float g = 0.0f);

// Adds `modes` normal modes to a model of grids, for sizing runs: mode k at
// 1 + k Hz with unit generalized mass, grid g's shape (1e-3 g, 1e-2 k, 0.5,
// 0.25, 0.125, 2).
void add_plain_modes(quillet::ModalModel& model, int modes);

class RecoveryFixture {
 public:
  explicit RecoveryFixture(const quillet::ModalModel& model, int memory_words = 1 << 20,
                           int work_words = 1 << 20);
  // The fixture over an existing modal file.
  explicit RecoveryFixture(const std::string& path, int memory_words = 1 << 20, int work_words = 1 << 20);
  ~RecoveryFixture();
  RecoveryFixture(const RecoveryFixture&) = delete;
  RecoveryFixture& operator=(const RecoveryFixture&) = delete;

  // 0 when the file was written, set up and the store opened.
  int status() const { return status_; }
  int* memory() { return memory_.data(); }
  OP2_file_control_s* modal_file() const { return solution_.control[0]; }

  // Selects the event: its definition, record tables and options become the
  // evaluation's (Xevalmsk the evaluation type, Xndatyp the data type,
  // Xncnvrt the conversion selector).
  void select(EventInput& event, int evaluation_type, int data_type, int conversion = 0);
  // Stores the event in the fixture's store as an evaluation in the OP2 units
  // `stored` leaves it in an EEF (header and record tables; the stage
  // matrices are the caller's), then selects that stored event with `op2` as
  // the units of the modal file. 0 or the failing call's status.
  int select_stored(EventInput& event, GRAFEL_op2_unit_s stored, GRAFEL_op2_unit_s op2, int evaluation_type,
                    int data_type);
  // Publishes element `id` as the current element at its node `node_id`, as
  // an evaluator does before asking for a table.
  void publish_element(int id, int node_id);

  // Creates matrix `number` (type, rows × columns) and writes all of its
  // values; 0 or the failing call's status.
  int write(int number, int type, int rows, int columns, const float* values);

  // Matrix `number`: whether it exists, its type, rows and columns.
  struct Shape {
    bool exists = false;
    int type = 0, rows = 0, columns = 0;
  };
  Shape shape(int number);
  // Column j (from 1) of a matrix as floats (pairs for complex data).
  std::vector<float> column(int number, int j);

 private:
  void set_up(const std::string& path);
  ScratchDir dir_;
  std::vector<int> memory_;
  std::vector<float> work_;
  std::string permanent_, scratch_;
  SolutionFiles solution_;
  void* lists_ = nullptr;  // the load-set labels and grid-point-force list while bound
  std::vector<double> reals_;
  std::vector<float> masses_;
  GRAFEL_op2_unit_s units_[2] = {};  // of a stored event and of the modal file
  int status_ = -1;
  bool store_open_ = false;
};

}  // namespace vorsk::test
