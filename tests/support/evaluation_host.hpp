// A small host that evaluates events through TQ_EVN_Entry: a 3-mode modal
// file written by the OP2 library (0, 10 and 20 Hz; generalized masses 1, 2
// and 3), set up as the host does, an event with three normal-mode records,
// options, and a recorder of the host callbacks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "grafel/grafel.h"
#include "modal_files.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"
#include "vorsk/vorsk.h"

namespace vorsk::test {

struct ThreeModes {
  static constexpr int kModes = 3;
  static constexpr float kFrequency[kModes] = {0.0f, 10.0f, 20.0f};
  static constexpr float kMass[kModes] = {1.0f, 2.0f, 3.0f};
  static constexpr int kLoadSet = 7;
};

// The model; without grid point forces their list cannot be read.
quillet::ModalModel three_mode_model(bool grid_point_forces = true);
// The model with other generalized masses.
quillet::ModalModel three_mode_model_with_masses(float m1, float m2, float m3);
// The three-mode model with rods 11 and 12 whose axial stress per mode k is
// rod_stress(rod, k): 100 k in rod 11, 50 k in rod 12.
float rod_stress(int rod, int mode);
quillet::ModalModel three_mode_rod_model();

// Event definition, record tables and options as the host passes them.
struct EventInput {
  std::vector<int> ints = std::vector<int>(428, 0);
  std::vector<float> floats = std::vector<float>(50, 0.0f);
  std::vector<int> record_ints;
  std::vector<float> record_floats;
  std::vector<int> int_options = std::vector<int>(300, 0);
  std::vector<float> float_options = std::vector<float>(200, 0.0f);

  // Field k (from 1) of the Xihdfld3 part.
  int& header3(int field) { return ints[static_cast<size_t>(245 + field)]; }
  // Appends a record (20 ints, 10 reals); the tables follow one another in
  // the order normal modes, dynamic forces, enforced motions, constraint forces.
  void add_record(std::vector<int> record_ints_given, std::vector<float> reals);
  // Int field k and real field k (from 1) of record r (from 1) of the arrays.
  int& record_int(int r, int k) { return record_ints[static_cast<size_t>((r - 1) * 20 + k - 1)]; }
  float& record_real(int r, int k) { return record_floats[static_cast<size_t>((r - 1) * 10 + k - 1)]; }
};

// An event of the analysis kind with the three modes of the model as its
// normal-mode records (active; mode set 1 for the rigid mode, else 2).
EventInput three_mode_event(int analysis_kind);

// The frequencies 1 .. 8 Hz in 14 steps of 0.5 Hz.
std::vector<float> unit_force_event_points();
// A frequency event of the three modes over those frequencies, driven by a
// unit x force at grid 2: the force is function record 1 of force_file,
// written here.
EventInput unit_force_frequency_event(const std::string& force_file);

// Records the progress, plot and load-notice callbacks while it lives.
class CallbackRecorder {
 public:
  CallbackRecorder();
  ~CallbackRecorder();
  CallbackRecorder(const CallbackRecorder&) = delete;
  CallbackRecorder& operator=(const CallbackRecorder&) = delete;

  struct Begin {
    std::string title, label;
    int total = 0, cancel = 0;
    int load_sets = 0, grid_point_forces = 0;  // list lengths the evaluation sees
  };
  std::vector<Begin> begins;
  int ends = 0;
  int plot_calls = 0;
  int plot_count = 0;
  std::vector<tq_afu_load_payload> loads;
  std::vector<std::string> load_files;

  // Set by the begin callback: a cancel value and written-record counts
  // (as if the evaluation had written function records).
  int cancel_on_begin = 0;
  int records_on_begin = 0;
  int stored_records_on_begin = 0;

 private:
  static int on_begin(int reason, void* data, void* user);
  static int on_end(int reason, void* data, void* user);
  static int on_plot(int reason, void* data, void* user);
  static int on_load(int reason, void* data, void* user);
};

// A stage matrix of an EEF: number, rows, columns and values by columns.
struct StageMatrix {
  int number;
  int rows;
  int columns;
  std::vector<float> values;
};

// Writes `event` into a new EEF at `path` through evn_write_eef, beside the
// given stage matrices, as an evaluation in the OP2 units `units` does;
// returns the writer's status. Leaves no store open.
// Matrices in `remove` are deleted again after the write (a damaged EEF).
int write_event_eef(const std::string& path, EventInput& event, GRAFEL_op2_unit_s units,
                    const std::vector<StageMatrix>& matrices = {}, const std::vector<int>& remove = {});

// The modal file set up for an evaluation and the arguments of the call.
class EvaluationHost {
 public:
  // The element information is made for the given elements, as the host makes
  // it for the selection.
  explicit EvaluationHost(const quillet::ModalModel& model = three_mode_model(),
                          const std::vector<int>& element_ids = {});
  // The host over an existing modal file.
  EvaluationHost(const std::string& modal_file, const std::vector<int>& element_ids);
  ~EvaluationHost();
  EvaluationHost(const EvaluationHost&) = delete;
  EvaluationHost& operator=(const EvaluationHost&) = delete;

  int setup_status() const { return setup_status_; }
  const ScratchDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  struct Call {
    int evaluation_type = 0;
    int create = 0;
    int use = 0;
    int inout = 0;  // in/out flag before the call; after it, as the entry left it
    int output_mode = 0;
    std::string eef;        // EEF name (empty: none)
    std::string afu;        // function output name (empty: null)
    bool afu_input = false;  // pass excitation references
    // Function file of each excitation record in table order (forces,
    // enforced motions, cross records); empty: one reference without a file.
    std::vector<std::string> function_files;
    GRAFEL_op2_unit_s units{1, 15, 8};
    std::vector<int> node_ids;
    std::vector<int> element_ids;
    // Frequencies of the selected points (per-point evaluations); empty: none.
    std::vector<float> selected_points;
    bool contour_result_made = false;  // after the call: the entry handed out an in-memory contour result
    // Makes the output file's header data (with option field 300 = 1, no file).
    bool output_header = false;
    // Sees the in-memory contour result before the host frees it.
    std::function<void(const TQ_contour_result_s&)> contours_seen;
  };
  // Evaluates the event; returns the entry's status.
  int evaluate(EventInput& event, Call& call);

  OP2_file_control_s* modal_file() const { return solution_.control[0]; }

 private:
  ScratchDir dir_;
  SolutionFiles solution_;
  int setup_status_ = -1;
  std::vector<int> memory_;
  ADF_file_rec_s* references_ = nullptr;
};

}  // namespace vorsk::test
