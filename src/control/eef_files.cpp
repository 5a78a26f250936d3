// The modal-response file (EEF) of an event: writing the event's header and
// record tables beside its stage matrices, and the host's readers.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "korba/korba.h"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

namespace st = vorsk::status;
using namespace vorsk::control;

namespace {

constexpr int kNormalModeTable = 4;
// The record tables in the order they are written and read: EEF table, the
// Xihdfld3 field that counts it, and whether it holds the normal modes.
struct TableOrder {
  int table;
  int count_field;
};
constexpr std::array<TableOrder, 4> kTables = {{{2, 26}, {3, 27}, {kNormalModeTable, 24}, {6, 30}}};

// Reals 5 and 6 of a normal-mode record are kept multiplied by 100.
constexpr double kDampingScale = 100.0;

int eef_kind() { return (Xanalmsk >= 1 && Xanalmsk <= 7) ? Xanalmsk : 0; }

int record_io(int* memory, int operation, int table, int k, int* ints, double* reals) {
  int kind = eef_kind(), unread = 0, status = 0;
  DUHEEFL(memory, &operation, &table, &kind, &unread, &k, ints, reals, &unread, &unread, &status);
  return status;
}

// Copies of the EEF name for the store's file names. They stay valid until
// the next EEF call, so the store never holds a freed name.
std::string eef_names[2];

void name_eef_files(const char* name) {
  eef_names[0] = name != nullptr ? name : "";
  eef_names[1] = eef_names[0];
  const int create = 0, use = 1;
  char* permanent = eef_names[0].data();
  char* scratch = eef_names[1].data();
  set_hm_file_names_eef(&create, &use, &permanent, &scratch);
}

// The in-memory tables of the event, as EVNLOAD serves them.
struct Tables {
  int* ints;
  double* reals;
};
Tables in_memory(int table) {
  switch (table) {
    case 2: return {Xia_dyfrc, Xra_dyfrc};
    case 3: return {Xia_dyenf, Xra_dyenf};
    case kNormalModeTable: return {Xia_nomod, Xra_nomod};
    default: return {Xia_csfrc, Xra_csfrc};
  }
}

int write_tables(int* memory, const int (&event_units)[5]) {
  for (const TableOrder& t : kTables) {
    const int count = Xihdfld3[t.count_field - 1];
    const Tables source = in_memory(t.table);
    if (count > 0 && (source.ints == nullptr || source.reals == nullptr)) return st::kInvalid;
    for (int k = 1; k <= count; ++k) {
      const size_t at = static_cast<size_t>(k - 1);
      int ints[kRecordInts];
      double reals[kRecordReals];
      std::copy_n(source.ints + at * kRecordInts, kRecordInts, ints);
      std::copy_n(source.reals + at * kRecordReals, kRecordReals, reals);
      if (t.table == kNormalModeTable) {
        reals[4] *= kDampingScale;
        reals[5] *= kDampingScale;
        int codes[5];
        std::copy(std::begin(event_units), std::end(event_units), codes);
        if (Xop2flut != nullptr && chk_zorbin_op2_unit(codes, Xop2flut) != 0) {
          TQ_modal_mass_unit_transfer(Xop2flut, codes, &reals[7]);
        }
      }
      if (const int code = record_io(memory, vorsk::store::kEefCreate, t.table, k, ints, reals); code != 0) {
        return code;
      }
    }
  }
  return st::kOk;
}

int write_eef(int* memory, const int (&event_units)[5]) {
  double reals[kEventFloats] = {};
  if (Xfvevdef != nullptr) std::copy_n(Xfvevdef, kEventFloats, reals);
  int unread = 0, status = 0, operation = vorsk::store::kEefCreate, sub = 0;
  DUHEEFA(memory, &operation, &sub, &unread, &unread, Xihdfld1, Xihdfld2, Xihdfld3, reals, Xihdfld5, Xihdfld6,
          &unread, &unread, &unread, &unread, &status);
  if (status != 0) return status;
  operation = vorsk::store::kEefWrite;
  DUHEEFA(memory, &operation, &sub, &unread, &unread, Xihdfld1, Xihdfld2, Xihdfld3, reals, Xihdfld5, Xihdfld6,
          &unread, &unread, &unread, &unread, &status);
  if (status != 0) return status;
  return write_tables(memory, event_units);
}

// The stored event's header into the header arrays and Xihdfld4; 0 or a code.
int read_header(int* memory) {
  double reals[kEventFloats] = {};
  int unread = 0, status = 0, operation = vorsk::store::kEefRead, sub = 0;
  DUHEEFA(memory, &operation, &sub, &unread, &unread, Xihdfld1, Xihdfld2, Xihdfld3, reals, Xihdfld5, Xihdfld6,
          &unread, &unread, &unread, &unread, &status);
  if (status == 0) store_event_floats(reals);
  return status;
}

int open_eef(int* memory, int* memory_length) {
  int status = 0;
  DUHINIT(memory, memory_length, &status);
  if (status != 0) return status;
  const int one = 1;
  int unit = 0, code = 0;
  hmoldf(memory, &one, Xprmhm_name, &unit, &code);
  if (code != 0) return code;
  Xnfixdu[0] = unit;
  Xpermevn = 1;
  // An existing file's general matrices are verified, not created.
  const int zero = 0, type = vorsk::store::kRealSingle;
  DUHGEN(memory, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &type, &zero, &status);
  if (status != 0) return status;
  Xcurevnt = kEefEvent;
  return read_header(memory);
}

// Work buffers of the hypermatrix library and a private memory for one
// initial-condition read; everything is released when the object goes.
class InitialConditionBuffers {
 public:
  static constexpr int kMemoryWords = 4000000;
  InitialConditionBuffers() : memory(kMemoryWords, 0) {
    Xerror = SM_calloc(1, 84);
    Xcache = SM_calloc(1, 64);
    Xchosky = SM_calloc(1, 2272);
  }
  ~InitialConditionBuffers() {
    for (void** buffer : {&Xerror, &Xcache, &Xchosky}) {
      SM_free(*buffer);
      *buffer = nullptr;
    }
  }
  InitialConditionBuffers(const InitialConditionBuffers&) = delete;
  InitialConditionBuffers& operator=(const InitialConditionBuffers&) = delete;

  std::vector<int> memory;
  int length = kMemoryWords;
  int h1[50] = {}, h2[205] = {}, h3[100] = {}, h5[41] = {}, h6[41] = {};
  float floats[kEventFloats] = {};
};

// Last value of the modal displacement and velocity of every active normal
// mode: row `last` (the abscissa count) of the mode's column. 0 or 3802504.
int read_last_values(int* memory, int modes, int last, float* displacements, float* velocities) {
  int set1 = 0, set2 = 0;
  for (int k = 1; k <= modes; ++k) {
    int ints[kRecordInts] = {};
    double reals[kRecordReals] = {};
    if (record_io(memory, vorsk::store::kEefRead, kNormalModeTable, k, ints, reals) != 0) return st::kEefInput;
    if (ints[0] == 0) continue;
    const bool enforced = ints[1] == 1;
    const int column = enforced ? ++set1 : ++set2;
    const int numbers[2] = {enforced ? 106 : 103, enforced ? 107 : 104};
    float* targets[2] = {&displacements[k - 1], &velocities[k - 1]};
    for (int i = 0; i < 2; ++i) {
      const int one = 1, type = vorsk::store::kRealSingle;
      int status = 0;
      DUHRESM(memory, &numbers[i], &last, &one, &column, &one, &type, targets[i], &status);
      if (status != 0) return st::kEefInput;
    }
  }
  return st::kOk;
}

// The mode count of the stored header, which no checksum covers, against
// what the file holds, before anything is sized by it: every counted record
// must be one the file holds (a record never written reads all zeros), and
// the active modes of each set need their columns in the response matrices.
// 0 or 3802504.
int check_mode_count(int* memory, int modes) {
  if (modes > vorsk::store::kEefRecords) return st::kEefInput;
  int active[2] = {0, 0};  // mode set 1 (enforced motion), set 2
  for (int k = 1; k <= modes; ++k) {
    int ints[kRecordInts] = {};
    double reals[kRecordReals] = {};
    if (record_io(memory, vorsk::store::kEefRead, kNormalModeTable, k, ints, reals) != 0) return st::kEefInput;
    const bool written = std::any_of(std::begin(ints), std::end(ints), [](int v) { return v != 0; }) ||
                         std::any_of(std::begin(reals), std::end(reals), [](double v) { return v != 0.0; });
    if (!written) return st::kEefInput;
    if (ints[0] != 0) ++active[ints[1] == 1 ? 0 : 1];
  }
  const int displacements[2] = {106, 103};
  for (int set = 0; set < 2; ++set) {
    if (active[set] == 0) continue;
    int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
    DUHINFO(memory, &displacements[set], &exists, &type, &form, &rows, &columns, &code);
    if (code != 0 || exists != 1 || columns < active[set]) return st::kEefInput;
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void evn_write_eef(int* memory, const int* /*event*/, const int* /*scratch_block*/, const int* /*file_block*/,
                   const int* /*analysis_kind*/, int* status) {
  *status = st::kOk;
  // The file keeps the OP2 unit system; the live header keeps the event's own,
  // which the rest of this evaluation still relies on.
  int event_units[5] = {};
  {
    const int mode = 10, sub = 3, first = 61, count = 5;
    int code = 0;
    EVNINFO(Xlcbdb, &mode, &Xcurevnt, &sub, &first, &count, event_units, &code);
    if (code != 0) {
      const int kind = st::kOwnCode, failed = st::kEefOutput;
      report_routine_error("evn_write_eef", &kind, &failed, status);
      return;
    }
  }
  int op2_units[5] = {};
  set_zorbin_unit(Xop2flut, op2_units);
  std::copy(std::begin(op2_units), std::end(op2_units), Xihdfld3 + 60);
  const int code = write_eef(memory, event_units);
  std::copy(std::begin(event_units), std::end(event_units), Xihdfld3 + 60);
  if (code != 0) {
    const int kind = st::kOwnCode, failed = st::kEefOutput;
    report_routine_error("evn_write_eef", &kind, &failed, status);
  }
}

int EEF_read_general_inform(int* memory, int* memory_length, int* header1, int* header2, int* header3,
                            float* floats, int* header5, int* header6, char* name) {
  if (name == nullptr || CFI_ask_file_exist(name) != 0) return st::kEefMissing;
  for (int* block : {Xhmname, Xhmscrn, Xhmscrf, Xhmprev, Xhmcse1}) std::fill_n(block, 129, 0);
  for (auto [array, size] : {std::pair{Xihdfld1, 50}, {Xihdfld2, 205}, {Xihdfld3, 100}, {Xihdfld4, 50},
                             {Xihdfld5, 41}, {Xihdfld6, 41}}) {
    std::fill_n(array, size, 0);
  }
  name_eef_files(name);
  if (const int code = open_eef(memory, memory_length); code != 0) return vorsk_map_error_code(code);
  std::copy_n(Xihdfld1, 41, header1);
  std::copy_n(Xihdfld2, 205, header2);
  std::copy_n(Xihdfld3, 100, header3);
  for (int k = 1; k <= kEventFloats; ++k) floats[k - 1] = vorsk::float_field(Xihdfld4, k);
  std::copy_n(Xihdfld5, 41, header5);
  std::copy_n(Xihdfld6, 41, header6);
  Xanalmsk = Xihdfld3[1];
  return st::kOk;
}

int EEF_read_mode_exct(int* memory, int* normal_mode_ints, int* force_ints, int* motion_ints, int* constraint_ints,
                       double* normal_mode_reals, double* force_reals, double* motion_reals,
                       double* constraint_reals, int* normal_mode_count, int* force_count, int* motion_count,
                       int* constraint_count) {
  const struct {
    int table;
    int* ints;
    double* reals;
    int count;
  } tables[] = {{2, force_ints, force_reals, *force_count},
                {3, motion_ints, motion_reals, *motion_count},
                {kNormalModeTable, normal_mode_ints, normal_mode_reals, *normal_mode_count},
                {6, constraint_ints, constraint_reals, *constraint_count}};
  for (const auto& t : tables) {
    for (int k = 1; k <= t.count; ++k) {
      int* ints = t.ints + static_cast<size_t>(k - 1) * kRecordInts;
      double* reals = t.reals + static_cast<size_t>(k - 1) * kRecordReals;
      if (const int code = record_io(memory, vorsk::store::kEefRead, t.table, k, ints, reals); code != 0) {
        return vorsk_map_error_code(code);
      }
      if (t.table == kNormalModeTable) {
        reals[4] /= kDampingScale;
        reals[5] /= kDampingScale;
      }
    }
  }
  return st::kOk;
}

int TQ_EVN_duhclos(char* name, int* memory, int* close_mode) {
  name_eef_files(name);
  int status = 0;
  DUHCLOS(memory, close_mode, &status);
  return vorsk_map_error_code(status);
}

int EEF_read_initial_condition(char* name, int* mode_count, float** displacements, float** velocities,
                               float* length) {
  *displacements = nullptr;
  *velocities = nullptr;
  InitialConditionBuffers b;
  int status = EEF_read_general_inform(b.memory.data(), &b.length, b.h1, b.h2, b.h3, b.floats, b.h5, b.h6, name);
  if (status == st::kEefMissing) return status;
  int zero = 0;
  if (status != 0) {
    TQ_EVN_duhclos(name, b.memory.data(), &zero);
    return status;
  }
  const int modes = b.h3[23];
  if (b.h3[1] != 2 || modes < 1) {
    TQ_EVN_duhclos(name, b.memory.data(), &zero);
    return st::kEefInput;
  }
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  const int abscissa = 100;
  DUHINFO(b.memory.data(), &abscissa, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists != 1 || rows < 1 || check_mode_count(b.memory.data(), modes) != 0) {
    TQ_EVN_duhclos(name, b.memory.data(), &zero);
    return st::kEefInput;
  }
  float* d = static_cast<float*>(SM_calloc(static_cast<size_t>(modes), sizeof(float)));
  float* v = static_cast<float*>(SM_calloc(static_cast<size_t>(modes), sizeof(float)));
  if (d == nullptr || v == nullptr || read_last_values(b.memory.data(), modes, rows, d, v) != 0) {
    // Nothing half-read is handed out.
    SM_free(d);
    SM_free(v);
    TQ_EVN_duhclos(name, b.memory.data(), &zero);
    return st::kEefInput;
  }
  *length = b.floats[6];
  *mode_count = modes;
  *displacements = d;
  *velocities = v;
  return TQ_EVN_duhclos(name, b.memory.data(), &zero);
}

}  // extern "C"
