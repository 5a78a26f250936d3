/*
 * Puts test doubles on the requests recovery seam: three recovery routines (deterministic, random,
 * spectrum) that log each call into the shared script() record and answer from its scripted
 * statuses and value formula, and a writer that captures the matrix and id list it is handed.
 * use_scripted_recovery must run before the evaluator so that the seam points here, and it also
 * resets the script so each test starts with no calls and default shape and type. The
 * deterministic routine builds its block as work-store matrix `result`, while the random and
 * spectrum routines fill the caller's value buffer directly.
 */
#include "scripted_recovery.hpp"

#include <gtest/gtest.h>

#include "store/store.hpp"

namespace vorsk::test {

namespace {

int* store_memory = nullptr;

void deterministic(const int*, int* memory, const int*, const void*, const int* code, const int* selector,
                   const int* id, const int*, const int* point, const int*, const int*, const int*, const int*,
                   const int*, const double*, const int* result, int* rows, int* status) {
  ScriptedRecovery& s = script();
  // With selector 0 and the node codes 1, 11 and 21 the point is recorded as 0, so such recoveries
  // are logged, looked up in `statuses` and valued by id alone; for example, code 11 with point 3
  // is treated as (id, 0).
  const int p = *selector == 0 && (*code == 1 || *code == 11 || *code == 21) ? 0 : *point;
  // Option fields 64 and 83 are copied as they stand during the call, so tests can check what the
  // evaluator set before recovering.
  s.calls.push_back({*code, *selector, *id, p, 0, 0, 0, Xiopfld1[63], Xiopfld1[82]});
  *rows = 0;
  *status = s.status_of(*id, p);
  // A scripted nonzero status returns with rows 0 and creates no matrix.
  if (*status != 0) return;
  const bool complex = s.data_type == store::kComplexSingle;
  std::vector<float> values;
  // Values are laid out column after column, with rows inside each column; for complex single each
  // value is followed by half of itself as the imaginary part, so 1012 is followed by 506.
  for (int c = 1; c <= s.columns; ++c)
    for (int r = 1; r <= s.rows; ++r) {
      values.push_back(s.value(*id, p, r, c));
      if (complex) values.push_back(0.5f * s.value(*id, p, r, c));
    }
  int type = s.data_type, form = store::kForm, code_out = 0;
  // The create's code becomes the final status, and a failed create skips the write.
  DUHCRE(memory, result, &type, &form, &s.rows, &s.columns, &code_out);
  const int whole = 3, zero = 0;
  int count = 0;
  if (code_out == 0) DUHWRIT(memory, result, &whole, &zero, &zero, &count, &type, values.data(), &code_out);
  *status = code_out;
  *rows = s.rows;
}

// One value per output point: the value of row `component`, column 1.
void fill_block(int id, int point, int component, float* values, int* count) {
  ScriptedRecovery& s = script();
  // Only the first `columns` values are filled, and the count is 1 whatever the column count; with
  // the default formula, component 3 of (5, 0) gives 5030 + c.
  for (int c = 1; c <= s.columns; ++c) values[c - 1] = s.value(id, point, component, c);
  *count = 1;
}

void random(const int*, int*, const int*, const int* code, const int* selector, const int* output,
            const int* element_id, const int*, const int* point, const int*, const int*, const int* component,
            const int* option, const int*, float* values, float*, int* rows, int* status) {
  ScriptedRecovery& s = script();
  // A zero element id means a node recovery: the point argument is taken as the id and the point
  // is recorded as 0.
  const int id = *element_id != 0 ? *element_id : *point;
  const int p = *element_id != 0 ? *point : 0;
  s.calls.push_back({*code, *selector, id, p, *component, *option, *output, Xiopfld1[63], Xiopfld1[82]});
  *rows = 0;
  *status = s.status_of(id, p);
  if (*status == 0) fill_block(id, p, *component, values, rows);
}

void spectrum(const int*, int*, const int*, const int* code, const int*, const int* element_id, const int*,
              const int* point, const int*, const int* component, const int* coordinates, float* values, int* count,
              int* status) {
  ScriptedRecovery& s = script();
  // Unlike the random routine, the spectrum routine chooses between node and element by the code
  // (1, 11 or 21), not by a zero element id.
  const bool node = *code == 1 || *code == 11 || *code == 21;
  const int id = node ? *point : *element_id;
  const int p = node ? 0 : *point;
  s.calls.push_back({*code, 0, id, p, *component, *coordinates, 0, Xiopfld1[63], Xiopfld1[82]});
  *count = 0;
  *status = s.status_of(id, p);
  if (*status == 0) fill_block(id, p, *component, values, count);
}

int writer(OP2_file_control_s* output, OP2_file_control_s* modal, TQ_OP2_add_data_s* data,
           const OP2_ele_info_s* table, const float* steps, const int* step_count, int* memory, const int* matrix,
           const int* analysis, const int* type, const int* kind, const int* count, const int* ids) {
  ScriptedRecovery& s = script();
  ScriptedRecovery::Written w;
  w.point_count = *step_count;
  w.form = *type;
  w.kind = *kind;
  w.ids.assign(ids, ids + *count);
  w.abscissa.assign(steps, steps + *step_count);
  int exists = 0, data_type = 0, form = 0, code = 0;
  // The shape and data type come from the store, not from the arguments, so the capture matches
  // what the evaluator actually wrote.
  DUHINFO(memory, matrix, &exists, &data_type, &form, &w.rows, &w.columns, &code);
  w.matrix.resize(static_cast<size_t>(w.rows) * w.columns);
  const int whole = 3, zero = 0, real = store::kRealSingle;
  int n = 0;
  std::vector<float> read(static_cast<size_t>(w.rows) * w.columns * (data_type == store::kComplexSingle ? 2 : 1));
  DUHREAD(memory, matrix, &whole, &zero, &zero, &n, &data_type, read.data(), &code);
  // For complex data every second float is taken, which keeps only the real parts in the
  // column-major real copy.
  for (size_t i = 0; i < w.matrix.size(); ++i) w.matrix[i] = read[data_type == real ? i : 2 * i];
  s.written.push_back(std::move(w));
  // The real writer runs only when a test sets pass_to_writer; otherwise nothing is output and 0
  // is returned.
  if (!s.pass_to_writer) return 0;
  return op2_write_result_datablocks(output, modal, data, table, steps, step_count, memory, matrix, analysis, type,
                                     kind, count, ids);
}

}  // namespace

// A single function-local instance is shared by all four routines and by the tests that inspect
// it.
ScriptedRecovery& script() {
  static ScriptedRecovery s;
  return s;
}

void use_scripted_recovery(int* memory) {
  store_memory = memory;
  // Assigning a default-constructed script clears calls, written blocks and statuses, and restores
  // rows 6, columns 1, data type 2 and the default formula.
  script() = {};
  requests::RecoverySeam& seam = requests::recovery_seam();
  seam.deterministic = &deterministic;
  seam.random = &random;
  seam.spectrum = &spectrum;
  seam.write = &writer;
}

}  // namespace vorsk::test
