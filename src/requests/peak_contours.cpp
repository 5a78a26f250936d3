// Peak, random and response-spectrum contours: one item loop over the
// selected nodes or elements (result points, shell layers, beam stress
// points), in which each evaluator's producer gives the values of every
// requested component; the values go into matrix 2005, which the contour
// writer stores.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "kernels/kernels.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::requests::recovery_seam;
using vorsk::requests::take_words;
using vorsk::requests::WorkMark;

constexpr int kResponse = 999;
constexpr int kContours = 2005;
constexpr int kMaxResultPoints = 21;
constexpr int kLookupIds = 40;
// Columns of the response that one read of EVNCAPK takes at most.
constexpr int kColumnBlock = 4096;

int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}
int option1(int k) { return Xiopfld1[k - 1]; }
void set_option1(int k, int value) { tq_set_option_field(1, k, &value); }
void kill(int* memory, int number) {
  const int keep = 0;
  int ignored = 0;
  DUHKIL(memory, &number, &keep, &ignored);
}

// ---- peak kinds ----------------------------------------------------------------------

struct PeakKind {
  int code;          // result code of the recovery
  bool node;
  int components;    // per result point (per layer for stress)
  int blocks;        // blocks of matrix 2005 per result point
  int rows;          // rows of matrix 2005 per output point
  const char* message;
};
constexpr PeakKind kPeakKinds[5] = {{1, true, 6, 6, 6, "Evaluating Displacement..."},
                                    {21, true, 6, 6, 6, "Evaluating Acceleration..."},
                                    {2, false, 7, 14, 294, "Evaluating Stress..."},
                                    {5, false, 6, 6, 126, "Evaluating Element Force..."},
                                    {6, false, 8, 8, 168, "Evaluating Shell Resultant..."}};
constexpr int kStressKind = 3;

bool accepts(int kind, int element_class) {
  switch (kind) {
    case 3: return element_class >= 1 && element_class <= 3;
    case 4: return element_class == 1 || element_class == -2;
    case 5: return element_class == 2;
    default: return false;
  }
}

bool is_beam(int nastran_type, int element_class) {
  return (nastran_type == 2 || nastran_type == 34 || nastran_type == 69) && element_class != 2;
}

// Component codes handed on: those of the peak reduction, and those of the
// random and response-spectrum recoveries.
constexpr int kStressCodes[7] = {1, 4, 2, 5, 6, 3, 11};
constexpr int kShellPeakCodes[8] = {1, 2, 4, 7, 8, 10, 5, 6};

int component_code(int kind, int i, bool peak_reduction) {
  if (kind == kStressKind) return kStressCodes[i - 1];
  if (kind == 5 && peak_reduction) return kShellPeakCodes[i - 1];
  return i;
}

// ---- the item loop ---------------------------------------------------------------------

// One recovery of an item: a node, or one result point (shell layer, beam
// point) of an element.
struct Unit {
  int id;              // node or element id
  int element_id;      // 0 for a node
  int point_count;     // result points of the element
  const int* point;    // the node id, or the element's result point
  int element_class;
};

class Producer {
 public:
  virtual ~Producer() = default;
  // Called before the components of a unit, with the codes of the components
  // that will be asked for.
  virtual int prepare(const Unit& unit, std::span<const int> codes) = 0;
  // Fills the values of component i (code `code`) at the N output points;
  // values_per_point out.
  virtual int component(const Unit& unit, int i, int code, float* values, int& values_per_point) = 0;
  // A producer that gathers: component() only takes the component in (and
  // gives values_per_point); recover() then computes every component taken
  // and values(g, ...) fills the values of the g-th (from 0) since the last
  // forget(0).
  virtual bool gathers() const { return false; }
  virtual bool full() const { return false; }
  virtual int recover() { return st::kOk; }
  virtual int values(std::size_t /*g*/, float* /*values*/) { return st::kOk; }
  // Forgets the components taken from the g-th on.
  virtual void forget(std::size_t /*g*/) {}
};

struct Loop {
  const char* name;
  int kind;
  int point_count;
  const int* request_flags;
  const int* ids;
  int item_count;
  int lookup_mode;         // DUELINF mode
  bool peak_reduction;     // component codes of the peak reduction
  int value_words;         // words of the value block
  int selection;           // the eight-digit component selection
};

using StoreFn = void (*)(const int*, int*, const float*, const int*, const int*, const int*, const int*, const int*,
                         const int*, const int*, int*);

// Runs the items; returns the number stored through `stored`, or a status
// (0 also on a cancel, which sets `cancelled`).
int run_items(const Loop& loop, const int* context, int* memory, Producer& producer, StoreFn store, float* values,
              int* ids_out, int& stored, bool& cancelled) {
  const PeakKind& k = kPeakKinds[loop.kind - 1];
  bool flags[8] = {};
  vorsk::kernels::eight_digit_flags(loop.selection, flags);
  bool layers[2] = {true, true};
  bool beam_points[4] = {true, true, true, true};
  if (loop.kind == kStressKind) {
    const int layer = option1(297), beam = option1(298);
    if (layer == 1 || layer == 2) layers[2 - layer] = false;
    if (beam >= 1 && beam <= 4) {
      std::fill(std::begin(beam_points), std::end(beam_points), false);
      beam_points[beam - 1] = true;
    }
  }
  const int n = loop.point_count;
  const int matrix = kContours;
  vorsk::ItemProgress progress(k.message, 100);
  stored = 0;
  cancelled = false;

  // Where the components a gathering producer took go, in the order taken;
  // `item_first` is the first of the current item's.
  struct Gathered {
    int per_point, block, column, point;
  };
  std::vector<Gathered> gathered;
  std::size_t item_first = 0;
  const auto store_gathered = [&]() -> int {
    item_first = 0;
    if (gathered.empty()) return st::kOk;
    if (const int code = producer.recover(); code != 0) return code;
    for (std::size_t g = 0; g < gathered.size(); ++g) {
      if (const int code = producer.values(g, values); code != 0) return code;
      int code = 0;
      store(context, memory, values, &gathered[g].point, loop.request_flags, &gathered[g].per_point, &n,
            &gathered[g].block, &gathered[g].column, &matrix, &code);
      if (code != 0) return code;
    }
    gathered.clear();
    producer.forget(0);
    return st::kOk;
  };

  // One unit's components 1..count into blocks block_of(i); -996 passes the item over.
  auto write_unit = [&](const Unit& unit, int count, auto requested, auto block_of) -> int {
    std::array<int, 8> codes{};
    int asked = 0;
    for (int i = 1; i <= count; ++i) {
      if (requested(i)) codes[static_cast<size_t>(asked++)] = component_code(loop.kind, i, loop.peak_reduction);
    }
    if (const int code = producer.prepare(unit, std::span<const int>(codes.data(), static_cast<size_t>(asked)));
        code != 0)
      return code;
    for (int i = 1; i <= count; ++i) {
      int per_point = 1;
      if (requested(i)) {
        if (const int code = producer.component(unit, i, component_code(loop.kind, i, loop.peak_reduction), values,
                                                per_point);
            code != 0)
          return code;
        if (per_point < 1 || static_cast<long>(per_point) * n > loop.value_words) return st::kInvalid;
        if (producer.gathers()) {
          gathered.push_back({per_point, block_of(i), stored + 1, *unit.point});
          if (producer.full())
            if (const int code = store_gathered(); code != 0) return code;
          continue;
        }
      } else {
        std::fill_n(values, n, 0.0f);
      }
      const int block = block_of(i), column = stored + 1;
      int code = 0;
      store(context, memory, values, unit.point, loop.request_flags, &per_point, &n, &block, &column, &matrix, &code);
      if (code != 0) return code;
    }
    return st::kOk;
  };

  for (int item = 0; item < loop.item_count; ++item) {
    if (progress.step()) {
      cancelled = true;
      return st::kOk;
    }
    const int id = loop.ids[item];
    int code = 0;
    item_first = gathered.size();
    if (k.node) {
      const Unit unit{id, 0, 0, &loop.ids[item], 0};
      code = write_unit(unit, 6, [&](int i) { return flags[i - 1]; }, [](int i) { return i; });
    } else {
      if (id <= 0) continue;
      // The lookup leaves its outputs as they were for an element it does not
      // hold: start from values that pass the element over.
      int element_class = INT_MIN, points = 0, nastran = 0, order = 0, unused = 0, lookup = 0;
      const int copy = 1;
      int list[kLookupIds] = {};
      DUELINF(context, &unused, &id, &element_class, &unused, &points, &loop.lookup_mode, list, &copy, &unused,
              &nastran, &order, &lookup);
      if (lookup != 0) return callee(loop.name, lookup, &code);
      if (element_class == INT_MIN || !accepts(loop.kind, element_class)) continue;
      if (points > kMaxResultPoints) return own(loop.name, st::kInvalid, &code);
      points = std::max(points, 0);
      Xelmtyp_FTN = element_class;
      Xelmtyp_NAS = nastran;
      Xielmid = id;
      Xelemndcount = points;
      std::fill(std::begin(Xelemndlist), std::end(Xelemndlist), 0);
      std::copy_n(list, points, Xelemndlist);
      for (int p = 1; p <= points && code == 0; ++p) {
        Xelemndidx = p - 1;
        const Unit unit{id, id, points, &list[p - 1], element_class};
        if (loop.kind == kStressKind && is_beam(nastran, element_class)) {
          for (int j = 1; j <= 4 && code == 0; ++j) {
            if (!beam_points[j - 1]) continue;
            set_option1(83, j);
            const bool wanted = flags[0] || flags[6];
            code = write_unit(unit, 1, [&](int) { return wanted; }, [&](int) { return (p - 1) * 14 + j; });
          }
        } else if (loop.kind == kStressKind && element_class == 2) {
          for (int layer = 1; layer <= 2 && code == 0; ++layer) {
            if (!layers[layer - 1]) continue;
            set_option1(64, layer == 1 ? 1 : 3);
            code = write_unit(unit, 7, [&](int i) { return flags[i - 1]; },
                              [&](int i) { return (layer - 1) * 7 + (p - 1) * 14 + i; });
          }
        } else {
          code = write_unit(unit, k.components, [&](int i) { return flags[i - 1]; },
                            [&](int i) { return (p - 1) * k.blocks + i; });
        }
      }
    }
    if (code == st::kNothingSolvedInternal) {
      // The item's components still gathered would land in the column of the next.
      gathered.resize(item_first);
      producer.forget(item_first);
      continue;
    }
    if (code != 0) return code;
    ids_out[stored++] = id;
  }
  return store_gathered();
}

// What the three evaluators share around the loop: the work store, matrix
// 2005, the writer and the clean-up.
struct Frame {
  Frame(const char* routine, int* store, std::span<const int> matrices)
      : name(routine), memory(store), cleanup(matrices) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  const char* name;
  int* memory;
  std::span<const int> cleanup;
  WorkMark mark;
  float* values = nullptr;
  int* ids = nullptr;
  ~Frame() {
    for (const int m : cleanup) kill(memory, m);
  }
  // Value block, id list and matrix 2005; 0 or a reported status.
  int prepare(int kind, int value_words, int point_count, int item_count, int* status) {
    values = take_words<float>(value_words);
    ids = take_words<int>(item_count);
    if (values == nullptr || ids == nullptr) return own(name, st::kWorkStoreExhausted, status);
    if (kind < 1 || kind > 5) return own(name, st::kInvalid, status);
    // The value block holds the values of one component at every output point.
    if (point_count > value_words) return own(name, st::kInvalid, status);
    const int number = kContours, type = vorsk::store::kRealSingle, form = vorsk::store::kForm;
    const int rows = point_count * kPeakKinds[kind - 1].rows;
    int code = 0;
    DUHCRE(memory, &number, &type, &form, &rows, &item_count, &code);
    if (code != 0) return callee(name, code, status);
    return st::kOk;
  }
  void write(int point_count, int form, int kind, int stored, int* status) {
    const float abscissa = 0.0f;
    const int analysis = Xihdfld3[1], number = kContours;
    *status = recovery_seam().write(Xpfcptrw, Xpfcptr1, Xop2wtpm, Xeleinfo, &abscissa, &point_count, memory, &number,
                                    &analysis, &form, &kind, &stored, ids);
  }
};

// ---- the peak reduction --------------------------------------------------------------------

bool is_complex_type(int type) { return type == vorsk::store::kComplexSingle || type == vorsk::store::kComplexDouble; }

float magnitude(const float* z) { return std::sqrt(z[0] * z[0] + z[1] * z[1]); }

// The peak of a run of values, going on from (peak, any): the first value
// when there is none yet, then every value of strictly larger magnitude. That
// is the first value of the largest magnitude, found by the largest
// magnitude first (eight lanes apart: no chain through the run) and then its
// first place; a NaN never replaces, and a NaN peak stays.
void running_peak(std::span<const float> values, float& peak, bool& any) {
  size_t start = 0;
  if (!any && !values.empty()) {
    peak = values[0];
    any = true;
    start = 1;
  }
  const float held = std::fabs(peak);
  if (std::isnan(held) || start >= values.size()) return;
  constexpr size_t kLanes = 8;
  float lanes[kLanes];
  std::fill(std::begin(lanes), std::end(lanes), held);
  size_t i = start;
  for (; i + kLanes <= values.size(); i += kLanes)
    for (size_t l = 0; l < kLanes; ++l) {
      const float a = std::fabs(values[i + l]);
      lanes[l] = a > lanes[l] ? a : lanes[l];
    }
  float largest = held;
  for (const float lane : lanes) largest = lane > largest ? lane : largest;
  for (; i < values.size(); ++i) {
    const float a = std::fabs(values[i]);
    largest = a > largest ? a : largest;
  }
  if (!(largest > held)) return;
  for (size_t j = start; j < values.size(); ++j) {
    if (std::fabs(values[j]) == largest) {
      peak = values[j];
      return;
    }
  }
}

// running_peak over the values float(sqrt(n)) of squared magnitudes n (in
// double precision) with one root: the root and the rounding to float never
// change the order of values, so the largest value is the root of the
// largest n (NaNs never taken), and magnitudes have no sign to tell equal
// values apart.
void running_peak_of_squares(std::span<const double> squares, float& peak, bool& any) {
  const auto root = [](double n) { return static_cast<float>(std::sqrt(n)); };
  size_t start = 0;
  if (!any && !squares.empty()) {
    peak = root(squares[0]);
    any = true;
    start = 1;
  }
  const float held = std::fabs(peak);
  if (std::isnan(held) || start >= squares.size()) return;
  constexpr size_t kLanes = 8;
  double lanes[kLanes];
  std::fill(std::begin(lanes), std::end(lanes), -1.0);
  size_t i = start;
  for (; i + kLanes <= squares.size(); i += kLanes)
    for (size_t l = 0; l < kLanes; ++l) lanes[l] = squares[i + l] > lanes[l] ? squares[i + l] : lanes[l];
  double most = -1.0;
  for (const double lane : lanes) most = lane > most ? lane : most;
  for (; i < squares.size(); ++i) most = squares[i] > most ? squares[i] : most;
  if (most < 0.0) return;  // every value NaN
  const float largest = root(most);
  if (largest > held) peak = largest;
}

// Reduces components of a response matrix (V rows, one column per point of
// the event) to their peaks over the event in one pass over its columns.
class PeakReduction {
 public:
  PeakReduction(const int* context, int* memory, int kind) : context_(context), memory_(memory), kind_(kind) {}

  // peaks[c] for codes[c]; element id 0 for a node.
  int run(int matrix, int rows_per_point, int element_id, const int* point, std::span<const int> codes,
          float* peaks, int* status);

 private:
  int value(int code, const float* x, const float* rotated, float& v);
  void node_component(int code, const float* values, size_t stride, size_t count);
  void node_squares(int code, const float* values, size_t stride, size_t count);
  int plain_offset(int code, bool& in_axes) const;
  void rotate(const float* x, float* rotated) const;
  int prepare_axes(int element_id, const int* point, std::span<const int> codes, int* status);
  int second_difference(int matrix, int columns, int* status);

  const int* context_;
  int* memory_;
  int kind_;
  int type_ = vorsk::store::kRealSingle;
  bool complex_ = false;
  float t_[9] = {};          // element transformation, by rows
  double node_axes_[9] = {};  // node coordinate system, by rows
  bool is_node_ = false;
  std::vector<float> history_;  // first values of the columns after the second difference
  std::vector<float> rotated_;   // transformed values of the columns of a block
  std::vector<float> component_;  // one component's values over the columns of a block
  std::vector<double> squares_;   // or a complex node component's squared magnitudes
  bool identity_ = false;        // the element's transformation is the identity
  int axes_element_ = 0, axes_point_ = 0, axes_field_ = 0;  // whose transformation t_ holds
};

int PeakReduction::prepare_axes(int element_id, const int* point, std::span<const int> codes, int* status) {
  is_node_ = element_id == 0;
  const bool needed = std::any_of(codes.begin(), codes.end(), [](int c) { return c >= 1 && c <= 12; });
  if (!needed) return st::kOk;
  if (!is_node_) {
    const int field = option1(82);
    // Layers and components of one result point share its transformation.
    if (element_id == axes_element_ && *point == axes_point_ && field == axes_field_) return st::kOk;
    axes_element_ = 0;
    std::fill(std::begin(t_), std::end(t_), 0.0f);
    identity_ = false;
    if (field != 0 && field != -1) return st::kOk;
    const int option = field == 0 ? 2 : 3;
    int points = 0, dimension = 0, code = 0;
    DUELINT(context_, nullptr, &option, &element_id, point, &points, &dimension, nullptr, nullptr, t_, &code);
    if (code != 0) return own("EVNCAPK", st::kInvalid, status);
    static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    identity_ = std::equal(std::begin(t_), std::end(t_), std::begin(kIdentity));
    axes_element_ = element_id;
    axes_point_ = *point;
    axes_field_ = field;
    return st::kOk;
  }
  const int request = 4, spare = 0;
  int code = 0;
  DUNDINF(context_, &request, &spare, point, node_axes_, &code);
  if (code != 0) return own("EVNCAPK", st::kInvalid, status);
  return st::kOk;
}

// Acceleration of a displacement history by two forward differences, over
// every point of the event at once.
int PeakReduction::second_difference(int matrix, int columns, int* status) {
  history_.clear();
  if (Xihdfld3[1] != 1 || Xihdfld3[2] != 1 || option1(39) != 1) return st::kOk;
  const int steps = Xihdfld3[53];
  const float t0 = vorsk::float_field(Xihdfld4, 1), t1 = vorsk::float_field(Xihdfld4, 2);
  const float ts = vorsk::float_field(Xihdfld4, 6), length = vorsk::float_field(Xihdfld4, 7);
  const float h = steps != 0 ? (t1 - t0) / static_cast<float>(steps) : 0.0f;
  if (std::fabs(ts - t0) > 1e-10f || ts + length + 0.01f * h < t1) return own("EVNCAPK", st::kInvalid, status);
  if (h == 0.0f) return st::kOk;
  const long from_event = std::max(static_cast<long>(length / h + 0.5f), static_cast<long>(steps)) + 1;
  const int n = static_cast<int>(std::min<long>(from_event, columns));
  if (n < 3) return st::kOk;
  const int w = complex_ ? 2 : 1;
  std::vector<float> row(static_cast<size_t>(n) * w);
  const int first = 1, one = 1;
  int code = 0;
  DUHRESM(memory_, &matrix, &first, &one, &first, &n, &type_, row.data(), &code);
  if (code != 0) return callee("EVNCAPK", code, status);
  std::vector<float> y(static_cast<size_t>(n)), d(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) y[static_cast<size_t>(c)] = row[static_cast<size_t>(c) * w];
  const int real = vorsk::store::kRealSingle, uniform = vorsk::kernels::kUniformAbscissa;
  int m = n;
  DUDIFFT(&real, &uniform, &m, &h, y.data(), d.data());
  DUDIFFT(&real, &uniform, &m, &h, d.data(), y.data());
  y[static_cast<size_t>(n - 1)] = y[static_cast<size_t>(n - 2)] = y[static_cast<size_t>(n - 3)];
  history_ = std::move(y);
  return st::kOk;
}

// Positions (1-based) of the components xx, yy, zz, xy, xz, yz among a
// point's values, which come as xx, xy, yy, xz, yz, zz.
constexpr int kPositions[6] = {1, 3, 6, 2, 4, 5};

// Where a component that is one real value of a column lies in it (0-based;
// in the values turned to the element's axes when in_axes), or -1 when the
// component is worked out (nodes, complex values, shell resultants, the
// invariants): the values value() gives, read as they lie.
int PeakReduction::plain_offset(int code, bool& in_axes) const {
  if (complex_ || is_node_ || kind_ == 5) return -1;
  if (code >= 1 && code <= 6) {
    in_axes = true;
    return (kind_ == kStressKind ? kPositions[code - 1] : code) - 1;
  }
  if (code <= -1 && code >= -6) {
    in_axes = false;
    return kPositions[-code - 1] - 1;
  }
  return -1;
}

// The value of one component at one point of the response.
int PeakReduction::value(int code, const float* x, const float* rotated, float& v) {
  const int w = complex_ ? 2 : 1;
  auto at = [&](int i) { return complex_ ? magnitude(x + 2 * (i - 1)) : x[i - 1]; };
  if (is_node_) {
    if (code >= 1 && code <= 6) {
      const int axis = code <= 3 ? code : code - 3;
      const int base = code <= 3 ? 0 : 3;
      std::complex<double> sum = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double a = node_axes_[(axis - 1) * 3 + i];
        const std::complex<double> xi(x[(base + i) * w], complex_ ? x[(base + i) * w + 1] : 0.0f);
        sum += a * xi;
      }
      v = complex_ ? static_cast<float>(std::sqrt(std::norm(sum))) : static_cast<float>(sum.real());
      return st::kOk;
    }
    if (code <= -1 && code >= -6) {
      v = at(-code);
      return st::kOk;
    }
    if (code == 11) {
      if (complex_) {
        // The largest length over the cycle of the translation Re(u e^{iθ}):
        // √((uᴴu + |uᵀu|) / 2). The real part of √(uᵀu) is not it: for u in
        // quadrature it is 0.
        double length2 = 0.0;
        std::complex<double> square = 0.0;
        for (int i = 0; i < 3; ++i) {
          const std::complex<double> u(x[2 * i], x[2 * i + 1]);
          length2 += std::norm(u);
          square += u * u;
        }
        v = static_cast<float>(std::sqrt(0.5 * (length2 + std::abs(square))));
      } else {
        v = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      }
      return st::kOk;
    }
    return st::kInvalid;
  }
  if (kind_ == 5) {
    static constexpr int kShellValue[13] = {0, 1, 2, 0, 3, 7, 8, 4, 5, 0, 6, 0, 0};
    if (code < 1 || code > 12) return st::kInvalid;
    v = kShellValue[code] == 0 ? 0.0f : at(kShellValue[code]);
    return st::kOk;
  }
  const bool stress = kind_ == kStressKind;
  if (code >= 1 && code <= 6) {
    const int position = stress ? kPositions[code - 1] : code;
    v = complex_ ? magnitude(rotated + 2 * (position - 1)) : rotated[position - 1];
    return st::kOk;
  }
  if (code <= -1 && code >= -6) {
    v = at(kPositions[-code - 1]);
    return st::kOk;
  }
  const int tensor_code = stress ? 2 : 4;
  if (code == 11) {
    if (complex_) {
      v = vorsk::kernels::harmonic_equivalent_peak(x, DUSSTRN(&tensor_code));
    } else {
      DUSVMIS(x, &tensor_code, &v);
    }
    return st::kOk;
  }
  if (code >= 12 && code <= 14) {
    if (complex_) {
      float angle = 0.0f;
      int flag = 0;
      DUSPHPK(code - 9, 3, &tensor_code, x, &v, &angle, &flag);
      return flag == 0 ? st::kOk : st::kInvalid;
    }
    float p[3] = {}, directions[9] = {}, tau = 0.0f, shear[9] = {}, e = 0.0f;
    const int option = 0;
    DUSPRIN(x, &tensor_code, &option, p, directions, &tau, shear, &e);
    v = code == 12 ? p[0] : code == 13 ? p[2] : tau;
    return st::kOk;
  }
  return st::kInvalid;
}

// Component 1-6 of a node of real values in its own axes over count columns,
// into component_: value()'s arithmetic, column after column without a call each.
void PeakReduction::node_component(int code, const float* values, size_t stride, size_t count) {
  const int axis = code <= 3 ? code : code - 3;
  const size_t base = code <= 3 ? 0 : 3;
  const double a0 = node_axes_[(axis - 1) * 3], a1 = node_axes_[(axis - 1) * 3 + 1],
               a2 = node_axes_[(axis - 1) * 3 + 2];
  float* out = component_.data();
  for (size_t c = 0; c < count; ++c) {
    const float* x = values + c * stride + base;
    out[c] = static_cast<float>(0.0 + a0 * x[0] + a1 * x[1] + a2 * x[2]);
  }
}

// Component 1-6 of a node of complex values over count columns, as squared
// magnitudes into squares_ (value()'s arithmetic without the root).
void PeakReduction::node_squares(int code, const float* values, size_t stride, size_t count) {
  const int axis = code <= 3 ? code : code - 3;
  const size_t base = code <= 3 ? 0 : 3;
  const double a0 = node_axes_[(axis - 1) * 3], a1 = node_axes_[(axis - 1) * 3 + 1],
               a2 = node_axes_[(axis - 1) * 3 + 2];
  squares_.resize(count);
  double* out = squares_.data();
  for (size_t c = 0; c < count; ++c) {
    const float* x = values + c * stride + 2 * base;
    const double re = 0.0 + a0 * x[0] + a1 * x[2] + a2 * x[4];
    const double im = 0.0 + a0 * x[1] + a1 * x[3] + a2 * x[5];
    out[c] = re * re + im * im;
  }
}

// The values of a point in the element's axes (six values, or six pairs).
void PeakReduction::rotate(const float* x, float* rotated) const {
  const int w = complex_ ? 2 : 1;
  const int type = complex_ ? vorsk::store::kComplexSingle : vorsk::store::kRealSingle;
  int flag = 0;
  const int rows = 2;
  if (kind_ == kStressKind) {
    const int option = 2, six = 6, count = 6;
    DUSTRAN(x, nullptr, x, nullptr, rotated, nullptr, rotated, nullptr, &option, t_, nullptr, &rows, &count, &six,
            &type, &flag);
  } else {
    for (const int part : {0, 3}) {
      const float* from = x + part * w;
      float* to = rotated + part * w;
      DUAVTRN(from, nullptr, from, nullptr, to, nullptr, to, nullptr, t_, nullptr, &rows, &type, &flag);
    }
  }
}

int PeakReduction::run(int matrix, int rows_per_point, int element_id, const int* point, std::span<const int> codes,
                       float* peaks, int* status) {
  WorkMark mark;
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory_, &matrix, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0) return callee("EVNCAPK", code, status);
  if (exists != 1 || rows != rows_per_point) return own("EVNCAPK", st::kInvalid, status);
  std::fill(peaks, peaks + codes.size(), 0.0f);
  if (std::all_of(codes.begin(), codes.end(), [](int c) { return c == 0; })) return st::kOk;
  complex_ = is_complex_type(type);
  type_ = complex_ ? vorsk::store::kComplexSingle : vorsk::store::kRealSingle;
  const int w = complex_ ? 2 : 1;
  const int v_rows = rows;
  // The component rules read six values of a point (eight of a shell resultant).
  if (v_rows < (element_id != 0 && kind_ == 5 ? 8 : 6)) return own("EVNCAPK", st::kInvalid, status);
  const int block = std::min(columns, kColumnBlock);
  if (columns < 1) return st::kOk;
  const long words = static_cast<long>(v_rows) * block * w;
  if (words > INT_MAX) return own("EVNCAPK", st::kWorkStoreExhausted, status);
  float* values = take_words<float>(static_cast<int>(words));
  if (values == nullptr) return own("EVNCAPK", st::kWorkStoreExhausted, status);
  if (prepare_axes(element_id, point, codes, &code) != 0) return *status = code;
  if (second_difference(matrix, columns, &code) != 0) return *status = code;

  // Components in the element's axes need every column turned first.
  const bool turned = !is_node_ && kind_ != 5 && !identity_ &&
                      std::any_of(codes.begin(), codes.end(), [](int c) { return c >= 1 && c <= 6; });
  const size_t stride = static_cast<size_t>(v_rows) * w, turned_stride = 6 * static_cast<size_t>(w);
  std::vector<char> set(codes.size(), 0);
  for (int first = 1; first <= columns; first += block) {
    const int count = std::min(block, columns - first + 1);
    const int one = 1;
    DUHRESM(memory_, &matrix, &one, &v_rows, &first, &count, &type_, values, &code);
    if (code != 0) return callee("EVNCAPK", code, status);
    const size_t from_history = std::min(history_.size() - std::min(history_.size(), static_cast<size_t>(first - 1)),
                                         static_cast<size_t>(count));
    for (size_t c = 0; c < from_history; ++c) values[c * stride] = history_[static_cast<size_t>(first - 1) + c];
    if (turned) {
      rotated_.resize(static_cast<size_t>(count) * turned_stride);
      for (size_t c = 0; c < static_cast<size_t>(count); ++c) rotate(values + c * stride, &rotated_[c * turned_stride]);
    }
    // One component at a time: its values over the block's columns, then
    // their peak.
    component_.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == 0) continue;
      bool in_axes = false;
      if (const int offset = plain_offset(codes[i], in_axes); offset >= 0) {
        // One real value as it lies in the column (or in the turned values).
        const bool from_turned = in_axes && turned;
        const float* from = (from_turned ? rotated_.data() : values) + offset;
        const size_t step = from_turned ? turned_stride : stride;
        for (size_t c = 0; c < static_cast<size_t>(count); ++c) component_[c] = from[c * step];
      } else if (is_node_ && complex_ && codes[i] >= 1 && codes[i] <= 6) {
        node_squares(codes[i], values, stride, static_cast<size_t>(count));
        float peak = peaks[i];
        bool any = set[i] != 0;
        running_peak_of_squares(squares_, peak, any);
        peaks[i] = peak;
        set[i] = any ? 1 : 0;
        continue;
      } else if (is_node_ && codes[i] >= 1 && codes[i] <= 6) {
        node_component(codes[i], values, stride, static_cast<size_t>(count));
      } else {
        for (size_t c = 0; c < static_cast<size_t>(count); ++c) {
          const float* x = values + c * stride;
          if (value(codes[i], x, turned ? &rotated_[c * turned_stride] : x, component_[c]) != 0)
            return own("EVNCAPK", st::kInvalid, status);
        }
      }
      float peak = peaks[i];
      bool any = set[i] != 0;
      running_peak(component_, peak, any);
      peaks[i] = peak;
      set[i] = any ? 1 : 0;
    }
  }
  return st::kOk;
}

// ---- producers ----------------------------------------------------------------------------

// Peaks over a time or frequency event: one recovery per unit into 999, all
// requested components reduced from one read of it.
class PeakProducer : public Producer {
 public:
  PeakProducer(const int* context, int* memory, const int* event, int kind)
      : context_(context), memory_(memory), event_(event), kind_(kind), reduction_(context, memory, kind) {}

  int prepare(const Unit& unit, std::span<const int> codes) override {
    const PeakKind& k = kPeakKinds[kind_ - 1];
    kill(memory_, kResponse);
    int scratch = 0, rows = 0, code = 0;
    const int selector = k.node ? 0 : 11, response = kResponse;
    const double cosines[9] = {};
    recovery_seam().deterministic(context_, memory_, event_, &scratch, &k.code, &selector, &unit.id,
                                  k.node ? &scratch : &unit.point_count, k.node ? &scratch : unit.point, &scratch,
                                  &scratch, &scratch, &scratch, &scratch, cosines, &response, &rows, &code);
    if (code != 0) return code;
    codes_.assign(codes.begin(), codes.end());
    peaks_.assign(codes.size(), 0.0f);
    if (codes.empty()) return st::kOk;
    int status = 0;
    return reduction_.run(kResponse, rows, unit.element_id, unit.point, codes_, peaks_.data(), &status);
  }
  int component(const Unit&, int, int code, float* values, int& values_per_point) override {
    const auto it = std::find(codes_.begin(), codes_.end(), code);
    values[0] = it == codes_.end() ? 0.0f : peaks_[static_cast<size_t>(it - codes_.begin())];
    values_per_point = 1;
    return st::kOk;
  }

 private:
  const int* context_;
  int* memory_;
  const int* event_;
  int kind_;
  PeakReduction reduction_;
  std::vector<int> codes_;
  std::vector<float> peaks_;
};

// RMS values and crossing rates of a random event, one recovery per
// component; with stored pair spectra the components are gathered and
// recovered in blocks, against one pass over the spectra per block.
class RandomProducer : public Producer {
 public:
  RandomProducer(const int* context, int* memory, const int* event, int kind, int output, int option)
      : context_(context), memory_(memory), event_(event), kind_(kind), output_(output), option_(option) {
    if (recovery_seam().random == &EVNRSPR && vorsk::recovery::RandomPointBlock::applies(context))
      block_ = std::make_unique<vorsk::recovery::RandomPointBlock>(context, memory, event);
  }
  int prepare(const Unit&, std::span<const int>) override { return st::kOk; }
  int component(const Unit& unit, int, int code, float* values, int& values_per_point) override {
    const PeakKind& k = kPeakKinds[kind_ - 1];
    const int selector = k.node ? 0 : 11, coordinates = k.node ? -1 : option_;
    int zero = 0, scratch = 0, rows = 0, status = 0;
    float direction[3] = {};
    if (block_) {
      block_->add(&k.code, &selector, &output_, k.node ? &zero : &unit.id, k.node ? &zero : &unit.point_count,
                  unit.point, k.node ? &scratch : &unit.element_class, &scratch, &code, &coordinates, direction,
                  &rows, &status);
    } else {
      recovery_seam().random(context_, memory_, event_, &k.code, &selector, &output_, k.node ? &zero : &unit.id,
                             k.node ? &zero : &unit.point_count, unit.point, k.node ? &scratch : &unit.element_class,
                             &scratch, &code, &coordinates, &scratch, values, direction, &rows, &status);
    }
    values_per_point = rows;
    return status;
  }
  bool gathers() const override { return block_ != nullptr; }
  bool full() const override { return block_ && block_->full(); }
  int recover() override {
    int status = 0;
    block_->recover(&status);
    return status;
  }
  int values(std::size_t g, float* values) override {
    int status = 0;
    block_->deliver(g, nullptr, values, &status);
    return status;
  }
  void forget(std::size_t g) override {
    if (block_) block_->drop(g);
  }

 private:
  const int* context_;
  int* memory_;
  const int* event_;
  int kind_, output_, option_;
  std::unique_ptr<vorsk::recovery::RandomPointBlock> block_;
};

// Combined peaks of a response-spectrum event, one recovery per component.
class SpectrumProducer : public Producer {
 public:
  SpectrumProducer(const int* context, int* memory, const int* event, int kind, int method, int option)
      : context_(context), memory_(memory), event_(event), kind_(kind), method_(method), option_(option) {}
  int prepare(const Unit&, std::span<const int>) override { return st::kOk; }
  int component(const Unit& unit, int, int code, float* values, int& values_per_point) override {
    const PeakKind& k = kPeakKinds[kind_ - 1];
    const int coordinates = k.node ? -1 : option_;
    int scratch = 0, count = 0, status = 0;
    recovery_seam().spectrum(context_, memory_, event_, &k.code, &method_, k.node ? &scratch : &unit.id,
                             k.node ? &scratch : &unit.point_count, unit.point,
                             k.node ? &scratch : &unit.element_class, &code, &coordinates, values, &count, &status);
    values_per_point = count;
    return status;
  }

 private:
  const int* context_;
  int* memory_;
  const int* event_;
  int kind_, method_, option_;
};

void store_block(const char* name, int* memory, const float* values, const int* values_per_point,
                 const int* point_count, const int* block, const int* column, const int* matrix, int* status) {
  *status = st::kOk;
  int n = *values_per_point * *point_count;
  const int first = (*block - 1) * n + 1, by_column = 2, type = vorsk::store::kRealSingle;
  int code = 0;
  DUHWRIT(memory, matrix, &by_column, column, &first, &n, &type, values, &code);
  if (code != 0) callee(name, code, status);
}

constexpr int kPeakCleanup[] = {kResponse, 1001, 1002, 1003, 1004, 1005, 1006, kContours};
constexpr int kRandomCleanup[] = {kContours};
constexpr int kSpectrumCleanup[] = {1001, 1002, 1003, 1004, 1005, kContours};

}  // namespace

extern "C" {

void EVNSTPK(const int* /*context*/, int* memory, const float* values, const int* /*point*/,
             const int* /*request_flags*/, const int* values_per_point, const int* point_count, const int* block,
             const int* column, const int* matrix, int* status) {
  store_block("EVNSTPK", memory, values, values_per_point, point_count, block, column, matrix, status);
}

void EVNSTVE(const int* /*context*/, int* memory, const float* values, const int* /*point*/,
             const int* /*request_flags*/, const int* values_per_point, const int* point_count, const int* block,
             const int* column, const int* matrix, int* status) {
  store_block("EVNSTVE", memory, values, values_per_point, point_count, block, column, matrix, status);
}

void EVNCAPK(const int* context, int* memory, const int* kind, const int* /*request_flags*/, const int* matrix,
             const int* point, const int* element_id, int* value_count, const int* component, float* values,
             const int* rows, int* values_per_point, int* status) {
  *status = st::kOk;
  PeakReduction reduction(context, memory, *kind);
  float peak = 0.0f;
  const int code = reduction.run(*matrix, *rows, *element_id, point, std::span<const int>(component, 1), &peak,
                                 status);
  if (code != 0) return;
  *value_count = 1;
  *values_per_point = 1;
  values[0] = peak;
}

void EVNEVPK(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, int* status) {
  *status = st::kOk;
  Frame frame{"EVNEVPK", memory, kPeakCleanup};
  if (*point_count < 1 || *item_count < 1) return;
  if (frame.prepare(*kind, 792, *point_count, *item_count, status) != 0) return;
  const Loop loop{"EVNEVPK", *kind, *point_count, request_flags, item_ids, *item_count, 1, true, 792,
                  option1(230 + *kind - (*kind > 1 ? 1 : 0))};
  PeakProducer producer(context, memory, event, *kind);
  int stored = 0;
  bool cancelled = false;
  const int code = run_items(loop, context, memory, producer, &EVNSTPK, frame.values, frame.ids, stored, cancelled);
  if (cancelled) return;
  if (code != 0) return static_cast<void>(callee("EVNEVPK", code, status));
  if (stored == 0) return static_cast<void>(own("EVNEVPK", st::kNoNodesOrElements, status));
  if (option1(82) != 0 && option1(82) != -1) return static_cast<void>(own("EVNEVPK", st::kInvalid, status));
  frame.write(*point_count, 31, *kind, stored, status);
}

void EVNERRS(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, const int* random_output,
             int* status) {
  *status = st::kOk;
  if (*point_count < 1 || *item_count < 1) return;
  Frame frame{"EVNERRS", memory, kRandomCleanup};
  const int field82 = option1(82);
  if (field82 != 0 && field82 != -1) return static_cast<void>(own("EVNERRS", st::kInvalid, status));
  if (frame.prepare(*kind, 297, *point_count, *item_count, status) != 0) return;
  const Loop loop{"EVNERRS", *kind, *point_count, request_flags, item_ids, *item_count, 0, false, 297,
                  option1(250 + *kind - (*kind > 1 ? 1 : 0))};
  RandomProducer producer(context, memory, event, *kind, *random_output, field82 == -1 ? -3 : -2);
  int stored = 0;
  bool cancelled = false;
  const int code = run_items(loop, context, memory, producer, &EVNSTVE, frame.values, frame.ids, stored, cancelled);
  if (cancelled) return;
  if (code != 0) return static_cast<void>(callee("EVNERRS", code, status));
  if (stored == 0) return static_cast<void>(own("EVNERRS", st::kNoNodesOrElements, status));
  frame.write(*point_count, *random_output, *kind, stored, status);
}

void EVNERPK(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, int* status) {
  *status = st::kOk;
  if (*point_count < 1 || *item_count < 1) return;
  Frame frame{"EVNERPK", memory, kSpectrumCleanup};
  if (frame.prepare(*kind, 297, *point_count, *item_count, status) != 0) return;
  const bool nodes = kPeakKinds[*kind - 1].node;
  const int field82 = option1(82);
  if (!nodes && field82 != 0 && field82 != -1) return static_cast<void>(own("EVNERPK", st::kInvalid, status));
  const Loop loop{"EVNERPK", *kind, *point_count, request_flags, item_ids, *item_count, 0, false, 297,
                  option1(230 + *kind - (*kind > 1 ? 1 : 0))};
  SpectrumProducer producer(context, memory, event, *kind, option1(230), field82 == -1 ? -3 : -1);
  int stored = 0;
  bool cancelled = false;
  const int code = run_items(loop, context, memory, producer, &EVNSTPK, frame.values, frame.ids, stored, cancelled);
  if (cancelled) return;
  if (code != 0) return static_cast<void>(callee("EVNERPK", code, status));
  if (stored == 0) return static_cast<void>(own("EVNERPK", st::kNoNodesOrElements, status));
  if (option1(82) != 0 && option1(82) != -1) return static_cast<void>(own("EVNERPK", st::kInvalid, status));
  frame.write(*point_count, 31, *kind, stored, status);
}

}  // extern "C"
