// Recovery terms: the product of a per-mode table with a modal-response or
// excitation matrix restricted to the selected output points, added into the
// result matrix, and the choice and call of the table routine of a term.
#include <algorithm>
#include <vector>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace st = vorsk::status;
using vorsk::store::Attributes;
using vorsk::store::Matrix;

namespace {

// Product operation of the store: C := C + A B transposed.
constexpr int kProductTransposed = 13;
// Option field of the selected-points switch and of the list's length.
constexpr int kSelectedPointsField = 36;
// Read only after option field 36 has been read back as exactly 1.
constexpr int kSelectedPointsLength = 45;
// Evaluation type whose output points may come from the host's list.
constexpr int kContourEvaluation = 1;

// The parsed output-point triple. When `all` is set, `count` stays 0 and the product uses the
// whole multiplier. Example: first 2, last 10, step 3 gives count (10 - 2) / 3 + 1 = 3, which
// selects rows 2, 5 and 8.
struct Selection {
  bool all = false;
  int first = 0, last = 0, step = 0;
  int count = 0;  // n
};

// The output-point triple; 5310 when it selects nothing sensible.
int read_selection(Selection& s) {
  // The triple comes from the global Xirdpnt, in the order first, last, step.
  s.first = Xirdpnt[0];
  s.last = Xirdpnt[1];
  s.step = Xirdpnt[2];
  // The pair -1, -1 means every row, and the step is not checked in that case.
  if (s.first == -1 && s.last == -1) {
    s.all = true;
    return st::kOk;
  }
  // A first point of 0, a step of 0 or a reversed range all fail here before any count is formed.
  if (s.last < s.first || s.first < 1 || s.step < 1) return st::kStoreFailure;
  // Integer division drops a trailing partial step. Example: first 1, last 10, step 4 gives 9 / 4
  // + 1 = 3 rows (1, 5, 9), so row 10 is never reached.
  s.count = (s.last - s.first) / s.step + 1;
  return st::kOk;
}

// The host's list of output points, when this evaluation uses it: the
// pointer and its length (option field 45); null otherwise.
const int* selected_points(const int* context, int& length) {
  // Zero is set first so that every null return also leaves the length at 0.
  length = 0;
  // Only the contour evaluation with a non-null host list can use listed points.
  if (Xevalmsk != kContourEvaluation || Xpts_location == nullptr) return nullptr;
  const int mode = 0, sub = 1, one = 1, event = 0;
  int use = 0, status = 0;
  // Reads the selected-points switch. The list is used only when the read succeeds and the switch
  // is exactly 1.
  EVNINFO(context, &mode, &event, &sub, &kSelectedPointsField, &one, &use, &status);
  if (status != 0 || use != 1) return nullptr;
  EVNINFO(context, &mode, &event, &sub, &kSelectedPointsLength, &one, &length, &status);
  // A failed length read still returns the list, but with length 0, so restrict_rows fails at its
  // first row check (k > length).
  if (status != 0) length = 0;
  return Xpts_location;
}

// Builds the restricted multiplier R from the selected rows of B (or the
// listed points when `points` is not null).
int restrict_rows(int* memory, const Selection& s, int restricted, int multiplier, const int* points, int length) {
  // Any earlier restricted matrix is removed so that it can be recreated with the current row
  // count and B's shape.
  if (const int code = vorsk::store::kill_matrix(memory, restricted, false); code != 0) return code;
  Matrix b;
  if (const int code = b.open(memory, multiplier, vorsk::store::read_attribute(multiplier)); code != 0) return code;
  if (!b.exists()) return st::kStoreFailure;
  const Attributes a = b.attributes();
  // R gets one row per selected point and B's column count, type and form.
  if (const int code = vorsk::store::create_matrix(memory, restricted, a.type, a.form, s.count, a.columns);
      code != 0) {
    return code;
  }
  Matrix r;
  if (const int code = r.open(memory, restricted, vorsk::store::write_attribute(restricted)); code != 0) return code;
  if (!r.exists()) return st::kStoreFailure;
  vorsk::store::WorkBlocks work;
  // A type the store cannot size gives 0 words and is treated as a store failure.
  const int words = vorsk::store::words_per_value(a.type);
  if (words == 0) return st::kStoreFailure;
  // One row of B is buffered at a time. The max with 1 keeps the block non-empty when B has no
  // columns.
  float* row = work.take(static_cast<long>(std::max(a.columns, 1)) * words);
  if (row == nullptr) return st::kWorkStoreExhausted;
  // k is R's 1-based row, and p is the matching row of B.
  for (int k = 1; k <= s.count; ++k) {
    // Example: first 2, step 3, k 3 gives p = 2 + 2 * 3 = 8.
    int p = s.first + (k - 1) * s.step;
    if (points != nullptr) {
      // The list must hold the point, and the point must be a row.
      if (k > length || points[k - 1] < 1) return st::kStoreFailure;
      p = points[k - 1];
    }
    // Skipping still advances k, so row k of R always belongs to the k-th selected point.
    if (p > a.rows) continue;  // beyond the last row: the row stays zero
    // Row p of B is moved through the buffer into row k of R.
    if (const int code = vorsk::store::transfer(memory, b, false, p, 1, 1, a.columns, 1, a.type, row); code != 0) {
      return code;
    }
    if (const int code = vorsk::store::transfer(memory, r, true, k, 1, 1, a.columns, 1, a.type, row); code != 0) {
      return code;
    }
  }
  // Both matrices are released even when one release fails. R's failure code takes precedence.
  const int released = r.release();
  const int released_b = b.release();
  return released != 0 ? released : released_b;
}

// The restricted multiplier of the last product, kept while nothing it was
// made from has changed: the multiplier (by its change stamp), the
// selection and the listed points, and the restricted matrix itself.
struct RestrictedCache {
  // forget clears this pointer, so holds fails for any later non-null memory until keep runs
  // again.
  int* memory = nullptr;
  int restricted = 0;
  // Change stamp of R taken at keep. A stamp of 0 is never accepted as a match.
  unsigned long long restricted_stamp = 0;
  int multiplier = 0;
  unsigned long long multiplier_stamp = 0;
  int first = 0, last = 0, step = 0;
  bool listed = false;
  // A private copy of the listed points, so any later change in the host's list is caught by the
  // comparison in holds.
  std::vector<int> points;

  // True only when the memory, both matrix numbers, the triple and the presence of a list all
  // match what keep stored, the listed prefix is unchanged, and neither matrix's stamp has moved
  // since keep.
  bool holds(int* m, int r, int b, const Selection& s, const int* list, int length) const {
    if (m != memory || r != restricted || b != multiplier || s.first != first || s.last != last || s.step != step ||
        (list != nullptr) != listed) {
      return false;
    }
    if (list != nullptr) {
      // A list shorter than the selection is never held. Otherwise its first `count` entries must
      // equal the stored copy.
      const int n = std::min(length, s.count);
      if (length < s.count || static_cast<int>(points.size()) != n || !std::equal(points.begin(), points.end(), list)) {
        return false;
      }
    }
    // Comparing stamps catches any rewrite of R or B made between calls.
    const unsigned long long rs = vorsk::store::stamp_of(m, r);
    return rs != 0 && rs == restricted_stamp && vorsk::store::stamp_of(m, b) == multiplier_stamp;
  }
  // Records the state that R was just built from. It is called only after a successful
  // restrict_rows.
  void keep(int* m, int r, int b, const Selection& s, const int* list, int length) {
    memory = m;
    restricted = r;
    multiplier = b;
    first = s.first;
    last = s.last;
    step = s.step;
    listed = list != nullptr;
    // With no list this assigns the empty range.
    points.assign(list, list + (list != nullptr ? std::min(length, s.count) : 0));
    restricted_stamp = vorsk::store::stamp_of(m, r);
    multiplier_stamp = vorsk::store::stamp_of(m, b);
  }
  void forget() { memory = nullptr; }
};

// A function-local static, so a single cache is shared by every EVNRUPD call in the process.
RestrictedCache& restricted_cache() {
  static RestrictedCache cache;
  return cache;
}

}  // namespace

// Returned by reference so callers can switch it. While it is false, EVNRUPD rebuilds R on every
// call and never fills the cache.
bool& keep_work_matrices() {
  static bool keep = true;
  return keep;
}

// code, selector and result are dereferenced and stored by value, so those three pointers must be
// non-null. The rest are stored as pointers.
RecoveryRequest make_request(const int* context, int* memory, const int* code, const int* event, const int* selector,
                             const int* id, const int* node_count, const int* node_ids, const int* result_class,
                             const int* option, const int* value11, const int* value12, const int* value13,
                             const double* cosines, const int* result, int* rows) {
  return {context, memory, *code,  event,   *selector, id,      node_count, node_ids,
          result_class, option, value11, value12, value13, cosines, *result, rows};
}

// Number of output points: the selection's count, or for the all case the row count of kAbscissa.
// It is 0 when the selection is bad or kAbscissa is absent.
int selected_point_count(int* memory) {
  Selection s;
  if (read_selection(s) != 0) return 0;
  if (!s.all) return s.count;
  bool exists = false;
  Attributes a;
  if (vorsk::store::matrix_info(memory, kAbscissa, exists, a) != 0 || !exists) return 0;
  return a.rows;
}

// Picks the table routine for a result code and selector, and marks whether the term has a static
// part. That holds for displacement, reaction, element force, and stress, strain or shell
// resultant with selector 0 or 11. An unknown code gives kResultType, a bad selector kInvalid, and
// in both cases routine is left unchanged.
int choose_table_routine(int code, int selector, TableRoutine& routine, bool& static_term) {
  static_term = false;
  switch (code) {
    case kDisplacement:
    case kReaction:
    case kVelocity:
    case kAcceleration:
      if (selector != 0) return st::kInvalid;
      routine = TableRoutine::kNode;
      static_term = code == kDisplacement || code == kReaction;
      return st::kOk;
    case kStress:
    case kStrain:
    case kShellResultant:
      switch (selector) {
        case 0: routine = TableRoutine::kNode; static_term = true; return st::kOk;
        case 1: routine = TableRoutine::kNodalStress; return st::kOk;
        case 4: routine = TableRoutine::kTransformedStress; return st::kOk;
        case 11: routine = TableRoutine::kElement; static_term = true; return st::kOk;
        default: return st::kInvalid;
      }
    case kElementForce:
      if (selector != 0 && selector != 11) return st::kInvalid;
      routine = selector == 0 ? TableRoutine::kNode : TableRoutine::kElement;
      static_term = true;
      return st::kOk;
    case kEnergy:
      if (selector != 0) return st::kInvalid;
      routine = TableRoutine::kPointList;
      return st::kOk;
    default: return st::kResultType;
  }
}

// Calls the table routine into matrix `table` and reports its column count. A non-zero damping
// selects the _RSF2 form of the routine, which also takes the damping value.
int build_table(const RecoveryRequest& r, TableRoutine routine, int quantity, int table, int damping,
                int* columns) {
  *columns = 0;
  int status = 0;
  // The routines take every argument by pointer, so the value parameters are addressed here.
  const int* q = &quantity;
  const int* number = &table;
  const int* d = &damping;
  switch (routine) {
    case TableRoutine::kNode:
      if (damping != 0) {
        EVNENMT_RSF2(r.context, r.memory, r.event, q, &r.code, r.id, number, columns, r.rows, d, &status);
      } else {
        EVNENMT(r.context, r.memory, r.event, q, &r.code, r.id, number, columns, r.rows, &status);
      }
      break;
    case TableRoutine::kNodalStress:
      EVNNSMT(r.context, r.memory, r.event, q, &r.code, r.result_class, r.option, r.id, number, columns, r.rows,
              &status);
      break;
    case TableRoutine::kTransformedStress:
      EVNFSMT(r.context, r.memory, r.event, q, &r.code, r.result_class, r.id, r.value11, r.node_count, r.value12,
              r.value13, r.cosines, number, columns, r.rows, &status);
      break;
    case TableRoutine::kElement:
      if (damping != 0) {
        EVNENM1_RSF2(r.context, r.memory, r.event, q, &r.code, r.id, r.node_count, r.node_ids, r.option, number,
                     columns, r.rows, d, &status);
      } else {
        EVNENM1(r.context, r.memory, r.event, q, &r.code, r.id, r.node_count, r.node_ids, r.option, number,
                columns, r.rows, &status);
      }
      break;
    case TableRoutine::kPointList: {
      // The point-list routine is always asked for the displacement component, whatever r.code
      // holds.
      const int component = kDisplacement;
      if (damping != 0) {
        EVNE2MT_RSF2(r.context, r.memory, r.event, q, &component, r.node_count, r.node_ids, number, columns,
                     r.rows, d, &status);
      } else {
        EVNE2MT(r.context, r.memory, r.event, q, &component, r.node_count, r.node_ids, number, columns, r.rows,
                &status);
      }
      break;
    }
    case TableRoutine::kNodeForces: {
      const int component = kNodeForce;
      if (damping != 0) {
        EVNENMT_ELEM_MODES_RSF2(r.context, r.memory, r.event, q, &component, r.id, r.node_count, r.node_ids,
                                number, columns, r.rows, d, &status);
      } else {
        EVNENMT_ELEM_MODES(r.context, r.memory, r.event, q, &component, r.id, r.node_count, r.node_ids, number,
                           columns, r.rows, &status);
      }
      break;
    }
  }
  // A failure or a negative count gives 0 columns, so callers' `columns < 1` checks skip the
  // product.
  if (status != 0 || *columns < 0) *columns = 0;
  return status;
}


// Keeps at most four non-zero matrix numbers. Zeros and any beyond the fourth are ignored.
ScratchMatrices::ScratchMatrices(int* memory, std::initializer_list<int> numbers) : memory_(memory) {
  for (int n : numbers) {
    if (count_ < 4 && n != 0) numbers_[count_++] = n;
  }
}

ScratchMatrices::~ScratchMatrices() {
  // Each kept matrix is removed when the scratch set goes. Kill failures are ignored.
  for (int i = 0; i < count_; ++i) vorsk::store::kill_matrix(memory_, numbers_[i], false);
}

namespace {

// Only evaluation types 91 and 92 count here, although dispatch treats 91 to 94 as transfer
// evaluations.
bool transfer_function() { return Xevalmsk == 91 || Xevalmsk == 92; }

// A table routine counts the records that claim the result, then reads each
// from the modal file; when the file holds none of them (a force without its
// static solution, a motion without its connection mode) no table is made.
// 0 when the table exists, else the status of the missing modes (reported).
int table_made(const TermRun& run, int table) {
  // A failed store query is reported as the callee's status rather than as missing modes.
  bool exists = false;
  Attributes a;
  if (const int code = vorsk::store::matrix_info(run.request.memory, table, exists, a); code != 0) {
    return run.report.callee(code);
  }
  return exists ? st::kOk : run.report.own(st::kModesMissing);
}

// Whether the product of a real single table with a complex single response
// is formed as it is: the store multiplies the two without making the table
// complex first.
bool real_by_complex(int* memory, int table, int multiplier) {
  bool exists = false;
  Attributes a, b;
  if (vorsk::store::matrix_info(memory, table, exists, a) != 0 || !exists) return false;
  if (vorsk::store::matrix_info(memory, multiplier, exists, b) != 0 || !exists) return false;
  return a.type == vorsk::store::kRealSingle && b.type == vorsk::store::kComplexSingle && a.form == b.form;
}

// One term: table, then (when it has columns) table x multiplier into target.
int add_term(const TermRun& run, TableRoutine routine, const Term& t, int target, int& columns) {
  const RecoveryRequest& r = run.request;
  // The nothing-solved status is passed up quietly, without an error report.
  const int code = build_table(r, routine, t.quantity, t.table, t.damping, &columns);
  if (code == st::kNothingSolvedInternal) return run.report.quiet(code);
  if (code != 0) return run.report.callee(code);
  // A table without columns adds nothing and is not checked for existence.
  if (columns < 1) return st::kOk;
  if (const int missing = table_made(run, t.table); missing != 0) return missing;
  int status = 0;
  if (run.frequency && !real_by_complex(r.memory, t.table, t.multiplier)) {
    DUHDATY(r.memory, &t.table, &t.multiplier, &status);
    if (status != 0) return run.report.callee(status);
  }
  // Copied to a local because EVNRUPD takes the matrix number by pointer.
  const int restricted = kRestricted;
  // Adds the table times the multiplier's selected rows (transposed) into target, through EVNRUPD
  // below.
  EVNRUPD(r.memory, &t.table, &restricted, &t.multiplier, &target, &status);
  if (status != 0) return run.report.callee(status);
  return st::kOk;
}

}  // namespace

// Sums the columns of every term. The first failure returns at once, and products already added
// stay in target.
int add_terms(const TermRun& run, TableRoutine routine, std::span<const Term> terms, int target, int& columns,
              bool delete_tables) {
  columns = 0;
  for (size_t i = 0; i < terms.size(); ++i) {
    const Term& t = terms[i];
    // Enforced-motion terms are skipped in frequency runs of the transfer evaluations 91 and 92.
    if (run.frequency && t.enforced && transfer_function()) continue;
    int n = 0;
    if (const int code = add_term(run, routine, t, target, n); code != 0) return code;
    columns += n;
    // Used tables are removed when deletion is asked for. Damping-1 tables are always removed;
    // damping-2 tables are removed only on request.
    if (n > 0 && (delete_tables || t.damping == 1)) {
      vorsk::store::kill_matrix(run.request.memory, t.table, false);
    }
    // The damping-term-2 partner follows only a damping-term-1 table with columns.
    if (t.damping == 1 && n < 1 && i + 1 < terms.size() && terms[i + 1].damping == 2) ++i;
  }
  return st::kOk;
}

// Builds the static-record table into kPartialSum1, a column of ones into kPartialSum2, and adds
// table times ones transposed (operation 13) into the result. code replaces the request's code in
// a local copy only.
int add_static_term(const TermRun& run, TableRoutine routine, int code, int& columns) {
  RecoveryRequest r = run.request;
  r.code = code;
  const int table = kPartialSum1, ones = kPartialSum2;
  const int built = build_table(r, routine, kStaticRecord, table, 0, &columns);
  if (built == st::kNothingSolvedInternal) return run.report.quiet(built);
  if (built != 0) return run.report.callee(built);
  if (columns < 1) return st::kOk;
  if (const int missing = table_made(run, table); missing != 0) return missing;
  // The column of ones has one row per output point of the result.
  int exists = 0, type = 0, form = 0, rows = 0, points = 0, status = 0;
  // When the result matrix exists, its type, form and points field fix the column of ones.
  DUHINFO(r.memory, &r.result, &exists, &type, &form, &rows, &points, &status);
  if (status != 0) return run.report.callee(status);
  if (exists != 1) {
    // Without a result, the type and form come from the table and the point count from the
    // selection.
    DUHINFO(r.memory, &table, &exists, &type, &form, &rows, &points, &status);
    if (status != 0) return run.report.callee(status);
    points = selected_point_count(r.memory);
  }
  // No output points: nothing is added, and the call succeeds.
  if (points < 1) return st::kOk;
  // Any earlier ones matrix is removed so it can be recreated at this size.
  if (const int killed = vorsk::store::kill_matrix(r.memory, ones, false); killed != 0) {
    return run.report.callee(killed);
  }
  const int one_column = 1;
  DUHCRE(r.memory, &ones, &type, &form, &points, &one_column, &status);
  if (status != 0) return run.report.callee(status);
  vorsk::store::WorkBlocks work;
  const int words = std::max(vorsk::store::words_per_value(type), 1);
  float* values = work.take(static_cast<long>(points) * words);
  if (values == nullptr) return run.report.own(st::kWorkStoreExhausted);
  const bool complex_data = type == vorsk::store::kComplexSingle || type == vorsk::store::kComplexDouble;
  const bool double_data = type == vorsk::store::kRealDouble || type == vorsk::store::kComplexDouble;
  const int parts = complex_data ? 2 : 1;
  // Complex values interleave real and imaginary parts, so only even positions get 1. Example: 3
  // complex points give 1,0,1,0,1,0. Real data has parts 1, so every value is 1.
  for (int i = 0; i < points * parts; ++i) {
    const bool real_part = i % parts == 0;
    if (double_data) {
      vorsk::kernels::store<double>(values, i, real_part ? 1.0 : 0.0);
    } else {
      values[i] = real_part ? 1.0f : 0.0f;
    }
  }
  const int column_mode = 2, first = 1;
  int count = points;
  // Mode 2 writes column 1 from row 1 with all `points` values.
  DUHWRIT(r.memory, &ones, &column_mode, &first, &first, &count, &type, values, &status);
  if (status != 0) return run.report.callee(status);
  DUHMATH(r.memory, &table, &kProductTransposed, &ones, &r.result, &status);
  if (status != 0) return run.report.callee(status);
  return st::kOk;
}

// The first pass uses the point-list routine into kPartialSum1, the second the node-forces routine
// into kPartialSum2. Both delete their tables. The second pass is skipped when it needs the first
// and the first gave no columns.
int strain_energy_sums(const TermRun& run, std::span<const Term> terms, bool second_needs_first, int& n1, int& n2) {
  n1 = n2 = 0;
  if (const int code = add_terms(run, TableRoutine::kPointList, terms, kPartialSum1, n1, true); code != 0) {
    return code;
  }
  if (second_needs_first && n1 < 1) return st::kOk;
  return add_terms(run, TableRoutine::kNodeForces, terms, kPartialSum2, n2, true);
}

}  // namespace vorsk::recovery

using namespace vorsk::recovery;

extern "C" {

// Adds table times the multiplier's transpose into result. When only some output points are
// selected, the multiplier is replaced by restricted, which holds just the selected rows and is
// rebuilt only when the cache does not hold it.
void EVNRUPD(int* memory, const int* table, const int* restricted, const int* multiplier, const int* result,
             int* status) {
  const Report report("EVNRUPD", status);
  vorsk::store::WorkBlocks mark;
  Selection s;
  if (const int code = read_selection(s); code != 0) {
    report.own(code);
    return;
  }
  const int* factor = multiplier;
  if (!s.all) {
    int length = 0;
    const int* points = selected_points(nullptr, length);
    RestrictedCache& cache = restricted_cache();
    // The cache is cleared before a rebuild, so a failed rebuild leaves no stale entry behind.
    if (!keep_work_matrices() || !cache.holds(memory, *restricted, *multiplier, s, points, length)) {
      cache.forget();
      const int code = restrict_rows(memory, s, *restricted, *multiplier, points, length);
      // Store failures and exhausted work store are this routine's own statuses. Others came from
      // the store and are reported as the callee's.
      if (code == st::kStoreFailure || code == st::kWorkStoreExhausted) {
        report.own(code);
        return;
      }
      if (code != 0) {
        report.callee(code);
        return;
      }
      // The cache is filled only after a successful build.
      if (keep_work_matrices()) cache.keep(memory, *restricted, *multiplier, s, points, length);
    }
    factor = restricted;
  }
  if (const int code = vorsk::store::add_product_transposed(memory, *table, *factor, *result); code != 0) {
    report.callee(code);
  }
}

}  // extern "C"
