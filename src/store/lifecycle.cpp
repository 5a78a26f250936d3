// The store's files and their life cycle: memory initialisation, opening or
// creating the permanent and scratch files, the general matrices of an
// analysis kind, the fixed lists of matrix numbers, clean-up and close.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/base.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

// Permanent matrices deleted (or, for a surviving file, released) at clean-up.
constexpr std::array kCleanPermanent = {1,   100, 10,  201, 202, 101, 102, 203, 103, 104, 105, 302, 303, 106,
                                        107, 108, 110, 109, 310, 311, 312, 121, 122, 123, 124, 125, 126, 127,
                                        211, 212, 221, 222, 231, 232, 241, 242, 251, 252, 261, 262, 271, 272};
// Scratch matrices deleted at clean-up.
constexpr std::array kCleanScratch = {1111, 1112, 1011, 1012, 1018,  1013,  1014,  1015,  1016,
                                      1017, 999,  10101, 10102, 10103, 10104, 10105, 10106};
// General matrices opened when an existing permanent file is verified.
constexpr std::array kVerify = {1, 10, 101, 110, 102, 103, 104, 105, 106, 107, 108, 100, 302, 303, 311, 312};
// General matrices re-created with a new number of rows.
constexpr std::array kResize = {1, 10, 101, 110, 109, 102, 105, 104, 103, 108, 107, 106, 302, 303, 100};

// Data type of the general matrices by data-kind index 1-12.
constexpr std::array kDataKindType = {0, 2, 0, 2, 5, 5, 0, 4, 0, 4, 6, 6};

constexpr int kOptionWord = 0;  // option word of the memory initialisation
constexpr int kOne = 1;
constexpr int kZero = 0;
constexpr int kLengthConstant = 4;
constexpr int kSlotConstant = 50;
constexpr int kNameWords = 41;  // words of a name block kept in Xhmname

const char* file_name(const char* name) { return name != nullptr ? name : ""; }

// Memory initialisation; 0 or 5310.
int init_memory(int* memory, int option) {
  if (Xmemlen < 1) return st::kStoreFailure;
  int code = 0;
  hminmf(memory, &Xmemlen, &kLengthConstant, &kSlotConstant, &option, &code);
  return code != 0 ? st::kStoreFailure : st::kOk;
}

int clean(int* memory) {
  const bool keep = Xpermevn == 1;
  for (int number : kCleanPermanent) {
    if (const int code = kill_matrix(memory, number, keep); code != 0) return code;
  }
  for (int number : kCleanScratch) {
    if (const int code = kill_matrix(memory, number, false); code != 0) return code;
  }
  return st::kOk;
}

int open_matrix(int* memory, int number, int attribute) {
  int unit = unit_of(number);
  if (ask(memory, unit, number) != 0) return st::kOk;  // absent or already open
  const MatrixName name = matrix_name(number);
  int type = 0, form = 0, rows = 0, columns = 0, handle = 0, code = 0;
  hmoldm(memory, name.words, &kOne, &unit, &attribute, &type, &form, &rows, &columns, &handle, &code);
  return code != 0 ? st::kStoreFailure : st::kOk;
}

struct Counts {
  int c1, cfrc, cdis, cvel, cacc, cmod, cenf, c10, cextra;
};

// The general matrices of an analysis kind, created in their fixed order.
int create_general(int* memory, int kind, int method, const Counts& n, int type, int rows) {
  int last_excitation = 0;  // columns of the last created of 101, 110, 109, 102
  int force_columns = 0;
  auto make = [&](int number, int columns, int t, int r) { return create_matrix(memory, number, t, kForm, r, columns); };
  auto counted = [&](int count, int number, int columns) {
    if (count < 0) return st::kStoreFailure;
    if (count == 0) return st::kOk;
    return make(number, columns, type, rows);
  };
  int code = counted(n.c1, 1, n.c1);
  if (code == 0) code = counted(n.c10, 10, n.c10);
  const struct {
    int count;
    int number;
  } excitation[] = {{n.cfrc, 101}, {n.cdis, 110}, {n.cvel, 109}, {n.cacc, 102}};
  for (const auto& e : excitation) {
    if (code != 0) return code;
    code = counted(e.count, e.number, e.count + n.cextra);
    if (code == 0 && e.count > 0) {
      last_excitation = e.count + n.cextra;
      if (e.number == 101) force_columns = last_excitation;
    }
  }
  if (code != 0) return code;

  if (kind == 5) {
    const int columns = n.cdis + n.cvel + n.cacc;
    for (int number : {103, 104, 105}) {
      if (code = make(number, columns, type, rows); code != 0) return code;
    }
  } else {
    if (method == 1 || method == 2) {
      if (code = counted(n.cmod, 203, n.cmod); code != 0) return code;
    } else {
      if (n.cmod < 0 || n.cenf < 0) return st::kStoreFailure;
      if (n.cmod > 0) {
        const int modes = kind == 4 ? n.cmod * (n.cmod + 1) / 2 : n.cmod;
        for (int number : {103, 104, 105}) {
          if (code = make(number, modes, type, rows); code != 0) return code;
        }
        if (kind == 4) {
          const int pairs = (n.cdis + n.cvel + n.cacc) * n.cmod;
          if (pairs > 0) {
            if (code = make(303, pairs, type, rows); code != 0) return code;
            if (code = make(312, pairs, kInteger, 2); code != 0) return code;
          }
          if (code = make(311, modes, kInteger, 2); code != 0) return code;
        }
      }
      if (n.cenf > 0) {
        for (int number : {106, 107, 108}) {
          if (code = make(number, n.cenf, type, rows); code != 0) return code;
        }
      }
    }
    if (std::abs(kind) == 4) {
      if (code = make(310, std::max(force_columns, last_excitation), kInteger, 2); code != 0) return code;
    }
  }
  if (rows < 0) return st::kStoreFailure;
  if (rows == 0) return st::kOk;
  const int real_type = type == kComplexSingle ? kRealSingle : type == kComplexDouble ? kRealDouble : type;
  return make(100, 1, real_type, rows);
}

// The general matrices of an existing permanent file are opened, not created.
int verify_general(int* memory) {
  for (int number : kVerify) {
    if (const int code = open_matrix(memory, number, 1); code != 0) return code;
  }
  return st::kOk;
}

int general(int* memory, int kind, int method, const Counts& n, int type, int rows) {
  if (Xpermevn != 0) return verify_general(memory);
  return create_general(memory, kind, method, n, type, rows);
}

void copy_name_block(const int* block) {
  if (block != nullptr) std::memcpy(Xhmname, block, kNameWords * sizeof(int));
}

// The steps that DUHOPINI and DUHOPF1 share: open or create the permanent
// file and make sure a scratch file exists. Returns 0 or the failure's code;
// a failed open or create of a file gives the library's own code.
int open_files(int* memory, int mode, const int* name_block, int* keep) {
  if (Xnfixdu[0] != 0 && *keep == 0) {
    DUHMCLF(memory);
    if (Xnfixdu[0] != 0 || Xnfixdu[1] != 0) return st::kStoreFailure;
  }
  int code = 0;
  if (Xnfixdu[0] == 0) {
    int unit = 0;
    if (std::abs(mode) == 1) {
      hmoldf(memory, &kOne, file_name(Xprmhm_name), &unit, &code);
      if (code != 0) return code;
      Xnfixdu[0] = unit;
      *keep = 1;
      Xpermevn = 1;
      copy_name_block(name_block);
      if (const int failed = verify_general(memory); failed != 0) return failed;
    } else {
      *keep = 0;
      hmnewf(memory, &kOne, file_name(Xprmhm_name), &kZero, &kZero, &unit, &code);
      if (code != 0) return code;
      Xpermevn = 0;
      Xnfixdu[0] = unit;
      copy_name_block(name_block);
    }
  }
  if (Xnfixdu[1] == 0) {
    int unit = 0;
    hmnewf(memory, &kOne, file_name(Xscrhm_name), &kZero, &kZero, &unit, &code);
    if (code != 0) return code;
    Xnfixdu[1] = unit;
    // The scratch file does not outlive the evaluation: no need to wait for the device.
    hmsync(memory, &unit, &kZero, &code);
  }
  return st::kOk;
}

// A negative mode only sets the status; otherwise the failure is reported.
void finish_open(const char* routine, int mode, int code, int* status) {
  if (mode < 0) {
    *status = code;
  } else {
    fail_callee(routine, code, status);
  }
}

// Closes the store keeping the permanent file: the permanent matrices are
// released, the scratch matrices and the scratch file deleted.
int keeping_close(int* memory) {
  if (const int code = clean(memory); code != 0) return code;
  int code = 0;
  hmkilf_filename(memory, &Xnfixdu[1], file_name(Xscrhm_name), &code);
  if (code != 0 && code != st::kHmFileClose) return st::kStoreFailure;
  hmremf_filename(memory, &Xnfixdu[0], file_name(Xprmhm_name), &code);
  return code != 0 ? st::kStoreFailure : st::kOk;
}

// The files and general matrices of DUHOPF1 and DUHOPF.
void open_store(const char* routine, int* memory, int mode, int method, const int* name_block, int* keep, int kind,
                const Counts& n, int data_kind, int count, int* status) {
  if (data_kind < 1 || data_kind > static_cast<int>(kDataKindType.size())) {
    finish_open(routine, mode, st::kStoreFailure, status);
    return;
  }
  int code = open_files(memory, mode, name_block, keep);
  if (code == 0 && *keep == 0) {
    code = clean(memory);
    const int type = kDataKindType[static_cast<size_t>(data_kind - 1)];
    if (code == 0) code = general(memory, kind, method, n, type, count + 1);
  }
  if (code != 0) finish_open(routine, mode, code, status);
}

}  // namespace

extern "C" {

void DUHINIT(int* memory, const int* length, int* status) {
  *status = st::kOk;
  // The memory array belongs to the host: without its length nothing can be
  // assumed about its size.
  if (*length <= 0) {
    fail_own("DUHINIT", st::kStoreTooShort, status);
    return;
  }
  Xmemlen = *length;
  const int code = init_memory(memory, kOptionWord);
  Xhmname[0] = 0;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  Xpermevn = 0;
  // A memory the library cannot use (too short for it) is not initialised.
  if (code != 0) {
    Xmemlen = 0;
    fail_own("DUHINIT", st::kStoreTooShort, status);
  }
}

void DUHMINI(int* memory, const int* option) {
  int status = 0;
  fail_own("DUHMINI", init_memory(memory, *option), &status);
}

void DUHOPINI(int* memory, const int* mode, const int* /*method*/, const int* name_block,
              const int* /*name_block2*/, int* keep, const int* /*kind*/, int* status) {
  *status = st::kOk;
  if (const int code = open_files(memory, *mode, name_block, keep); code != 0) {
    finish_open("DUHOPINI", *mode, code, status);
  }
}

void DUHOPF1(int* memory, const int* mode, const int* method, const int* name_block, const int* /*name_block2*/,
             int* keep, const int* kind, const int* c1, const int* cfrc, const int* cdis, const int* cvel,
             const int* cacc, const int* cmod, const int* cenf, const int* c10, const int* cextra,
             const int* data_kind, const int* count, int* status) {
  *status = st::kOk;
  const Counts n{*c1, *cfrc, *cdis, *cvel, *cacc, *cmod, *cenf, *c10, *cextra};
  open_store("DUHOPF1", memory, *mode, *method, name_block, keep, *kind, n, *data_kind, *count, status);
}

void DUHOPF(int* memory, const int* mode, const int* name_block, const int* /*name_block2*/, int* keep,
            const int* kind, const int* c1, const int* cfrc, const int* cdis, const int* cvel, const int* cacc,
            const int* cmod, const int* cenf, const int* c10, const int* cextra, const int* data_kind,
            const int* count, int* status) {
  *status = st::kOk;
  const Counts n{*c1, *cfrc, *cdis, *cvel, *cacc, *cmod, *cenf, *c10, *cextra};
  open_store("DUHOPF", memory, *mode, 0, name_block, keep, *kind, n, *data_kind, *count, status);
}

void DUHGEN(int* memory, const int* kind, const int* method, const int* c1, const int* cfrc, const int* cdis,
            const int* cvel, const int* cacc, const int* cmod, const int* cenf, const int* c10, const int* cextra,
            const int* type, const int* rows, int* status) {
  *status = st::kOk;
  const Counts n{*c1, *cfrc, *cdis, *cvel, *cacc, *cmod, *cenf, *c10, *cextra};
  fail_callee("DUHGEN", general(memory, *kind, *method, n, *type, *rows), status);
}

void DUHRETY(int* memory, const int* rows, int* status) {
  *status = st::kOk;
  for (int number : kResize) {
    bool exists = false;
    Attributes a;
    int code = matrix_info(memory, number, exists, a);
    if (code == 0 && exists) {
      code = kill_matrix(memory, number, false);
      if (code == 0) code = create_matrix(memory, number, a.type, a.form, *rows, a.columns);
    }
    // A matrix that could not be re-created would swallow later writes.
    if (code != 0) {
      fail_callee("DUHRETY", code, status);
      return;
    }
  }
}

void DUHOPM(int* memory, const int* number, const int* open, int* status) {
  *status = st::kOk;
  if (*open == 0) return;
  fail_own("DUHOPM", open_matrix(memory, *number, 0), status);
}

void DUHOPMF(int* memory, const int* open, int* status) {
  *status = st::kOk;
  for (int number : kOpenAllNumbers) {
    DUHOPM(memory, &number, open, status);
    if (*status != 0) {
      fail_callee("DUHOPMF", *status, status);
      return;
    }
  }
}

void DUHCLN(int* memory, int* status) {
  *status = st::kOk;
  fail_callee("DUHCLN", clean(memory), status);
}

void DUHMCLF(int* memory) {
  int status = 0;
  if (const int code = clean(memory); code != 0) {
    fail_callee("DUHMCLF", code, &status);
    return;
  }
  int code = 0;
  hmkilf_filename(memory, &Xnfixdu[0], file_name(Xprmhm_name), &code);
  if (code != 0) fail_own("DUHMCLF", st::kStoreFailure, &status);
  Xnfixdu[0] = 0;
  hmkilf_filename(memory, &Xnfixdu[1], file_name(Xscrhm_name), &code);
  if (code != 0) fail_own("DUHMCLF", st::kStoreFailure, &status);
  Xnfixdu[1] = 0;
}

void DUHMCLS(int* memory) {
  int status = 0, code = 0;
  hmclos_filename(memory, file_name(Xscrhm_name), &code);
  if (code != 0) fail_own("DUHMCLS", st::kStoreFailure, &status);
}

void DUHCLOS(int* memory, const int* mode, int* status) {
  *status = st::kOk;
  if (*mode < 0 || *mode > 2) {
    fail_own("DUHCLOS", st::kStoreFailure, status);
    return;
  }
  if (Xmemlen > 0 && Xnfixdu[0] > 0) {
    if (*mode == 1) Xpermevn = 1;
    if (Xpermevn == 1) {
      if (const int code = keeping_close(memory); code != 0) {
        fail_callee("DUHCLOS", code, status);
        return;
      }
    } else {
      DUHMCLF(memory);
    }
  }
  if (*mode == 0 && Xmemlen > 0) {
    DUHMCLS(memory);
    Xmemlen = 0;
  }
}

}  // extern "C"
