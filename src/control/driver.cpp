// The evaluation driver: the work store, the event definition and its record
// tables (from the caller or from a stored EEF), the hypermatrix file names,
// the matrix store around the event processor, and the outcome of the files.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <span>

#include "control/control.hpp"
#include "korba/exception.hpp"
#include "korba/korba.h"
#include "quillet/quillet.h"
#include "sorpa/sorpa.h"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::control;

namespace {

constexpr int kMinimumWorkStore = 1000000;
constexpr int kIntOptions = 300;
constexpr int kFloatOptions = 200;
constexpr int kPrefixWords = 5;

bool transfer_function_type(int type) { return type >= 91 && type <= 94; }
bool transmissibility_type(int type) { return type == 93 || type == 94; }

// Field k (from 1) of the Xihdfld3 part of an event definition.
int& header3(int* event_ints, int field) { return event_ints[kEventHeader3 + field - 1]; }

// Overwrites the last three characters of `name` (at least three long).
void replace_suffix(char* name, const char* suffix) {
  const size_t length = std::strlen(name);
  std::memcpy(name + length - 3, suffix, 3);
}

// The eight record tables of the call: 20 ints and 10 doubles per record,
// zeroed, with the counts of the event definition.
class RecordTables {
 public:
  explicit RecordTables(const int* event_ints) {
    const int fields[4] = {24, 26, 27, 30};
    for (int t = 0; t < 4; ++t) {
      counts[t] = std::max(0, event_ints[kEventHeader3 + fields[t] - 1]);
      // One record at least, so that every table is a real array.
      const size_t records = static_cast<size_t>(std::max(counts[t], 1));
      ints[t] = static_cast<int*>(SM_calloc(records * kRecordInts, sizeof(int)));
      reals[t] = static_cast<double*>(SM_calloc(records * kRecordReals, sizeof(double)));
    }
    bind();
  }
  ~RecordTables() {
    for (int t = 0; t < 4; ++t) {
      SM_free(ints[t]);
      SM_free(reals[t]);
    }
    Xia_nomod = Xia_dyfrc = Xia_dyenf = Xia_csfrc = nullptr;
    Xra_nomod = Xra_dyfrc = Xra_dyenf = Xra_csfrc = nullptr;
  }
  RecordTables(const RecordTables&) = delete;
  RecordTables& operator=(const RecordTables&) = delete;

  bool complete() const {
    return std::all_of(ints, ints + 4, [](int* p) { return p != nullptr; }) &&
           std::all_of(reals, reals + 4, [](double* p) { return p != nullptr; });
  }
  // Copies the caller's records: normal modes first, then (unless only the
  // normal modes are asked for) dynamic forces, enforced motions and
  // constraint forces, from one array of ints and one of floats.
  void copy_from(const int* record_ints, const float* record_floats, bool normal_modes_only) {
    size_t at = 0;
    for (int t = 0; t < (normal_modes_only ? 1 : 4); ++t) {
      const size_t n = static_cast<size_t>(counts[t]);
      std::copy_n(record_ints + at * kRecordInts, n * kRecordInts, ints[t]);
      std::copy_n(record_floats + at * kRecordReals, n * kRecordReals, reals[t]);
      at += n;
    }
  }
  // Reads from the EEF the records that both the tables and the stored event
  // hold (`stored` counts by table): a table enlarged by an override keeps
  // zeroed records beyond the stored ones.
  int read_eef(int* memory, const int (&stored)[4]) {
    int n[4];
    for (int t = 0; t < 4; ++t) n[t] = std::min(counts[t], std::max(stored[t], 0));
    return EEF_read_mode_exct(memory, ints[0], ints[1], ints[2], ints[3], reals[0], reals[1], reals[2], reals[3],
                              &n[0], &n[1], &n[2], &n[3]);
  }

  int counts[4] = {};
  int* ints[4] = {};
  double* reals[4] = {};

 private:
  void bind() {
    Xia_nomod = ints[0];
    Xia_dyfrc = ints[1];
    Xia_dyenf = ints[2];
    Xia_csfrc = ints[3];
    Xra_nomod = reals[0];
    Xra_dyfrc = reals[1];
    Xra_dyenf = reals[2];
    Xra_csfrc = reals[3];
  }
};

// The work store and the event definition buffers of one evaluation.
class EvaluationBuffers {
 public:
  explicit EvaluationBuffers(int size) {
    Xdstore = static_cast<float*>(SM_calloc(static_cast<size_t>(size), sizeof(float)));
    Xdstore_size = Xdstore != nullptr ? size : 0;
    Xnvevdef = static_cast<int*>(SM_calloc(kEventInts, sizeof(int)));
    Xfvevdef = static_cast<float*>(SM_calloc(kEventFloats, sizeof(float)));
  }
  ~EvaluationBuffers() {
    SM_free(Xnvevdef);
    SM_free(Xfvevdef);
    SM_free(Xdstore);
    Xnvevdef = nullptr;
    Xfvevdef = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
  }
  EvaluationBuffers(const EvaluationBuffers&) = delete;
  EvaluationBuffers& operator=(const EvaluationBuffers&) = delete;
  bool complete() const { return Xdstore != nullptr && Xnvevdef != nullptr && Xfvevdef != nullptr; }
};

void clear_evaluation_state() {
  for (int* block : {Xhmname, Xhmscrn, Xhmscrf, Xhmprev, Xhmcse1}) std::fill_n(block, 129, 0);
  std::fill(std::begin(Xihdfld1), std::end(Xihdfld1), 0);
  std::fill(std::begin(Xihdfld2), std::end(Xihdfld2), 0);
  std::fill(std::begin(Xihdfld3), std::end(Xihdfld3), 0);
  std::fill(std::begin(Xihdfld4), std::end(Xihdfld4), 0);
  std::fill(std::begin(Xihdfld5), std::end(Xihdfld5), 0);
  std::fill(std::begin(Xihdfld6), std::end(Xihdfld6), 0);
  std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
  std::fill(std::begin(Xiopfld2), std::end(Xiopfld2), 0);
  std::fill(std::begin(Xirdpnt), std::end(Xirdpnt), 0);
  std::fill(std::begin(Xafu_prefix), std::end(Xafu_prefix), '\0');
  // Names of an earlier evaluation point at buffers that are gone.
  Xprmhm_name = nullptr;
  Xscrhm_name = nullptr;
}

int work_store_size(const int* int_options) {
  const int requested = int_options[267];
  if (MACH__checking_level > 0 && requested < kMinimumWorkStore) {
    ERROR_assertion_failed("src/vorsk/no/ind/evn_entry", 104, "%s\n%s", "input_array_size >= 1000000",
                           "WV Maximum Array Size too small");
  }
  return std::max(requested, kMinimumWorkStore);
}

// The event processor under the driver's catch: a host exception gives its
// code, a standard exception is converted into one first.
int run_event_processor(int* memory, int* node_ids, int* element_ids, int* event, int* evaluation_type,
                        int* inout, float* tolerance, int output_mode) {
  int status = 0;
  try {
    EVNPROC(memory, node_ids, element_ids, event, evaluation_type, inout, &status, tolerance, output_mode);
  } catch (KBX::Error::Exception& error) {
    error.note("src/vorsk/no/ind/evn_entry", 364);
    status = error.askCode();
  } catch (const std::exception& error) {
    KBX::Error::Severe converted = KBX::Error::Severe::Convert(error);
    converted.note("src/vorsk/no/ind/evn_entry", 364);
    status = converted.askCode();
  }
  return status;
}

// The enforced motion of a transmissibility evaluation: its point and
// direction from the options, every other int 1, the reals 0. Its element
// results are those of the connection modes, claimed (ints 7-10, and 12-15
// of the enforced acceleration) only where the first modal file holds them:
// a file without them leaves that part out of the element results, as the
// records of a base motion without the claim do (a single support moves
// the structure rigidly), where a claim would stop the recovery.
void transmissibility_motion(const int* int_options) {
  std::fill_n(Xia_dyenf, kRecordInts, 1);
  Xia_dyenf[0] = int_options[272];
  Xia_dyenf[1] = int_options[273];
  // The record's fields of the results of the connection modes (of their
  // enforced acceleration), by result code: stresses 18 (21), strains 23
  // (26), forces 28 (31).
  constexpr struct {
    int code, field;
  } kClaims[] = {{18, 7}, {21, 12}, {23, 8}, {26, 13}, {28, 9}, {28, 10}, {31, 14}, {31, 15}};
  for (const auto& c : kClaims)
    if (Xpfcptr1 == nullptr || OP2_ask_modes_count(Xpfcptr1, c.code) <= 0) Xia_dyenf[c.field - 1] = 0;
}

// Whether two names are one existing file (or, when not resolvable, equal).
bool same_file(const std::string& a, const char* b) {
  if (b == nullptr || b[0] == '\0') return false;
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return a == b && std::filesystem::exists(a, error);
}

void record_name_prefix(int* int_options) {
  if (int_options[61] != 0) return;
  int& words = int_options[84];
  words = std::clamp(words, 0, kPrefixWords);
  ccvpts(&int_options[85], words, Xafu_prefix);
}

}  // namespace

extern "C" {

void set_hm_file_names(int create_flag, int use_flag, const char* afu_name, const char* op2_name, char* name1,
                       char* name2) {
  // Names left by an earlier step (the EEF just read) must not stand in for
  // the names of this evaluation: without a usable name none is set.
  Xprmhm_name = nullptr;
  Xscrhm_name = nullptr;
  if (name1 == nullptr || name2 == nullptr) return;
  const bool plain = create_flag == 0 && use_flag == 0;
  auto usable = [](const char* name) { return name != nullptr && std::strlen(name) >= 3; };
  const char* base = usable(afu_name) ? afu_name : usable(op2_name) ? op2_name : nullptr;
  if (base != nullptr) {
    STR_snprintf(name2, kNameBuffer, "%s", base);
    if (plain) STR_snprintf(name1, kNameBuffer, "%s", base);
  } else if (!usable(name1) || !usable(name2)) {
    return;
  }
  // The suffixes go at the end of the names as the buffers hold them, so a
  // base longer than a buffer is cut, never overrun.
  replace_suffix(name2, "spf");
  if (plain) replace_suffix(name1, "sef");
  Xprmhm_name = name1;
  Xscrhm_name = name2;
}

void set_hm_file_names_eef(const int* create_flag, const int* use_flag, char** permanent, char** scratch) {
  const size_t length = std::strlen(*permanent);
  if (length >= 3) {
    if (*create_flag == 0 && *use_flag == 0) replace_suffix(*permanent, "sef");
    if (std::strlen(*scratch) >= length) std::memcpy(*scratch + length - 3, "spf", 3);
  }
  Xprmhm_name = *permanent;
  Xscrhm_name = *scratch;
}

int evn_entry(int* memory, int* memory_length, int* node_ids, int* element_ids, int* event_ints, int* record_ints,
              float* event_floats, float* record_floats, int* int_options, float* float_options, int* inout,
              int* evaluation_type, int* create_flag, int* use_flag, char** name1, char** name2, int output_mode) {
  const int size = work_store_size(int_options);

  const int use_given = *use_flag;
  const int type = *evaluation_type;
  const bool made_plain = transfer_function_type(type) ||
                          (event_ints != nullptr && header3(event_ints, 2) == 5 && header3(event_ints, 56) == 101);
  if (made_plain) {
    *inout = 0;
    *use_flag = 0;
    *create_flag = 0;
  }
  Xcrteef = *create_flag;

  clear_evaluation_state();
  EvaluationBuffers buffers(size);
  if (!buffers.complete()) return st::kStoreAllocation;
  std::copy_n(int_options, kIntOptions, Xiopfld1);
  if (float_options != nullptr) std::memcpy(Xiopfld2, float_options, kFloatOptions * sizeof(float));

  const bool from_eef = use_given == 1 && *use_flag == 0;
  int zero = 0;
  if (from_eef) {
    const int code = EEF_read_general_inform(memory, memory_length, Xnvevdef, Xnvevdef + 41, Xnvevdef + 246,
                                             Xfvevdef, Xnvevdef + 346, Xnvevdef + 387, *name1);
    if (code != 0) {
      TQ_EVN_duhclos(*name1, memory, &zero);
      return st::kEefInput;
    }
  } else if (event_ints != nullptr && event_floats != nullptr) {
    std::copy_n(event_ints, kEventInts, Xnvevdef);
    std::copy_n(event_floats, kEventFloats, Xfvevdef);
  }

  if (transfer_function_type(type)) {
    header3(Xnvevdef, 2) = 3;
    header3(Xnvevdef, 3) = 1;
    if (transmissibility_type(type)) {
      header3(Xnvevdef, 26) = 0;
      header3(Xnvevdef, 27) = 1;
      header3(Xnvevdef, 30) = 0;
    }
  }

  RecordTables tables(Xnvevdef);
  if (!tables.complete()) return st::kStoreAllocation;
  if (from_eef) {
    // A table that cannot be read leaves nothing to evaluate. The stored
    // header (before the overrides) gives the records the EEF holds.
    const int stored[4] = {Xihdfld3[23], Xihdfld3[25], Xihdfld3[26], Xihdfld3[29]};
    const int code = tables.read_eef(memory, stored);
    TQ_EVN_duhclos(*name1, memory, &zero);
    if (code != 0) return st::kEefInput;
  } else if (record_ints != nullptr && record_floats != nullptr) {
    tables.copy_from(record_ints, record_floats, transfer_function_type(type));
  }
  if (transmissibility_type(type)) transmissibility_motion(int_options);
  if (type == 11 || type == 16 || transfer_function_type(type)) {
    Xnmevlnd = std::min(Xnmevlnd, int_options[67]);
    Xnmevlem = std::min(Xnmevlem, int_options[68]);
  }
  record_name_prefix(int_options);
  float tolerance = output_mode == 100 && float_options != nullptr ? float_options[199] : 0.0f;

  // The EEF that the caller named, as given, before naming puts the
  // permanent file's name into its buffer.
  const std::string named_eef = made_plain && *name1 != nullptr ? std::string(*name1) : std::string();
  set_hm_file_names(*create_flag, *use_flag, Xafu_output, Xpfcptrw != nullptr ? Xpfcptrw->file_name : nullptr,
                    *name1, *name2);
  // A plain evaluation opens its files afresh and deletes them at the end: it
  // must not take the caller's EEF for one of them.
  if (!named_eef.empty() && (same_file(named_eef, Xprmhm_name) || same_file(named_eef, Xscrhm_name))) {
    return st::kHmOpen;
  }

  DSTINIT(&size);
  int status = 0;
  DUHINIT(memory, memory_length, &status);
  if (status != 0) {
    int ignored = 0;
    DUHCLOS(memory, &zero, &ignored);
    return status;
  }

  int event = *use_flag == 1 ? kEefEvent : 0;
  status = run_event_processor(memory, node_ids, element_ids, &event, evaluation_type, inout, &tolerance,
                               output_mode);

  int close_mode = *inout == 1 ? 1 : 0;
  if (close_mode == 0 && status != 0 && Xcrteef == 1) Xpermevn = 0;  // a half-written EEF goes
  // The store writes its files back lazily: the permanent file is complete
  // only when the close succeeds.
  int close_status = 0;
  DUHCLOS(memory, &close_mode, &close_status);
  if (close_status != 0 && status == 0) {
    status = close_status;
    *inout = 0;
  }
  return vorsk_map_error_code(status);
}

}  // extern "C"
