// The evaluation call from the host's side: flags and options, callbacks,
// the optional lists of the modal file, the dispatch by analysis kind and
// the files each outcome leaves on disk.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "evaluation_host.hpp"
#include "korba/exception.hpp"
#include "sorpa/sorpa.h"
#include "store/store.hpp"

namespace {

// ---- seams: the grid-point-force read and the time driver ----------------
bool throw_from_force_list = false;

enum class Driver { kReal, kCompletes, kFails, kThrows, kAsksTablelessQuantities };
constexpr int kThrownCode = 4242;
Driver time_driver = Driver::kReal;
int time_driver_calls = 0;
int work_store_seen = 0;  // words of the work store the driver ran with
bool write_response = false;  // the completing driver writes a modal response

// What the time driver learns of the quantities that have no record table.
struct TablelessQuantity {
  int quantity;
  int inquire_status = -1, count = -1, load_status = -1;
  int ints[20] = {};
  float reals[10] = {};
};
TablelessQuantity tableless[] = {{29}, {31}};

}  // namespace

// The OP2 library's read, made to throw on request.
extern "C" int OP2_read_grid_point_force_list(OP2_file_control_s* control, OP2_gpf_list_s** list, int* count,
                                              int** info, int* info_count) {
  if (throw_from_force_list) throw std::runtime_error("damaged grid point force table");
  using Read = int (*)(OP2_file_control_s*, OP2_gpf_list_s**, int*, int**, int*);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "OP2_read_grid_point_force_list"));
  return real(control, list, count, info, info_count);
}

// The time driver: the library's own, or one that opens the files as the drivers do and
// then completes the modal response or fails.
extern "C" void EVNPROT(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
                        int* inout, int* status) {
  ++time_driver_calls;
  work_store_seen = Xdstore_size;
  if (time_driver == Driver::kReal) {
    using Run = void (*)(int*, int*, int*, int*, int*, int*, int*, int*);
    static const auto real = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "EVNPROT"));
    return real(node_ids, element_ids, memory, event, evaluation_type, zero, inout, status);
  }
  *status = 0;
  if (time_driver == Driver::kAsksTablelessQuantities) {
    for (auto& q : tableless) {
      int count = -1, records = 0, descriptor[7] = {};
      const int component = 1;
      EVNINQU(Xlcbdb, event, &q.quantity, &component, &count, &records, descriptor, &q.inquire_status);
      q.count = count;
      // Outputs hold something before the load: it must leave zeros.
      std::fill(std::begin(q.ints), std::end(q.ints), 7);
      std::fill(std::begin(q.reals), std::end(q.reals), 7.0f);
      const int k = 1;
      EVNLOAD(Xlcbdb, &q.quantity, event, &k, q.ints, q.reals, &q.load_status);
    }
    return;
  }
  if (*inout != 1) {
    const int mode = 0, method = 0, kind = 2;
    int keep = 0;
    DUHOPINI(memory, &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, status);
    if (*status != 0) return;
  }
  if (time_driver == Driver::kThrows) throw KBX::Error::Exception(kThrownCode, "time driver failed");
  if (time_driver == Driver::kCompletes) {
    if (write_response) {
      // A modal response of some size, which the store keeps until the close.
      const int number = 301, type = 1, form = 1, rows = 3, columns = 4096, whole = 3, unused = 0;
      const std::vector<float> values(static_cast<size_t>(rows) * columns, 1.0f);
      int count = 0;
      DUHCRE(memory, &number, &type, &form, &rows, &columns, status);
      if (*status == 0) DUHWRIT(memory, &number, &whole, &unused, &unused, &count, &type, values.data(), status);
      if (*status != 0) return;
    }
    *inout = 1;
  } else {
    *status = vorsk::status::kInvalid;
  }
}

// What the frequency driver is handed, before it goes on to the library's own.
struct FrequencyDriverView {
  int calls = 0;
  int motion[20] = {};
  int force_dof = -1;
  int header3[100] = {};
  int nodes = -1, elements = -1;
  std::string prefix;
  std::string permanent;  // the permanent hypermatrix file named for the evaluation
} frequency_driver;

extern "C" void EVNPROF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
                        int* inout, int* status) {
  FrequencyDriverView& v = frequency_driver;
  ++v.calls;
  if (Xia_dyenf != nullptr) std::copy_n(Xia_dyenf, 20, v.motion);
  v.force_dof = Xia_dyfrc != nullptr ? Xia_dyfrc[1] : -1;
  std::copy_n(Xihdfld3, 100, v.header3);
  v.nodes = Xnmevlnd;
  v.elements = Xnmevlem;
  v.prefix = Xafu_prefix;
  v.permanent = Xprmhm_name != nullptr ? Xprmhm_name : "(none)";
  using Run = void (*)(int*, int*, int*, int*, int*, int*, int*, int*);
  static const auto real = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "EVNPROF"));
  real(node_ids, element_ids, memory, event, evaluation_type, zero, inout, status);
}

namespace {

using vorsk::test::CallbackRecorder;
using vorsk::test::EvaluationHost;
using vorsk::test::EventInput;
using vorsk::test::three_mode_event;
namespace st = vorsk::status;
namespace fs = std::filesystem;

constexpr GRAFEL_op2_unit_s kMetres{1, 15, 8};

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.setup_status(), 0);
    time_driver = Driver::kReal;
    time_driver_calls = 0;
    throw_from_force_list = false;
    write_response = false;
  }
  void TearDown() override {
    time_driver = Driver::kReal;
    throw_from_force_list = false;
  }
  // An EEF of the three-mode event (kind 6 unless changed) beside the model.
  std::string stored_eef(EventInput event = three_mode_event(6), std::vector<int> remove = {}) {
    const std::string path = host.file("stored.eef");
    EXPECT_EQ(vorsk::test::write_event_eef(path, event, kMetres, {}, remove), 0);
    return path;
  }

  CallbackRecorder recorder;
  EvaluationHost host;
};

TEST_F(Entry, EveryListAndCallbackOfAPlainEvaluation) {
  auto event = three_mode_event(6);
  event.int_options[294] = 77;
  EvaluationHost::Call call;
  call.afu = host.file("run1.afu");
  EXPECT_EQ(host.evaluate(event, call), 0);
  ASSERT_EQ(recorder.begins.size(), 1u);
  EXPECT_EQ(recorder.begins[0].title, "Performing Evaluation...");
  EXPECT_EQ(recorder.begins[0].label, "Performing");
  EXPECT_EQ(recorder.begins[0].load_sets, 1);
  EXPECT_EQ(recorder.begins[0].grid_point_forces, 1);  // one grid-element pair
  EXPECT_EQ(recorder.ends, 1);
  EXPECT_EQ(recorder.plot_calls, 0);
  EXPECT_TRUE(recorder.loads.empty());
  EXPECT_EQ(event.int_options[294], 77) << "no cancel: the field keeps its value";
  EXPECT_EQ(Xanalmsk, 6);
  EXPECT_EQ(Xndatyp, 5);
  // Nothing the call made stays reachable.
  EXPECT_EQ(Xmodal_mass, nullptr);
  EXPECT_EQ(Xloadset_label, nullptr);
  EXPECT_EQ(Xgpf_point_list, nullptr);
  EXPECT_EQ(Xprmhm_name, nullptr);
  EXPECT_EQ(Xdstore_size, 0);
  EXPECT_FALSE(fs::exists(host.file("run1.sef")));
  EXPECT_FALSE(fs::exists(host.file("run1.spf")));
}

TEST_F(Entry, ListsThatCannotBeReadLeaveEmptyListsAndTheEvaluationGoesOn) {
  {
    EvaluationHost without_forces(vorsk::test::three_mode_model(false));
    auto event = three_mode_event(6);
    EvaluationHost::Call call;
    EXPECT_EQ(without_forces.evaluate(event, call), 0);
    ASSERT_EQ(recorder.begins.size(), 1u);
    EXPECT_EQ(recorder.begins[0].load_sets, 1);
    EXPECT_EQ(recorder.begins[0].grid_point_forces, -1);
  }
  throw_from_force_list = true;
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  EXPECT_EQ(host.evaluate(event, call), 0);
  ASSERT_EQ(recorder.begins.size(), 2u);
  EXPECT_EQ(recorder.begins[1].load_sets, -1) << "a throw empties both lists";
  EXPECT_EQ(recorder.begins[1].grid_point_forces, -1);
  EXPECT_EQ(recorder.ends, 2);
}

TEST_F(Entry, OutputModeCancelPlotRecordsAndLoadNotice) {
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.output_mode = 1;
  call.afu = host.file("out.afu");
  recorder.cancel_on_begin = 2;
  recorder.records_on_begin = 2;
  recorder.stored_records_on_begin = 1;
  EXPECT_EQ(host.evaluate(event, call), 0);
  EXPECT_EQ(event.int_options[299], 1);
  EXPECT_EQ(Xiopfld1[299], 1) << "the driver sees option field 300";
  EXPECT_TRUE(call.contour_result_made) << "the in-memory contour result is handed to the host";
  EXPECT_EQ(event.int_options[294], 2) << "cancel copied back";
  EXPECT_EQ(recorder.plot_calls, 1);
  EXPECT_EQ(recorder.plot_count, 2);
  EXPECT_EQ(Xfunction_result, nullptr);
  ASSERT_EQ(recorder.loads.size(), 1u);
  EXPECT_EQ(recorder.load_files[0], call.afu);
  EXPECT_EQ(recorder.loads[0].unit, -1);
  EXPECT_EQ(recorder.loads[0].mode, 3);

  // No function output file: no notice; a cancel before the call is reset.
  recorder.cancel_on_begin = 0;
  recorder.records_on_begin = 0;
  TQ_SOLVE_callback_data.cancel = 5;
  call.afu.clear();
  call.output_mode = 100;
  event.int_options[294] = 0;
  EXPECT_EQ(host.evaluate(event, call), 0);
  EXPECT_EQ(recorder.begins.back().cancel, 0);
  EXPECT_EQ(event.int_options[294], 0);
  EXPECT_EQ(event.int_options[299], 100);
  EXPECT_EQ(recorder.loads.size(), 1u);
  EXPECT_EQ(recorder.plot_calls, 1);
}

TEST_F(Entry, DispatchByAnalysisKind) {
  struct Case {
    int kind;
    int type;
    int status;
  };
  const Case cases[] = {
      // The set-up of every kind runs: the event's empty fields fail its
      // checks (no active modes for kind 5).
      {1, 0, st::kEvaluationError}, {2, 1, st::kEvaluationError}, {3, 0, st::kEvaluationError},
      {4, 0, st::kEvaluationError}, {5, 0, st::kNoActiveModes},   {6, 0, 0},
      {7, 0, 0},                    {8, 0, st::kEvaluationError},
      // The unit input opens the store, which has no file names here.
      {0, 91, st::kHmOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.type);
    auto event = three_mode_event(c.kind);
    EvaluationHost::Call call;
    call.evaluation_type = c.type;
    EXPECT_EQ(host.evaluate(event, call), c.status);
    EXPECT_EQ(Xanalmsk, c.type == 91 ? 3 : c.kind);
    EXPECT_EQ(Xevalmsk, c.type);
  }
  EXPECT_EQ(Xndatyp, 5) << "transfer functions are complex";
}

TEST_F(Entry, TransferFunctionOverridesOfTheEvent) {
  struct Case {
    int type;
    std::vector<int> motion;  // first ints of the enforced-motion record the driver gets
    int forces, motions, constraints;
  };
  const Case cases[] = {
      {91, {0, 0, 0}, 1, 1, 0},  // only the normal modes are copied; the other tables stay zero
      {93, {4, 5, 1}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto event = three_mode_event(1);
    event.header3(26) = 1;
    event.header3(27) = 1;
    event.add_record({1, 3}, {1.0f});  // dynamic force
    event.add_record({1, 2}, {1.0f});  // enforced motion
    event.int_options[272] = 4;
    event.int_options[273] = 5;
    event.int_options[67] = 1;
    event.int_options[68] = 0;
    EvaluationHost::Call call;
    call.evaluation_type = c.type;
    call.node_ids = {1, 2, 3};
    call.element_ids = {11, 12};
    frequency_driver = {};
    // The unit input opens the store, which has no file names here.
    EXPECT_EQ(host.evaluate(event, call), st::kHmOpen);
    ASSERT_EQ(frequency_driver.calls, 1);
    EXPECT_EQ(std::vector<int>(frequency_driver.motion, frequency_driver.motion + 3), c.motion);
    EXPECT_EQ(frequency_driver.header3[1], 3);
    EXPECT_EQ(frequency_driver.header3[2], 1);
    EXPECT_EQ(frequency_driver.header3[25], c.forces);
    EXPECT_EQ(frequency_driver.header3[26], c.motions);
    EXPECT_EQ(frequency_driver.header3[29], c.constraints);
    EXPECT_EQ(frequency_driver.force_dof, 0);
    EXPECT_EQ(frequency_driver.nodes, 1);
    EXPECT_EQ(frequency_driver.elements, 0);
  }
}

TEST_F(Entry, RecordNamePrefix) {
  auto event = three_mode_event(3);
  ccvst2("TRIAL-", 2, &event.int_options[85]);
  event.int_options[84] = 9;
  EvaluationHost::Call call;
  frequency_driver = {};
  host.evaluate(event, call);
  EXPECT_EQ(event.int_options[84], 5) << "at most five words";
  EXPECT_EQ(frequency_driver.prefix.substr(0, 8), "TRIAL-  ");
  event.int_options[61] = 1;  // names without a prefix
  frequency_driver = {};
  host.evaluate(event, call);
  EXPECT_EQ(frequency_driver.prefix, "");
}

TEST_F(Entry, ModeCheckThresholds) {
  struct Case {
    const char* name;
    int mode;
    float frequency;
    float mass;
    int status;
  };
  const Case cases[] = {
      {"frequency within", 2, 10.0009f, 2.0f, 0},
      {"frequency beyond", 2, 10.0011f, 2.0f, st::kEventModesMismatch},
      {"rigid mode absolute", 1, 5e-5f, 1.0f, 0},
      {"rigid mode beyond", 1, 2e-4f, 1.0f, st::kEventModesMismatch},
      {"mass beyond", 3, 20.0f, 3.0004f, st::kEventModesMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = three_mode_event(6);
    event.record_real(c.mode, 1) = c.frequency;
    event.record_real(c.mode, 8) = c.mass;
    EvaluationHost::Call call;
    EXPECT_EQ(host.evaluate(event, call), c.status);
  }
  auto fewer = three_mode_event(6);
  fewer.header3(24) = 2;
  EvaluationHost::Call call;
  EXPECT_EQ(host.evaluate(fewer, call), st::kEventModesMismatch);
}

// A generalized mass of any size (as the normalisation of the modes gives
// it) is compared relatively: a record mass within 9.99999e-5 of the file's
// matches, one 2e-4 off does not, however small the masses; a zero mass in
// the file matches a zero record mass alone.
TEST_F(Entry, GeneralizedMassesAreComparedRelatively) {
  for (const float scale : {1e-10f, 1e-7f, 1.0f, 1e6f}) {
    EvaluationHost scaled(vorsk::test::three_mode_model_with_masses(scale, 2.0f * scale, 3.0f * scale));
    for (const float off : {0.0f, 9e-5f, 2e-4f}) {
      SCOPED_TRACE(std::to_string(scale) + " off by " + std::to_string(off));
      auto event = three_mode_event(6);
      for (int mode = 1; mode <= 3; ++mode) event.record_real(mode, 8) = static_cast<float>(mode) * scale;
      event.record_real(2, 8) *= 1.0f + off;
      EvaluationHost::Call call;
      EXPECT_EQ(scaled.evaluate(event, call), off < 1e-4f ? 0 : st::kEventModesMismatch);
    }
  }
  EvaluationHost zero_mass(vorsk::test::three_mode_model_with_masses(0.0f, 2.0f, 3.0f));
  for (float record_mass : {0.0f, 1e-7f, 0.5f}) {
    SCOPED_TRACE(record_mass);
    auto event = three_mode_event(6);
    event.record_real(1, 8) = record_mass;
    EvaluationHost::Call call;
    EXPECT_EQ(zero_mass.evaluate(event, call), record_mass == 0.0f ? 0 : st::kEventModesMismatch);
  }
}

TEST_F(Entry, RefreshPathDropsUnmatchedModesFromTheSelectedHeader) {
  struct Case {
    float second;
    float third;
    float tolerance;
    int count;
  };
  const Case cases[] = {
      {10.05f, 20.0f, 0.0f, 3},   // tolerance 0 means 0.01
      {10.2f, 20.0f, 0.0f, 1},    // no mode near 10.2 Hz: records 2 and 3 dropped
      {10.2f, 20.0f, 0.05f, 3},
      {20.0f, 35.0f, 0.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.second << " " << c.third << " " << c.tolerance);
    auto event = three_mode_event(6);
    event.record_real(2, 1) = c.second;
    event.record_real(3, 1) = c.third;
    event.float_options[199] = c.tolerance;
    EvaluationHost::Call call;
    call.output_mode = 100;
    EXPECT_EQ(host.evaluate(event, call), 0);
    EXPECT_EQ(Xihdfld3[23], c.count);
  }
}

// ---- EEF flags and the files on disk -----------------------------------------

TEST_F(Entry, StoredEventIsReusedAndKept) {
  const std::string eef = stored_eef();
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.use = 1;
  call.eef = eef;
  call.afu = host.file("run1.afu");
  EXPECT_EQ(host.evaluate(event, call), 0);
  EXPECT_EQ(call.inout, 1);
  EXPECT_EQ(Xcurevnt, -1953);
  EXPECT_TRUE(fs::exists(eef));
  EXPECT_FALSE(fs::exists(host.file("run1.spf")));
  EXPECT_EQ(IHMFRC_1, 101) << "same units: no converted copy";
}

TEST_F(Entry, StoredEventInMillimetresIsConvertedForMetres) {
  auto stored = three_mode_event(6);
  stored.header3(26) = 1;
  stored.header3(27) = 1;
  stored.add_record({1, 3}, {1.0f});  // force on a translation
  stored.add_record({1, 1}, {1.0f});  // enforced displacement
  const GRAFEL_op2_unit_s millimetres{2, 15, 8};
  const std::string eef = host.file("mm.eef");
  ASSERT_EQ(vorsk::test::write_event_eef(eef, stored, millimetres,
                                         {{101, 2, 1, {3, 4}}, {110, 2, 1, {500, 600}}}),
            0);
  EvaluationHost::Call call;
  call.use = 1;
  call.eef = eef;
  auto event = stored;
  EXPECT_EQ(host.evaluate(event, call), 0) << "the stored masses come back in metres";
  EXPECT_EQ(IHMFRC_1, 10101);
  EXPECT_EQ(IHMDIS_1, 10104);
  EXPECT_EQ(IHMACC_1, 102);
  EXPECT_TRUE(fs::exists(eef));
}

TEST_F(Entry, RequiredArgumentsMissing) {
  int options[300] = {};
  EXPECT_EQ(TQ_EVN_Entry(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                         nullptr, nullptr, nullptr, nullptr, options, nullptr, nullptr, nullptr, 0, 0, 0, nullptr,
                         nullptr, nullptr, nullptr, 0),
            st::kInvalidInput);
  EXPECT_TRUE(recorder.begins.empty());
}

TEST_F(Entry, StoredEventThatDiffers) {
  auto stored = three_mode_event(6);
  stored.header3(54) = 1;
  const std::string eef = stored_eef(stored);
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.use = 1;
  call.eef = eef;
  EXPECT_EQ(host.evaluate(event, call), st::kEefMismatch);
  EXPECT_TRUE(fs::exists(eef));

  // With the excitation references the event is evaluated afresh into a new EEF.
  call.inout = 0;
  call.afu_input = true;
  EXPECT_EQ(host.evaluate(event, call), 0);
  EXPECT_EQ(Xcrteef, 1);
  EXPECT_EQ(call.inout, 0);
  EXPECT_EQ(Xcurevnt, 0);
}

TEST_F(Entry, CreateAndUseTogetherAskForAStoredEventThatIsNotOpen) {
  const std::string eef = stored_eef();
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.create = 1;
  call.use = 1;
  call.inout = 1;
  call.eef = eef;
  EXPECT_EQ(host.evaluate(event, call), st::kEventModesMismatch);
  EXPECT_EQ(call.inout, 0);
  EXPECT_TRUE(fs::exists(eef)) << "the stored event is left alone";
}

TEST_F(Entry, TransferFunctionTakesTheEventFromTheEef) {
  auto stored = three_mode_event(3);
  stored.header3(26) = 1;
  stored.add_record({1, 3}, {1.0f});
  const std::string eef = stored_eef(stored);
  EventInput empty;  // the call's own event is not used
  EvaluationHost::Call call;
  call.evaluation_type = 91;
  call.use = 1;
  call.eef = eef;
  // The unit input runs: a sweep of 0 .. 0 Hz cannot take the modes' lines.
  EXPECT_EQ(host.evaluate(empty, call), st::kSpectralLines);
  EXPECT_EQ(Xihdfld3[1], 3);
  EXPECT_EQ(Xihdfld3[23], 3);
  EXPECT_EQ(call.inout, 0);
  EXPECT_TRUE(fs::exists(eef));
}

TEST_F(Entry, TransmissibilityFromAStoredForceEvent) {
  // The stored event has no enforced motion; the evaluation makes its own.
  auto stored = three_mode_event(3);
  stored.header3(26) = 1;
  stored.add_record({1, 3}, {1.0f});
  const std::string eef = stored_eef(stored);
  stored.int_options[272] = 4;
  stored.int_options[273] = 5;
  EvaluationHost::Call call;
  call.evaluation_type = 93;
  call.use = 1;
  call.eef = eef;
  frequency_driver = {};
  // The unit input runs: a sweep of 0 .. 0 Hz cannot take the modes' lines.
  EXPECT_EQ(host.evaluate(stored, call), st::kSpectralLines);
  ASSERT_EQ(frequency_driver.calls, 1);
  EXPECT_EQ(std::vector<int>(frequency_driver.motion, frequency_driver.motion + 3), (std::vector<int>{4, 5, 1}));
  EXPECT_EQ(frequency_driver.header3[25], 0);
  EXPECT_EQ(frequency_driver.header3[26], 1);
}

TEST_F(Entry, RecordTablesThatCannotBeReadFailTheEvaluation) {
  // The stored normal-mode table is gone while the header still counts three modes.
  const std::string eef = stored_eef(three_mode_event(3), {241, 242});
  EventInput empty;
  EvaluationHost::Call call;
  call.evaluation_type = 92;
  call.use = 1;
  call.eef = eef;
  EXPECT_EQ(host.evaluate(empty, call), st::kEefInput);
}

TEST_F(Entry, MissingEefToReuse) {
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.use = 1;
  call.eef = host.file("absent.eef");
  EXPECT_EQ(host.evaluate(event, call), st::kHmOpen);
  call.evaluation_type = 92;
  call.inout = 0;
  EXPECT_EQ(host.evaluate(event, call), st::kEefInput);
}

TEST_F(Entry, FilesLeftByEachOutcome) {
  struct Case {
    const char* name;
    int create;
    int use;
    Driver driver;
    int status;
    int inout;
    const char* permanent;  // file expected on disk after the call, or null
  };
  const Case cases[] = {
      {"plain, complete", 0, 0, Driver::kCompletes, 0, 1, "run1.sef"},
      {"plain, failed", 0, 0, Driver::kFails, st::kEvaluationError, 0, nullptr},
      {"new EEF, complete", 1, 0, Driver::kCompletes, 0, 1, "new.eef"},
      {"new EEF, failed", 1, 0, Driver::kFails, st::kEvaluationError, 0, nullptr},
      {"new EEF, driver throws", 1, 0, Driver::kThrows, kThrownCode, 0, nullptr},
      {"stored EEF, failed", 0, 1, Driver::kFails, st::kEvaluationError, 1, "stored.eef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* leftover : {"run1.sef", "new.eef"}) fs::remove(host.file(leftover));
    const std::string eef = c.use == 1 ? stored_eef(three_mode_event(2)) : host.file("new.eef");
    auto event = three_mode_event(2);
    EvaluationHost::Call call;
    call.create = c.create;
    call.use = c.use;
    call.eef = eef;
    call.afu = host.file("run1.afu");
    time_driver = c.driver;
    time_driver_calls = 0;
    EXPECT_EQ(host.evaluate(event, call), c.status);
    EXPECT_EQ(time_driver_calls, 1);
    EXPECT_EQ(call.inout, c.inout);
    EXPECT_FALSE(fs::exists(host.file("run1.spf")));
    for (const char* file : {"run1.sef", "new.eef", "stored.eef"}) {
      const bool expected = c.permanent != nullptr && std::string(file) == c.permanent;
      EXPECT_EQ(fs::exists(host.file(file)), expected) << file;
    }
    fs::remove(host.file("stored.eef"));
  }
}

TEST_F(Entry, ModalResponseOfAnEarlierPlainEvaluationIsReused) {
  auto event = three_mode_event(2);
  EvaluationHost::Call call;
  call.afu = host.file("run1.afu");
  time_driver = Driver::kCompletes;
  ASSERT_EQ(host.evaluate(event, call), 0);
  ASSERT_EQ(call.inout, 1);
  ASSERT_TRUE(fs::exists(host.file("run1.sef")));
  // The caller hands the flag back: the file is opened, not created again.
  time_driver = Driver::kFails;
  EXPECT_EQ(host.evaluate(event, call), st::kEvaluationError);
  EXPECT_EQ(call.inout, 1);
  EXPECT_TRUE(fs::exists(host.file("run1.sef")));
}

TEST_F(Entry, WorkStoreSize) {
  vorsk::test::HostCapture capture;
  capture.diagnostics(1, false);
  time_driver = Driver::kCompletes;
  for (int requested : {0, 2000000}) {
    SCOPED_TRACE(requested);
    auto event = three_mode_event(2);
    event.int_options[267] = requested;
    EvaluationHost::Call call;
    call.afu = host.file("size.afu");
    EXPECT_EQ(host.evaluate(event, call), 0);
    EXPECT_EQ(work_store_seen, std::max(requested, 1000000));
    EXPECT_EQ(Xdstore_size, 0);
  }
  const auto& assertions = capture.lines(KORBA_CHANNEL_ASSERTION);
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_NE(assertions[0].find("WV Maximum Array Size too small"), std::string::npos);
}

TEST_F(Entry, NoUsableNameFailsOnlyWhenAFileIsOpened) {
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.eef = "ab";
  EXPECT_EQ(host.evaluate(event, call), 0) << "kind 6 opens no file";
  EXPECT_EQ(Xprmhm_name, nullptr);

  // A stale name of an earlier evaluation is not reused.
  auto timed = three_mode_event(2);
  call.afu = host.file("run1.afu");
  time_driver = Driver::kCompletes;
  EXPECT_EQ(host.evaluate(timed, call), 0);
  EXPECT_TRUE(fs::exists(host.file("run1.sef")));
  call.afu.clear();
  call.inout = 0;
  EXPECT_EQ(host.evaluate(timed, call), st::kHmOpen);
  EXPECT_TRUE(fs::exists(host.file("run1.sef"))) << "the earlier file is not touched";
}

TEST_F(Entry, QuantitiesWithoutATableOfAStoredEventAreZero) {
  auto stored = three_mode_event(2);
  stored.header3(20) = 2;  // the event counts records of both
  stored.header3(31) = 2;
  const std::string eef = stored_eef(stored);
  EvaluationHost::Call call;
  call.use = 1;
  call.eef = eef;
  call.afu = host.file("run1.afu");
  time_driver = Driver::kAsksTablelessQuantities;
  for (auto& q : tableless) q = TablelessQuantity{q.quantity};
  EXPECT_EQ(host.evaluate(stored, call), 0);
  for (const auto& q : tableless) {
    SCOPED_TRACE(q.quantity);
    EXPECT_EQ(q.inquire_status, 0);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.load_status, 0);
    EXPECT_EQ(std::count(std::begin(q.ints), std::end(q.ints), 0), 20);
    EXPECT_EQ(std::count(std::begin(q.reals), std::end(q.reals), 0.0f), 10);
  }
}

TEST_F(Entry, PlainEvaluationNeverTakesTheCallersEefForItsFiles) {
  // The transfer function reads its event from the EEF run1.sef; beside
  // run1.afu its own permanent file would have the same name.
  auto stored = three_mode_event(3);
  stored.header3(26) = 1;
  stored.add_record({1, 3}, {1.0f});
  const std::string eef = host.file("run1.sef");
  ASSERT_EQ(vorsk::test::write_event_eef(eef, stored, kMetres), 0);
  const auto size = fs::file_size(eef);
  EventInput empty;
  EvaluationHost::Call call;
  call.evaluation_type = 91;
  call.use = 1;
  call.eef = eef;
  call.afu = host.file("run1.afu");
  frequency_driver = {};
  EXPECT_EQ(host.evaluate(empty, call), st::kHmOpen);
  EXPECT_EQ(frequency_driver.calls, 0);
  ASSERT_TRUE(fs::exists(eef));
  EXPECT_EQ(fs::file_size(eef), size);
  // The EEF still serves an evaluation with files of their own names.
  call.afu = host.file("run2.afu");
  call.inout = 0;
  call.use = 1;
  // The unit input runs: a sweep of 0 .. 0 Hz cannot take the modes' lines.
  EXPECT_EQ(host.evaluate(empty, call), st::kSpectralLines);
  EXPECT_EQ(frequency_driver.calls, 1);
  EXPECT_EQ(frequency_driver.permanent, host.file("run2.sef"));
}

TEST_F(Entry, NamesOfTheEefReadAreNotKeptWithoutAUsableName) {
  // An EEF named "ab" (too short to derive names from) and no output names:
  // no file is named, and the EEF is neither truncated nor deleted.
  auto stored = three_mode_event(3);
  stored.header3(26) = 1;
  stored.add_record({1, 3}, {1.0f});
  const fs::path before = fs::current_path();
  fs::current_path(host.dir().file(""));
  ASSERT_EQ(vorsk::test::write_event_eef("ab", stored, kMetres), 0);
  const auto size = fs::file_size("ab");
  EventInput empty;
  EvaluationHost::Call call;
  call.evaluation_type = 92;
  call.use = 1;
  call.eef = "ab";
  frequency_driver = {};
  host.evaluate(empty, call);
  EXPECT_EQ(frequency_driver.permanent, "(none)");
  EXPECT_EQ(Xprmhm_name, nullptr);
  EXPECT_TRUE(fs::exists("ab"));
  EXPECT_EQ(fs::file_size("ab"), size);
  fs::current_path(before);
}

TEST_F(Entry, FailedFinalCloseIsReported) {
  // The store writes the new EEF back at the final close; a file-size limit
  // makes that write fail (in a child, so that the limit stays there).
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};  // an empty file fits, a tile of data does not
    setrlimit(RLIMIT_FSIZE, &limit);
    auto event = three_mode_event(2);
    EvaluationHost::Call call;
    call.create = 1;
    call.eef = host.file("limited.eef");
    call.afu = host.file("limited.afu");
    time_driver = Driver::kCompletes;
    write_response = true;
    int result[2] = {host.evaluate(event, call), call.inout};
    const bool written = write(pipe_ends[1], result, sizeof result) == static_cast<ssize_t>(sizeof result);
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  int result[2] = {-1, -1};
  const ssize_t got = read(pipe_ends[0], result, sizeof result);
  close(pipe_ends[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
  EXPECT_EQ(result[0], st::kHmOperation);
  EXPECT_EQ(result[1], 0) << "the EEF on disk is not complete";

  // Without the limit the same evaluation keeps its EEF.
  auto event = three_mode_event(2);
  EvaluationHost::Call call;
  call.create = 1;
  call.eef = host.file("unlimited.eef");
  call.afu = host.file("unlimited.afu");
  time_driver = Driver::kCompletes;
  write_response = true;
  EXPECT_EQ(host.evaluate(event, call), 0);
  write_response = false;
  EXPECT_EQ(call.inout, 1);
  EXPECT_GT(fs::file_size(call.eef), 16384u);
}

}  // namespace
