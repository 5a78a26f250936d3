// Modal participation: the event's enforced motions and dynamic forces
// projected onto the active normal modes (matrices 201 and 202), and the unit
// force or unit enforced motion of transfer functions and transmissibility.
#include <algorithm>
#include <span>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation::modal;

namespace {

// Table numbers passed to EVNLOAD: the force table is read in forces, the motion table in
// enforced_motions.
constexpr int kForceTable = 12;
constexpr int kMotionTable = 13;
// Matrix numbers of the two scratch matrices built in product_path and killed by Cleanup on every
// exit, whether or not they were created.
constexpr int kScratchMotions = 1001;
constexpr int kScratchModes = 1002;
constexpr int kTransposeProduct = 12;  // C := transpose(A) x B
// Only the first six of the up to 16 values read per grid are kept, so every grid takes exactly
// six rows or slots.
constexpr int kGridValues = 6;

// Scratch matrices of the product path, killed on every exit; the
// precomputed table, freed.
struct Cleanup {
  int* memory;
  double* table = nullptr;
  ~Cleanup() {
    vorsk::store::kill_matrix(memory, kScratchMotions, false);
    vorsk::store::kill_matrix(memory, kScratchModes, false);
    // The table pointer is filled by read_table and freed here even when its sizes did not fit the
    // event.
    SM_free(table);
  }
};

// 1-based position of value among list[0 .. n - 1]; 0 when absent.
int position_in(const int* list, int n, int value) {
  // A null list, such as no connection DOFs or no load sets, gives 0, the same as a value that is
  // absent.
  if (list == nullptr) return 0;
  for (int p = 0; p < n; ++p)
    if (list[p] == value) return p + 1;
  return 0;
}

// The active normal modes: the OP2 mode numbers of the first `na` active
// records of `nm`.
int active_modes(const int* flag, int event, int nm, int na, std::span<int> numbers, int& taken) {
  taken = 0;
  // Stops once na records are taken; if fewer than na of the nm records are active, taken ends
  // below na and callers leave the remaining rows zero.
  for (int k = 1; k <= nm && taken < na; ++k) {
    ModeRecord r;
    // A failing load ends the scan with that code; the numbers already stored stay in place.
    if (const int code = load_mode(flag, event, k, r); code != 0) return code;
    if (r.active()) numbers[static_cast<size_t>(taken++)] = r.number();
  }
  return st::kOk;
}

// The precomputed participation table of the modal file, when it fits the
// event: nm modes and `connections` connection modes.
struct Table {
  const double* values = nullptr;
  int modes = 0, connections = 0;
  // The value of mode number m in connection mode p, when the table holds it.
  bool value(int m, int p, float& out) const {
    // Out-of-range indices and an absent table both answer false, so callers fall back to dot
    // products with the mode shapes.
    if (values == nullptr || m < 1 || m > modes || p < 1 || p > connections) return false;
    // Stored one connection mode after another: with modes = 4, m = 2 and p = 3 the index is 2 * 4
    // + 1 = 9; the double is narrowed to float.
    out = static_cast<float>(values[static_cast<long>(p - 1) * modes + (m - 1)]);
    return true;
  }
};

// The table buffer stays owned by cleanup; the returned Table only views it, and is empty when
// there is no file 1, the read fails or the sizes differ from nm and connections.
Table read_table(Cleanup& cleanup, int nm, int connections) {
  Table t;
  if (Xpfcptr1 == nullptr) return t;
  int modes = 0, columns = 0;
  if (OP2_read_normal_mode_times_effective_mass_mode(Xpfcptr1, &cleanup.table, &modes, &columns) != 0) return t;
  if (cleanup.table == nullptr || modes != nm || columns != connections || modes < 1 || columns < 1) return t;
  t.values = cleanup.table;
  t.modes = modes;
  t.connections = columns;
  return t;
}

// One vector of a modal file (a connection mode or a load set) over all grids,
// read once, to be dotted with the mode shapes.
class GridVector {
 public:
  // Both pointers are non-owning and point into work blocks handed out by take_vector.
  GridVector(float* values, int* counts) : values_(values), counts_(counts) {}
  int read(OP2_file_control_s* control, int record, int code) {
    // Grid g occupies slots 6g .. 6g+5 of values_, and counts_[g] keeps how many values that grid
    // really had.
    for (int g = 0; g < Xmaxnod; ++g) {
      float buffer[16];
      int n = 0;
      if (const int failed = read_grid(control, record, code, g, buffer, n); failed != 0) return failed;
      std::copy_n(buffer, kGridValues, values_ + static_cast<long>(g) * kGridValues);
      counts_[g] = n;
    }
    return st::kOk;
  }
  // Sum over the grids of the dot products with the mode shape of `record`;
  // a grid where either has no values adds 0. Double or single sums.
  int dot_shape(int record, bool double_sum, float& out) const {
    double sum = 0.0;
    float single = 0.0f;
    for (int g = 0; g < Xmaxnod; ++g) {
      // Grids without values in the vector add nothing, so their mode shape is not read at all.
      if (counts_[g] == 0) continue;
      float shape[16];
      int n = 0;
      if (const int failed = read_grid(Xpfcptr1, record, kShapeCode, g, shape, n); failed != 0) return failed;
      if (n == 0) continue;
      // The dot product runs over n values, so the shape and the vector must have the same count
      // at the grid.
      if (n != counts_[g]) return st::kInvalid;
      const int type = vorsk::kernels::kRealSingle;
      int flag = 0;
      float dot = 0.0f;
      const float* v = values_ + static_cast<long>(g) * kGridValues;
      DUADOT(v, nullptr, nullptr, nullptr, shape, nullptr, nullptr, nullptr, &dot, nullptr, nullptr, nullptr, &n,
             &type, &flag);
      // Both sums are kept; only the one chosen by double_sum is returned.
      sum += dot;
      single += dot;
    }
    out = double_sum ? static_cast<float>(sum) : single;
    return st::kOk;
  }

 private:
  float* values_;
  int* counts_;
};

// Creates matrix `number` (rows x columns, real single) and writes the work
// array (column after column); 0 or the store's code.
int write_whole(int* memory, int number, int rows, int columns, const float* values) {
  // Fails early: when creation fails the write is skipped and the creation status is returned.
  const int type = vorsk::kernels::kRealSingle, form = vorsk::store::kForm, one = 1;
  int status = 0;
  DUHCRE(memory, &number, &type, &form, &rows, &columns, &status);
  // Element (i, j) is read from values[j * rows + i], matching the work arrays filled as work[j *
  // na + i].
  if (status == 0) DUHWRSM(memory, &number, &one, &rows, &one, &columns, &type, values, &status);
  return status;
}

// Writes `rows` values from the first row of column `column`; the matrix must already exist from
// create.
int write_column(int* memory, int number, int column, int rows, const float* values) {
  const int mode = 2, first = 1, type = vorsk::kernels::kRealSingle;
  int count = rows, status = 0;
  DUHWRIT(memory, &number, &mode, &column, &first, &count, &type, values, &status);
  return status;
}

int create(int* memory, int number, int rows, int columns) {
  const int type = vorsk::kernels::kRealSingle, form = vorsk::store::kForm;
  int status = 0;
  DUHCRE(memory, &number, &type, &form, &rows, &columns, &status);
  return status;
}

// The values of one record of a modal file at every grid, six rows a grid
// (zeros where the grid has none), into `column`.
int grid_column(OP2_file_control_s* control, int record, int code, float* column) {
  // Unlike GridVector::read, no counts are kept; a grid with fewer than six values still fills all
  // six rows from the buffer.
  for (int g = 0; g < Xmaxnod; ++g) {
    float buffer[16];
    int n = 0;
    if (const int failed = read_grid(control, record, code, g, buffer, n); failed != 0) return failed;
    std::copy_n(buffer, kGridValues, column + static_cast<long>(g) * kGridValues);
  }
  return st::kOk;
}

struct Counts {
  // Filled from the event's header fields 23, 24, 26, 27 and 28 in Participation::run.
  int nm = 0, nf = 0, ne = 0, na = 0, connections = 0;
};

// The active modes of an event: OP2 mode numbers and their records in file 1.
struct ActiveModes {
  std::span<int> numbers, records;
  int taken = 0;

  // Takes the blocks and loads the first na active records of nm.
  int load(vorsk::store::WorkBlocks& blocks, const int* flag, int event, int nm, int na, Outcome& out) {
    // Both arrays take nm slots, though only the first `taken` entries are ever set and read.
    int* n = take_array<int>(blocks, nm);
    int* r = take_array<int>(blocks, nm);
    if (n == nullptr || r == nullptr) return out.own(st::kWorkStoreExhausted);
    numbers = std::span<int>(n, static_cast<size_t>(nm));
    records = std::span<int>(r, static_cast<size_t>(nm));
    if (out.callee(active_modes(flag, event, nm, na, numbers, taken)) != 0) return out.code();
    ModeShapes shapes;
    shapes.open(nm);
    // Maps each active mode number to its record in file 1, in the same order as numbers.
    for (int i = 0; i < taken; ++i)
      if (out.own(shapes.record(numbers[static_cast<size_t>(i)], records[static_cast<size_t>(i)])) != 0)
        return out.code();
    return st::kOk;
  }
};

// Takes a grid vector's blocks (six values and a count per grid).
GridVector* take_vector(vorsk::store::WorkBlocks& blocks, GridVector& storage, Outcome& out) {
  // At least one grid is taken, so the blocks are never requested with zero words.
  const long grids = std::max(Xmaxnod, 1);
  float* values = blocks.take(grids * kGridValues);
  int* counts = take_array<int>(blocks, grids);
  if (values == nullptr || counts == nullptr) {
    out.own(st::kWorkStoreExhausted);
    return nullptr;
  }
  storage = GridVector(values, counts);
  return &storage;
}

// Builds the matrices of one event; run must come first, since it fills n_, modes_ and vector_,
// which both the motion and the force paths use.
class Participation {
 public:
  Participation(const int* grid_points, const int* flag, int* memory, int event)
      : grid_points_(grid_points), flag_(flag), memory_(memory), event_(event) {}

  void run(int motion_matrix, int force_matrix, Outcome& out);

 private:
  int enforced_motions(int matrix, Outcome& out);
  int product_path(int matrix, std::span<const int> positions, Outcome& out);
  int forces(int matrix, Outcome& out);
  // Fills at least one word, so a zero-size request still gets a defined value.
  float* zeroed(long words, Outcome& out) {
    float* p = blocks_.take(words);
    if (p == nullptr) out.own(st::kWorkStoreExhausted);
    else std::fill_n(p, std::max(words, 1L), 0.0f);
    return p;
  }

  const int* grid_points_;
  const int* flag_;
  int* memory_;
  int event_;
  // memory_ is declared above cleanup_, so it is already set when cleanup_ is built.
  Cleanup cleanup_{memory_};
  vorsk::store::WorkBlocks blocks_;
  Counts n_;
  ActiveModes modes_;
  GridVector storage_{nullptr, nullptr};
  GridVector* vector_ = nullptr;
  // Set by enforced_motions when it takes the product path; run uses it to choose the progress
  // count.
  bool product_ = false;
};

void Participation::run(int motion_matrix, int force_matrix, Outcome& out) {
  int h[12] = {};
  // Reads header fields 22 to 33 into h, so field f sits at h[f - 22]: field 24, the mode count,
  // is h[2].
  if (out.callee(header_fields(flag_, event_, 22, 12, h)) != 0) return;
  n_.connections = h[23 - 22];
  n_.nm = h[24 - 22];
  n_.nf = std::max(h[26 - 22], 0);
  n_.ne = std::max(h[27 - 22], 0);
  n_.na = h[28 - 22];
  // With no active modes or no modes the event gets no participation matrices and no error.
  if (n_.na <= 0 || n_.nm < 1) return;
  // A failed take is reported as work store exhaustion before anything else is taken.
  if (blocks_.take(3 * 99) == nullptr) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  if (modes_.load(blocks_, flag_, event_, n_.nm, n_.na, out) != 0) return;
  if ((vector_ = take_vector(blocks_, storage_, out)) == nullptr) return;
  if (n_.ne > 0 && enforced_motions(motion_matrix, out) != 0) return;
  if (n_.nf > 0 && forces(force_matrix, out) != 0) return;
  // With nf = 2, ne = 4 and na = 3 the count is (2 + 1) * 3 + 4 = 13 on the product path and (2 +
  // 4) * 3 = 18 otherwise.
  progress_step(product_ ? (n_.nf + 1) * n_.na + n_.ne : (n_.nf + n_.ne) * n_.na);
}

int Participation::enforced_motions(int matrix, Outcome& out) {
  // Connection-mode position of each enforced motion (0: not a connection DOF).
  int* positions = take_array<int>(blocks_, n_.ne);
  if (positions == nullptr) return out.own(st::kWorkStoreExhausted);
  for (int k = 1; k <= n_.ne; ++k) {
    int ints[20] = {};
    float reals[10] = {};
    int status = 0;
    EVNLOAD(flag_, &kMotionTable, &event_, &k, ints, reals, &status);
    if (out.callee(status) != 0) return status;
    // Grid and component are joined as in EVNMPTR, 10 * grid + component: grid 7, component 3
    // gives 73.
    positions[k - 1] = position_in(Xconnection_dof_info, Xncmodes, 10 * ints[0] + ints[1]);
  }
  const std::span<const int> p(positions, static_cast<size_t>(n_.ne));
  const Table table = read_table(cleanup_, n_.nm, n_.connections);
  // The product path is taken only for three or more motions and when no fitting table exists; a
  // fitting table is always used first.
  if (n_.ne >= 3 && table.values == nullptr) {
    product_ = true;
    return product_path(matrix, p, out);
  }
  // Work is na rows by ne columns; columns of motions without a connection position and rows past
  // `taken` stay zero.
  float* work = zeroed(static_cast<long>(n_.na) * n_.ne, out);
  if (work == nullptr) return out.code();
  for (int j = 0; j < n_.ne; ++j) {
    if (p[static_cast<size_t>(j)] == 0) continue;
    bool vector_read = false;
    for (int i = 0; i < modes_.taken; ++i) {
      float& value = work[static_cast<long>(j) * n_.na + i];
      // The table writes straight into the work entry; on a miss the connection vector is read
      // once per motion, at the first mode that misses.
      if (!table.value(modes_.numbers[static_cast<size_t>(i)], p[static_cast<size_t>(j)], value)) {
        if (!vector_read && out.own(vector_->read(Xpfcptr2, p[static_cast<size_t>(j)], kConnectionCode)) != 0)
          return out.code();
        vector_read = true;
        if (out.own(vector_->dot_shape(modes_.records[static_cast<size_t>(i)], true, value)) != 0)
          return out.code();
      }
      progress_step();
    }
  }
  return out.callee(write_whole(memory_, matrix, n_.na, n_.ne, work));
}

int Participation::product_path(int matrix, std::span<const int> positions, Outcome& out) {
  // Six rows per grid: motion columns and mode shape columns have the same length, so
  // transpose(modes) x motions gives na x ne; with 2 grids, na = 3 and ne = 4, a 3 x 12 times 12 x
  // 4 product gives 3 x 4.
  const int rows = std::max(Xmaxnod, 0) * kGridValues;
  if (rows < 1) return out.own(st::kInvalid);
  float* column = blocks_.take(rows);
  if (column == nullptr) return out.own(st::kWorkStoreExhausted);
  if (out.callee(create(memory_, kScratchMotions, rows, n_.ne)) != 0) return out.code();
  for (int j = 0; j < n_.ne; ++j) {
    const int p = positions[static_cast<size_t>(j)];
    // A motion that is not a connection DOF gets an all-zero column and so a zero column in the
    // result.
    if (p == 0) std::fill_n(column, rows, 0.0f);
    else if (out.own(grid_column(Xpfcptr2, p, kConnectionCode, column)) != 0) return out.code();
    if (out.callee(write_column(memory_, kScratchMotions, j + 1, rows, column)) != 0) return out.code();
    progress_step();
  }
  if (out.callee(create(memory_, kScratchModes, rows, n_.na)) != 0) return out.code();
  for (int i = 0; i < n_.na; ++i) {
    if (i < modes_.taken) {
      if (out.own(grid_column(Xpfcptr1, modes_.records[static_cast<size_t>(i)], kShapeCode, column)) != 0)
        return out.code();
    } else {
      // Active modes past `taken` give zero shape columns, hence zero rows in the result.
      std::fill_n(column, rows, 0.0f);
    }
    if (out.callee(write_column(memory_, kScratchModes, i + 1, rows, column)) != 0) return out.code();
    progress_step();
  }
  // The product adds into its target: the target starts new, hence zero.
  if (out.callee(vorsk::store::kill_matrix(memory_, matrix, false)) != 0) return out.code();
  if (out.callee(create(memory_, matrix, n_.na, n_.ne)) != 0) return out.code();
  int status = 0;
  // The two scratch matrices are removed afterwards by cleanup_ when the object goes out of scope.
  DUHMATH(memory_, &kScratchModes, &kTransposeProduct, &kScratchMotions, &matrix, &status);
  return out.callee(status);
}

int Participation::forces(int matrix, Outcome& out) {
  float* work = zeroed(static_cast<long>(n_.na) * n_.nf, out);
  if (work == nullptr) return out.code();
  for (int j = 0; j < n_.nf; ++j) {
    int ints[20] = {};
    float reals[10] = {};
    int status = 0;
    const int k = j + 1;
    EVNLOAD(flag_, &kForceTable, &event_, &k, ints, reals, &status);
    if (out.callee(status) != 0) return status;
    const int id = ints[0], component = ints[1];
    float* column = work + static_cast<long>(j) * n_.na;
    // A non-positive component marks the record as a load set identified by ints[0].
    if (component <= 0) {
      // A load set.
      const int p = position_in(Xloadset_label, Xnum_loadset, id);
      // An unknown load set leaves its column zero without an error.
      if (p == 0) continue;
      if (out.own(vector_->read(Xpfcptr3, p, kLoadSetCode)) != 0) return out.code();
      for (int i = 0; i < modes_.taken; ++i) {
        if (out.own(vector_->dot_shape(modes_.records[static_cast<size_t>(i)], true, column[i])) != 0)
          return out.code();
        progress_step();
      }
      continue;
    }
    // A nodal force; a positive integer field 3 leaves it out.
    if (ints[2] > 0) continue;
    // Without a grid list the index equals Xmaxnod and the record is reported invalid below.
    const int grid = grid_points_ != nullptr ? evn_list_position(grid_points_, &Xmaxnod, &id) : Xmaxnod;
    if (grid >= Xmaxnod) return out.own(st::kInvalid);
    for (int i = 0; i < modes_.taken; ++i) {
      float shape[16];
      int n = 0;
      if (out.own(read_grid(Xpfcptr1, modes_.records[static_cast<size_t>(i)], kShapeCode, grid, shape, n)) != 0)
        return out.code();
      // The mode's shape values at the grid and the component give the entry written into
      // column[i].
      DUNDFRC(flag_, nullptr, &component, shape, &column[i], &status);
      if (out.callee(status) != 0) return status;
      progress_step();
    }
  }
  // Written even when some columns were skipped; those stay zero from zeroed.
  return out.callee(write_whole(memory_, matrix, n_.na, n_.nf, work));
}

// The single input point of transfer functions (unit force) and
// transmissibility (unit enforced motion): option fields 273, 274.
class UnitPoint {
 public:
  UnitPoint(const int* flag, int* memory, int event) : flag_(flag), memory_(memory), event_(event) {}

  // Reads NM and NA and the active modes; false when there is nothing to do.
  bool open(const int* inout, Outcome& out) {
    // Reads option fields 271 to 275 into options_; inout equal to 1 means there is nothing to do,
    // as in EVNMPFC.
    if (out.callee(option_fields(flag_, 271, 5, options_)) != 0 || *inout == 1) return false;
    int h[5] = {};
    if (out.callee(header_fields(flag_, event_, 24, 5, h)) != 0) return false;
    // Header fields 24 to 28 sit at h[0] to h[4]: field 24 gives NM, field 28 gives NA.
    nm_ = h[0];
    na_ = h[28 - 24];
    // The comma form records the error and then yields false.
    if (na_ > nm_) return out.own(st::kInvalid), false;
    if (na_ <= 0) return false;
    if (blocks_.take(99) == nullptr) return out.own(st::kWorkStoreExhausted), false;
    if (modes_.load(blocks_, flag_, event_, nm_, na_, out) != 0) return false;
    work_ = blocks_.take(na_);
    if (work_ == nullptr) return out.own(st::kWorkStoreExhausted), false;
    // Zeroed so that modes past `taken`, or a point that is skipped, give zero entries.
    std::fill_n(work_, na_, 0.0f);
    return true;
  }
  // Option field 273 is options_[2], field 274 options_[3].
  int grid() const { return options_[273 - 271]; }
  int component() const { return options_[274 - 271]; }
  // The grid index of the input point; 5309 when the grid is not in the list.
  int grid_index(int& index, Outcome& out) const {
    const int id = grid();
    // A null grid list gives index 0 but is reported invalid just after.
    index = Xgplptr != nullptr ? evn_list_position(Xgplptr, &Xmaxnod, &id) : 0;
    if (Xgplptr == nullptr || index >= Xmaxnod) return out.own(st::kInvalid);
    return st::kOk;
  }
  int write(int matrix, Outcome& out) {
    // The result is a single column of na rows.
    if (out.callee(write_whole(memory_, matrix, na_, 1, work_)) != 0) return out.code();
    progress_step(na_);
    return st::kOk;
  }

  // The members are public because the entry points below read the modes, blocks and work array
  // directly.
  const int* flag_;
  int* memory_;
  int event_;
  vorsk::store::WorkBlocks blocks_;
  int options_[5] = {};
  int nm_ = 0, na_ = 0;
  ActiveModes modes_;
  float* work_ = nullptr;
};

}  // namespace

extern "C" {

void EVNMPFC(int* grid_points, const int* context, int* memory, const int* event, int* inout, int*,
             const int* motion_matrix, int*, const int* force_matrix, int*, int*, int* status) {
  // The inner scope destroys the objects, killing scratch matrices and freeing the table, before
  // finish reports the status.
  Outcome out;
  {
    Participation p(grid_points, context, memory, *event);
    if (*inout != 1) p.run(*motion_matrix, *force_matrix, out);
  }
  out.finish("EVNMPFC", status);
}

void EVNMPFRF(const int* context, int* memory, const int* event, int* inout, int*, const int*, int*,
              const int* force_matrix, int*, int*, int* status) {
  Outcome out;
  {
    // cleanup is declared before u, so it is destroyed after u at the end of the scope.
    Cleanup cleanup{memory};
    UnitPoint u(context, memory, *event);
    if (u.open(inout, out)) {
      int grid = 0;
      const int component = u.component();
      // A non-positive component skips the loop but still writes a zero column; a grid not in the
      // list records an error and nothing is written.
      if (component > 0 && u.grid_index(grid, out) == 0) {
        for (int i = 0; i < u.modes_.taken; ++i) {
          float shape[16];
          int n = 0, code = 0;
          // A failure breaks out of the loop; the recorded code then stops the write below.
          if (out.own(read_grid(Xpfcptr1, u.modes_.records[static_cast<size_t>(i)], kShapeCode, grid, shape, n)) != 0)
            break;
          DUNDFRC(context, nullptr, &component, shape, &u.work_[i], &code);
          if (out.callee(code) != 0) break;
          progress_step();
        }
      }
      // Written only when no error has been recorded.
      if (out.code() == 0) u.write(*force_matrix, out);
    }
  }
  out.finish("EVNMPFRF", status);
}

void EVNMPTR(const int* context, int* memory, const int* event, int* inout, int*, const int* motion_matrix, int*,
             const int*, int*, int*, int* status) {
  Outcome out;
  {
    Cleanup cleanup{memory};
    UnitPoint u(context, memory, *event);
    if (u.open(inout, out)) {
      int grid = 0, connections = 0;
      GridVector storage(nullptr, nullptr);
      GridVector* vector = nullptr;
      // Header field 23 gives the connection-mode count that the table must fit; the vector's
      // blocks come from the UnitPoint's blocks.
      if (u.grid_index(grid, out) == 0 && out.callee(header_fields(context, *event, 23, 1, &connections)) == 0 &&
          (vector = take_vector(u.blocks_, storage, out)) != nullptr) {
        // A point that is not a connection DOF gives p = 0, the loop does not run, and a zero
        // column is written.
        const int p = position_in(Xconnection_dof_info, Xncmodes, 10 * u.grid() + u.component());
        const Table table = read_table(cleanup, u.nm_, connections);
        bool vector_read = false;
        for (int i = 0; p != 0 && i < u.modes_.taken; ++i) {
          if (!table.value(u.modes_.numbers[static_cast<size_t>(i)], p, u.work_[i])) {
            if (!vector_read && out.own(vector->read(Xpfcptr2, p, kConnectionCode)) != 0) break;
            vector_read = true;
            // Single-precision sums here, unlike the double sums used in Participation.
            if (out.own(vector->dot_shape(u.modes_.records[static_cast<size_t>(i)], false, u.work_[i])) != 0) break;
          }
          progress_step();
        }
        if (out.code() == 0) u.write(*motion_matrix, out);
      }
    }
  }
  out.finish("EVNMPTR", status);
}

}  // extern "C"
