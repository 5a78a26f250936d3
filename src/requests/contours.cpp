// Response contours at selected output points: every node or element of the
// selection is recovered at all output points at once, its block copied into
// the contour result matrix, and the matrix handed to the contour writer.
// Contours going to the in-memory result skip the store: node contours fill
// the result's step tables as they are recovered, element contours hand the
// matrix to the writer as a block of memory.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "model/model.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::requests::recovery_seam;
using vorsk::requests::take_words;
using vorsk::requests::WorkMark;

constexpr int kResponse = 999;
constexpr int kContours = 2005;
// Result points of an element that matrix 2005 has rows for.
constexpr int kMaxResultPoints = 21;
// Ids the element lookup may copy.
constexpr int kLookupIds = 40;
constexpr int kPointBlock = 99;

struct ContourKind {
  int code;
  int selector;
  bool node;
  int rows;  // rows of matrix 2005 per output point
  const char* message;
};
constexpr ContourKind kKinds[8] = {
    {1, 0, true, 6, "Evaluating Displacement..."},     {2, 11, false, 126, "Evaluating Stress..."},
    {3, 0, false, 1, "Evaluating Strain Energy..."},   {4, 11, false, 126, "Evaluating Strain..."},
    {5, 11, false, 126, "Evaluating Element Force..."}, {6, 11, false, 168, "Evaluating Shell Resultant..."},
    {11, 0, true, 6, "Evaluating Velocity..."},        {21, 0, true, 6, "Evaluating Acceleration..."}};

bool accepts(int kind, int element_class) {
  switch (kind) {
    case 3: return element_class == -2 || (element_class >= 1 && element_class <= 3);
    case 2:
    case 4: return element_class >= 1 && element_class <= 3;
    case 5: return element_class == 1 || element_class == -2;
    case 6: return element_class == 2;
    default: return false;
  }
}

int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}

void kill(int* memory, int number) {
  const int keep = 0;
  int ignored = 0;
  DUHKIL(memory, &number, &keep, &ignored);
}

// The time or frequency of every output point of the range in Xirdpnt.
int fill_abscissa(int* memory, int n, std::vector<float>& abscissa) {
  const int source = Xiopfld1[35];
  const int steps = Xihdfld3[53];
  const float t0 = vorsk::float_field(Xihdfld4, 1), t1 = vorsk::float_field(Xihdfld4, 2);
  const bool listed = Xihdfld3[51] == 0;
  int first = Xirdpnt[0], last = Xirdpnt[1], step = Xirdpnt[2];
  if (first == -1 && last == -1 && step == 1) {
    first = 1;
    last = n;
  }
  if (first <= last && step < 1) return st::kInvalidFunctionPoint;
  if (source == 1 && Xpts_select_resp == nullptr) return st::kInvalidFunctionPoint;
  if (first <= last) {
    const int points = (last - first) / step + 1;
    // No more points than the request has slots, nor than the host selected.
    if (points > n || (source == 1 && points > Xiopfld1[44])) return st::kInvalidFunctionPoint;
  }
  abscissa.assign(static_cast<size_t>(n), 0.0f);
  size_t j = 0;
  for (int k = first; k <= last; k += step, ++j) {
    if (source == 1) {
      abscissa[j] = Xpts_select_resp[j];
    } else if (source == 2 && listed) {
      const int matrix = 100, by_column = 2, column = 1, type = vorsk::store::kRealSingle;
      int one = 1, code = 0;
      DUHREAD(memory, &matrix, &by_column, &column, &k, &one, &type, &abscissa[j], &code);
      if (code != 0) return code;
    } else if (source == 2) {
      const float h = (t1 - t0) / static_cast<float>(steps);
      abscissa[j] = static_cast<float>(k - 1) * h + t0;
    } else {
      return st::kInvalid;
    }
  }
  return st::kOk;
}

// Bytes of contour values handed to the in-memory writer without the store;
// larger contours go through the store, which can spill to its file.
size_t handover_bytes = size_t{1} << 30;

// Columns of matrix 2005 gathered in memory and written to the store a run
// at a time: one write of many neighbouring columns costs the store about
// what one column does. Each column is zero where nothing was put. A stage
// of every column (whole) holds the matrix itself and can be handed to the
// writer instead.
class ColumnStage {
 public:
  // Words a stage that writes to the store holds at most.
  static constexpr long kStageWords = 1 << 18;

  // height: words of one column of 2005; columns: its columns; most: words
  // the stage may hold.
  ColumnStage(int* memory, long height, int columns, long most)
      : memory_(memory), height_(std::clamp<long>(height, 0, most)) {
    if (height < 1 || height > most) return;
    capacity_ = static_cast<int>(std::clamp<long>(most / height_, 0, columns));
    const bool whole = capacity_ == columns;
    if (capacity_ < (whole ? 1 : 2)) return;  // one column at a time: the store takes each recovery as it comes
    words_.reset(static_cast<float*>(std::calloc(static_cast<size_t>(capacity_) * static_cast<size_t>(height_),
                                                 sizeof(float))));
    if (words_ == nullptr) capacity_ = 0;
  }
  bool ready() const { return words_ != nullptr; }
  int capacity() const { return capacity_; }
  const float* words() const { return words_.get(); }

  // Puts the recovery in `source` (V rows, one column per output point) at
  // word `offset` of the column of the current item. Returns false, having
  // put nothing, when the recovery is not one EVNSTER would store as it
  // lies (EVNSTER then decides); else true with the read's status in code.
  bool put(const int* source, int v, int n, const int* point_flags, const int* point_numbers, long offset,
           int& code) {
    const int type = Xndatyp, w = vorsk::store::words_per_value(type);
    int exists = 0, stored_type = 0, form = 0, rows = 0, columns = 0;
    code = 0;
    DUHINFO(memory_, source, &exists, &stored_type, &form, &rows, &columns, &code);
    const long words = static_cast<long>(v) * n * w;
    if (code != 0 || exists != 1 || w == 0 || rows != v || columns != n || offset < 0 || offset + words > height_)
      return false;
    if (static_cast<long>(v) * n > 4096) {
      for (int k = 0; k < n; ++k)
        if (point_numbers[k] <= 0 || point_flags[k] <= 0) return false;
    }
    const int whole = 3, zero = 0;
    int count = 0;
    DUHREAD(memory_, source, &whole, &zero, &zero, &count, &type, column(count_) + offset, &code);
    extent_ = std::max(extent_, offset + words);
    return true;
  }
  // Reads column `column` of matrix `number` into the current column (whole);
  // 0 or the store's status.
  int load(int number, int column) {
    const int type = Xndatyp, by_column = 2, first = 1;
    int rows = static_cast<int>(height_ / vorsk::store::words_per_value(type)), code = 0;
    DUHREAD(memory_, &number, &by_column, &column, &first, &rows, &type, this->column(count_), &code);
    extent_ = height_;
    return code;
  }
  // The current item is stored (its column kept) or passed over (cleared).
  void keep() { ++count_; }
  void clear() { std::fill_n(column(count_), extent_, 0.0f); }
  bool full() const { return count_ == capacity_; }
  int kept() const { return count_; }

  // Writes the kept columns to `number` from column `first` on; 0 or the
  // store's status.
  int flush(int number, int first) {
    if (count_ == 0) return 0;
    const int w = vorsk::store::words_per_value(Xndatyp);
    if (height_ > INT_MAX || extent_ > INT_MAX) return st::kInvalid;
    vorsk::store::Matrix m;
    int code = m.open(memory_, number, vorsk::store::write_attribute(number));
    if (code == 0 && !m.exists()) code = st::kStoreFailure;
    if (code == 0) {
      const int rows = static_cast<int>(extent_ / w);
      code = vorsk::store::transfer(memory_, m, true, 1, rows, first, count_, static_cast<int>(height_ / w), Xndatyp,
                                    words_.get());
    }
    for (int j = 0; j < count_; ++j) std::fill_n(column(j), extent_, 0.0f);
    count_ = 0;
    extent_ = 0;
    return code;
  }

 private:
  struct Free {
    void operator()(float* words) const { std::free(words); }
  };
  float* column(int j) { return words_.get() + static_cast<size_t>(j) * static_cast<size_t>(height_); }

  int* memory_;
  long height_;
  int capacity_ = 0;
  std::unique_ptr<float[], Free> words_;
  int count_ = 0;     // columns kept
  long extent_ = 0;   // words put into any column since the last write
};

}  // namespace

namespace vorsk::requests {

size_t set_contour_handover_bytes(size_t bytes) {
  const size_t previous = handover_bytes;
  handover_bytes = bytes;
  return previous;
}

}  // namespace vorsk::requests

extern "C" {

void EVNERSP(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* point_flags, const int* point_numbers, const int* element_ids, const int* element_count,
             const int* node_ids, const int* node_count, int* status) {
  const char* name = "EVNERSP";
  *status = st::kOk;
  const int n = *point_count;
  if (n < 1) return;
  if (*kind < 1 || *kind > 8) return static_cast<void>(own(name, st::kInvalid, status));
  const ContourKind& k = kKinds[*kind - 1];
  const int items = k.node ? *node_count : *element_count;
  if (items < 1 || (k.node ? node_ids : element_ids) == nullptr) return;
  vorsk::ItemProgress progress(k.message, 100);

  std::vector<float> abscissa;
  if (const int code = fill_abscissa(memory, n, abscissa); code != 0) {
    if (code == st::kInvalidFunctionPoint) {
      *status = code;
    } else if (code == st::kInvalid) {
      own(name, code, status);
    } else {
      callee(name, code, status);
    }
    return;
  }

  WorkMark mark;
  struct Cleanup {
    int* memory;
    ~Cleanup() {
      for (const int m : {kResponse, 1001, 1002, 1003, 1004, 1005, kContours}) kill(memory, m);
    }
  } cleanup{memory};
  int* grid_points = take_words<int>(kPointBlock);
  if (grid_points == nullptr) return static_cast<void>(own(name, st::kWorkStoreExhausted, status));
  {
    const int number = kContours, type = Xndatyp, form = vorsk::store::kForm, rows = k.rows * n;
    int code = 0;
    DUHCRE(memory, &number, &type, &form, &rows, &items, &code);
    if (code != 0) return static_cast<void>(callee(name, code, status));
  }
  int* ids = take_words<int>(items);
  if (ids == nullptr) return static_cast<void>(own(name, st::kWorkStoreExhausted, status));

  int stored = 0;
  int scratch = 0;
  const double cosines[9] = {};
  const int response = kResponse, target = kContours;
  // With contours in memory and the library's writer, matrix 2005 is held
  // here whole and handed to the writer, which reads it where it lies: the
  // store would only copy it in and back out (and spill it to its file when
  // large). The writer's result holds every value as well, so the block
  // stays within what the call needs anyway; above handover_bytes the store
  // takes it as before.
  const long height = static_cast<long>(k.rows) * n * vorsk::store::words_per_value(Xndatyp);
  const bool single = Xndatyp == vorsk::store::kRealSingle || Xndatyp == vorsk::store::kComplexSingle;
  const bool handing_over = Xiopfld1[299] == 1 && single && recovery_seam().write == &op2_write_result_datablocks &&
                            static_cast<double>(height) * items * sizeof(float) <= static_cast<double>(handover_bytes);
  // Node contours go further: each node's column goes straight into the
  // result's step tables, and no matrix is held at all.
  std::unique_ptr<vorsk::model::NodeContourTables> tables;
  if (handing_over && k.node)
    tables = vorsk::model::NodeContourTables::open(Xop2wtpm, Xihdfld3[1], 1, *kind, Xndatyp, n, items);
  ColumnStage stage(memory, height, tables != nullptr ? 1 : items,
                    handing_over ? LONG_MAX : ColumnStage::kStageWords);
  if (!stage.ready()) tables.reset();
  const bool whole = tables == nullptr && handing_over && stage.ready() && stage.capacity() == items;
  // A recovery the stage does not take goes to the store; the whole stage is
  // then written there as well (as the staged runs would be).
  bool spilled = false;
  // Recovers one point of the current item into 999 and copies it to column
  // stored + 1 (through the stage when there is one); -996 tells the caller
  // to pass the item over.
  auto recover = [&](int id, int count, const int* points, int result_point) -> int {
    int rows = 0, code = 0;
    recovery_seam().deterministic(context, memory, event, &scratch, &k.code, &k.selector, &id,
                                  k.node ? &scratch : &count, k.node ? &scratch : points, &scratch, &scratch,
                                  &scratch, &scratch, &scratch, cosines, &response, &rows, &code);
    if (code == 0) {
      const long offset = static_cast<long>(result_point - 1) * rows * n * vorsk::store::words_per_value(Xndatyp);
      if (!stage.ready() || !stage.put(&response, rows, n, point_flags, point_numbers, offset, code)) {
        const int column = stored + 1;
        EVNSTER(context, memory, &response, points, point_flags, point_numbers, &rows, &n, &result_point, &column,
                &target, &code);
        // The node tables take the column as the store now holds it.
        if (code == 0 && tables != nullptr) code = stage.load(kContours, column);
        spilled = spilled || (whole && code == 0);
      } else if (code != 0) {
        int reported = 0;
        callee("EVNSTER", code, &reported);
      }
    }
    // Every recovery starts from an empty 999.
    kill(memory, kResponse);
    return code;
  };
  // Writes the staged columns, which end at column `stored`.
  auto flush = [&]() -> int {
    if (!stage.ready()) return 0;
    int code = 0;
    if (const int written = stage.flush(kContours, stored - stage.kept() + 1); written != 0)
      code = callee(name, written, status);
    return code;
  };

  kill(memory, kResponse);
  const int* list = k.node ? node_ids : element_ids;
  for (int i = 0; i < items; ++i) {
    if (progress.step()) return;
    if (stage.ready() && stage.full() && flush() != 0) return;
    const int id = list[i];
    int code = 0;
    if (k.node) {
      code = recover(id, 0, &id, 1);
    } else {
      if (id <= 0) continue;
      // The lookup leaves its outputs as they were for an element it does not
      // hold: start from values that pass the element over.
      constexpr int kNotFound = INT_MIN;
      int element_class = kNotFound, points = 0, nastran = 0, order = 0, unused = 0, lookup = 0;
      const int copy = 1;
      int found[kLookupIds] = {};
      const bool energy = *kind == 3;
      const int mode = energy ? 2 : 0;
      std::fill_n(grid_points, kPointBlock, 0);
      DUELINF(context, &unused, &id, &element_class, &unused, &points, &mode, energy ? grid_points : found, &copy,
              &unused, &nastran, &order, &lookup);
      if (lookup != 0) return static_cast<void>(callee(name, lookup, status));
      if (element_class == kNotFound || !accepts(*kind, element_class)) continue;
      if (!energy && points > kMaxResultPoints) return static_cast<void>(own(name, st::kInvalid, status));
      const int* point_list = energy ? grid_points : found;
      Xelmtyp_FTN = element_class;
      Xelmtyp_NAS = nastran;
      Xelemndcount = points;
      std::fill(std::begin(Xelemndlist), std::end(Xelemndlist), 0);
      std::copy_n(point_list, std::clamp(points, 0, kLookupIds), Xelemndlist);
      Xielmid = id;
      if (energy) {
        code = recover(id, points, grid_points, 1);
      } else {
        for (int p = 1; p <= points && code == 0; ++p) {
          Xelemndidx = p - 1;
          code = recover(id, points, &found[p - 1], p);
        }
      }
    }
    if (code == st::kNothingSolvedInternal) {
      if (stage.ready()) stage.clear();
      continue;
    }
    if (code != 0) return static_cast<void>(callee(name, code, status));
    ids[stored++] = id;
    if (tables != nullptr) {
      tables->put(id, stage.words());
      stage.clear();
    } else if (stage.ready()) {
      stage.keep();
    }
  }
  if (stored == 0) return static_cast<void>(own(name, st::kNoNodesOrElements, status));
  const int analysis = Xihdfld3[1], form = 1, number = kContours;
  if (tables != nullptr) {
    *status = tables->finish(abscissa.data());
    return;
  }
  if (whole && !spilled) {
    const int values = static_cast<int>(height / vorsk::store::words_per_value(Xndatyp));
    const vorsk::model::ResultColumns columns{stage.words(), values, items, Xndatyp};
    *status = vorsk::model::op2_write_result_columns(Xpfcptrw, Xop2wtpm, Xeleinfo, abscissa.data(), n, columns,
                                                     analysis, form, *kind, stored, ids);
    return;
  }
  if (flush() != 0) return;
  *status = recovery_seam().write(Xpfcptrw, Xpfcptr1, Xop2wtpm, Xeleinfo, abscissa.data(), &n, memory, &number,
                                  &analysis, &form, kind, &stored, ids);
}

void EVNSTER(const int* /*context*/, int* memory, const int* source, const int* /*item*/, const int* point_flags,
             const int* point_numbers, const int* values_per_point, const int* point_count, const int* result_point,
             const int* column, const int* target, int* status) {
  const char* name = "EVNSTER";
  *status = st::kOk;
  WorkMark mark;
  const int type = Xndatyp;
  const int w = vorsk::store::words_per_value(type);
  int exists = 0, stored_type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, source, &exists, &stored_type, &form, &rows, &columns, &code);
  if (code != 0) return static_cast<void>(callee(name, code, status));
  if (exists != 1) return static_cast<void>(own(name, st::kOk, status));
  const int v = *values_per_point, n_points = *point_count;
  // The read takes the whole source: its rows must be the V values a point has.
  const long words = static_cast<long>(rows) * columns * w;
  if (w == 0 || rows != v || words > INT_MAX) return static_cast<void>(own(name, st::kInvalid, status));
  float* block = take_words<float>(static_cast<int>(words));
  if (block == nullptr) return static_cast<void>(own(name, st::kWorkStoreExhausted, status));
  {
    const int whole = 3, zero = 0;
    int count = 0;
    DUHREAD(memory, source, &whole, &zero, &zero, &count, &type, block, &code);
    if (code != 0) return static_cast<void>(callee(name, code, status));
  }
  if (columns != n_points) return static_cast<void>(own(name, st::kInvalid, status));
  int n = v * n_points;
  const int first_row = (*result_point - 1) * n + 1;
  if (n > 4096) {
    for (int k = 0; k < n_points; ++k) {
      if (point_numbers[k] <= 0 || point_flags[k] <= 0) return static_cast<void>(own(name, st::kInvalid, status));
    }
  }
  const int by_column = 2;
  DUHWRIT(memory, target, &by_column, column, &first_row, &n, &type, block, &code);
  if (code != 0) callee(name, code, status);
}

}  // extern "C"
