// Modal cross-PSDs on demand: of two normal-mode coordinates, and of a
// normal-mode coordinate with an enforced-motion input, from the modal
// frequency responses (matrix 203), the participation factors and the input
// cross-PSDs, one block of frequencies at a time.
#include <algorithm>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

constexpr int kLongBlock = 4096;
constexpr int kShortBlock = 32;

// The block length: 4096 frequencies when their blocks fit, else 32.
int block_length(int np, int nf, long participation_words) {
  const long words = (static_cast<long>(np + 2) * kLongBlock + nf) * 2 + participation_words + 2L * np + 24;
  return words <= free_work_words() ? kLongBlock : kShortBlock;
}

// Reads a column-major region; 0 or the store's status.
int read_region(int* memory, int number, int first_row, int rows, int first_column, int columns, int type,
                void* values) {
  if (rows < 1 || columns < 1) return 0;
  int status = 0;
  DUHRESM(memory, &number, &first_row, &rows, &first_column, &columns, &type, values, &status);
  return status;
}

// Mode 1: creates the result matrix (nf x 1 complex); 0 or the store's status.
int create_result(int* memory, int mode, int matrix, int nf) {
  return mode == 1 ? vorsk::store::create_matrix(memory, matrix, 5, vorsk::store::kForm, nf, 1) : 0;
}

int write_result(int* memory, int matrix, int nf, const float* values) {
  const int first = 1, one = 1, complex_type = 5;
  int status = 0;
  DUHWRSM(memory, &matrix, &first, &nf, &first, &one, &complex_type, values, &status);
  return status;
}

// Mode 1 or 2, and np input pairs whose inputs are all within 1 .. inputs.
bool valid_request(int mode, const int* pairs, int np, int inputs) {
  if (mode != 1 && mode != 2) return false;
  return std::all_of(pairs, pairs + 2L * std::max(np, 0),
                     [inputs](int input) { return input >= 1 && input <= inputs; });
}

// Scales the block's pair columns of spectra still in a stored event's own
// units (the event processor converts copies, which need nothing) by the OP2
// values of one event unit of both inputs of the pair; kind 13 for force
// inputs, 12 for enforced accelerations.
int to_op2_units(const int* context, const int* event, int kind, const int* pairs, int np, int c, float* S) {
  for (int k = 0; k < np; ++k) {
    float fa = 1.0f, fb = 1.0f;
    if (const int s = transfer_unit_factor(context, event, kind, pairs[2 * k], fa); s != 0) return s;
    if (const int s = transfer_unit_factor(context, event, kind, pairs[2 * k + 1], fb); s != 0) return s;
    const float factor = fa * fb;
    if (factor == 1.0f) continue;
    float* column = S + 2L * c * k;
    for (long n = 0; n < 2L * c; ++n) column[n] *= factor;
  }
  return 0;
}

}  // namespace

extern "C" {

void EVNRRMD(const int* context, int* memory, const int* event, const int* i, const void* /*unused5*/,
             const int* j, const void* /*unused7*/, const int* mode, const void* /*unused9*/, const int* matrix,
             float* buffer, int* status) {
  const Report report("EVNRRMD", status);
  vorsk::store::WorkBlocks work;
  if (header3_field(context, 3) == 2) {
    report.own(st::kInvalid);
    return;
  }
  const int forces = header3_field(context, 26), enforced = header3_field(context, 27);
  const int nm = header3_field(context, 28);
  bool exists = false;
  vorsk::store::Attributes input;
  // The spectra through the numbers the event processor leaves: a stored
  // event's spectra converted into the units of the modal file.
  int input_matrix = IHMFRC_1, participation = 202, inputs = forces;
  if (const int s = vorsk::store::matrix_info(memory, IHMFRC_1, exists, input); s != 0) {
    report.callee(s);
    return;
  }
  if (!exists) {
    if (const int s = vorsk::store::matrix_info(memory, IHMACC_1, exists, input); s != 0) {
      report.callee(s);
      return;
    }
    input_matrix = IHMACC_1;
    participation = 201;
    inputs = enforced;
  }
  if (!exists) {
    report.own(st::kInvalid);
    return;
  }
  const int nf = input.rows, np = input.columns;
  if (np < inputs || inputs < 1 || *i < 1 || *i > nm || *j < 1 || *j > nm) {
    report.own(st::kInvalid);
    return;
  }
  const long participation_words = static_cast<long>(nm) * inputs;
  const int L = block_length(np, nf, participation_words);
  const bool same = *i == *j;
  float* Hi = work.take(2L * L + 4);
  float* S = work.take(2L * np * L + 4);
  int* pairs = reinterpret_cast<int*>(work.take(2L * np + 4));
  float* result = *mode == 1 ? work.take(2L * nf + 4) : buffer;
  float* P = work.take(participation_words + 4);
  float* Hj = same ? Hi : work.take(2L * L + 4);
  if (Hi == nullptr || S == nullptr || pairs == nullptr || result == nullptr || P == nullptr || Hj == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  int s = create_result(memory, *mode, *matrix, nf);
  if (s == 0) s = read_region(memory, participation, 1, nm, 1, inputs, 2, P);
  if (s == 0) s = read_region(memory, kInputPairs, 1, 2, 1, np, 1, pairs);
  if (s != 0) {
    report.callee(s);
    return;
  }
  if (!valid_request(*mode, pairs, np, inputs)) {
    report.own(st::kInvalid);
    return;
  }
  std::fill_n(result, 2L * nf, 0.0f);
  for (int first = 1; first <= nf; first += L) {
    const int c = std::min(L, nf - first + 1);
    s = read_region(memory, kModalResponses, first, c, *i, 1, 5, Hi);
    if (s == 0 && !same) s = read_region(memory, kModalResponses, first, c, *j, 1, 5, Hj);
    if (s == 0) s = read_region(memory, input_matrix, first, c, 1, np, 5, S);
    if (s == 0) s = to_op2_units(context, event, participation == 202 ? 13 : 12, pairs, np, c, S);
    if (s != 0) {
      report.callee(s);
      return;
    }
    for (int k = 0; k < np; ++k) {
      const int a = pairs[2 * k] - 1, b = pairs[2 * k + 1] - 1;
      const float p[4] = {P[static_cast<long>(a) * nm + *i - 1], 0.0f, P[static_cast<long>(b) * nm + *i - 1], 0.0f};
      const float q[4] = {P[static_cast<long>(b) * nm + *j - 1], 0.0f, P[static_cast<long>(a) * nm + *j - 1], 0.0f};
      const int kind = a == b ? 1 : 2;
      int flag = 0;
      DUPCRMM(p, Hi, S + 2L * c * k, q, Hj, result + 2L * (first - 1), &c, &kind, &flag);
    }
  }
  if (*mode == 1 && (s = write_result(memory, *matrix, nf, result)) != 0) report.callee(s);
}

void EVNRRMDE(const int* context, int* memory, const int* event, const int* i, const int* j, const int* mode,
              const void* /*unused7*/, const int* matrix, float* buffer, int* status) {
  const Report report("EVNRRMDE", status);
  vorsk::store::WorkBlocks work;
  if (header3_field(context, 3) == 2) {
    report.own(st::kInvalid);
    return;
  }
  const int enforced = header3_field(context, 27), nm = header3_field(context, 28);
  bool forces = false, exists = false;
  vorsk::store::Attributes unused, input;
  int s = vorsk::store::matrix_info(memory, IHMFRC_1, forces, unused);
  if (s == 0) s = vorsk::store::matrix_info(memory, IHMACC_1, exists, input);
  if (s != 0) {
    report.callee(s);
    return;
  }
  if (!exists || forces) {
    report.own(st::kInvalid);
    return;
  }
  const int nf = input.rows, np = input.columns;
  // The mode is the ordinal in the recovery set: column of 203, row of 201.
  if (np < enforced || enforced < 1 || *i < 1 || *i > nm || *j < 1 || *j > enforced) {
    report.own(st::kInvalid);
    return;
  }
  const int L = block_length(np, nf, static_cast<long>(nm) * enforced);
  float* H = work.take(2L * L + 4);
  float* S = work.take(2L * np * L + 4);
  int* pairs = reinterpret_cast<int*>(work.take(2L * np + 4));
  float* result = *mode == 1 ? work.take(2L * nf + 4) : buffer;
  float* P = work.take(static_cast<long>(enforced) + 4);
  float* f = work.take(static_cast<long>(L) + 4);
  if (H == nullptr || S == nullptr || pairs == nullptr || result == nullptr || P == nullptr || f == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  s = create_result(memory, *mode, *matrix, nf);
  if (s == 0) s = read_region(memory, kInputPairs, 1, 2, 1, np, 1, pairs);
  if (s == 0) s = read_region(memory, 201, *i, 1, 1, enforced, 2, P);
  if (s != 0) {
    report.callee(s);
    return;
  }
  if (!valid_request(*mode, pairs, np, enforced)) {
    report.own(st::kInvalid);
    return;
  }
  std::fill_n(result, 2L * nf, 0.0f);
  for (int first = 1; first <= nf; first += L) {
    const int c = std::min(L, nf - first + 1);
    s = read_region(memory, kModalResponses, first, c, *i, 1, 5, H);
    if (s == 0) s = read_region(memory, IHMACC_1, first, c, 1, np, 5, S);
    if (s == 0) s = to_op2_units(context, event, 12, pairs, np, c, S);
    if (s == 0) s = read_region(memory, kFrequencies, first, c, 1, 1, 2, f);
    if (s != 0) {
      report.callee(s);
      return;
    }
    // The enforced-velocity cross-PSDs from the accelerations: divided by
    // (2 pi f)^2, 0 at 0 Hz.
    for (int k = 0; k < np; ++k)
      for (int n = 0; n < c; ++n) {
        const float w = 6.2831855f * f[n];
        const float scale = w > 0.0f ? 1.0f / (w * w) : 0.0f;
        S[2L * (static_cast<long>(k) * c + n)] *= scale;
        S[2L * (static_cast<long>(k) * c + n) + 1] *= scale;
      }
    for (int k = 0; k < np; ++k) {
      const int a = pairs[2 * k], b = pairs[2 * k + 1];
      int kind = 0;
      float factor[2] = {0.0f, 0.0f};
      if (b == *j) {
        kind = 1;
        factor[0] = P[a - 1];
      } else if (a == *j) {
        kind = 2;
        factor[0] = P[b - 1];
      } else {
        continue;
      }
      int flag = 0;
      DUPCRME(factor, H, S + 2L * c * k, result + 2L * (first - 1), &c, &kind, &flag);
    }
  }
  if (*mode == 1 && (s = write_result(memory, *matrix, nf, result)) != 0) report.callee(s);
}

}  // extern "C"
