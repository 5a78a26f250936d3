// Random response recovery of one node or element: the response PSD of every
// result row, its RMS value or its level-crossing rate. The excitation-PSD
// method goes to EVNRSPR2 (or the cross-spectral density); the modal
// methods sum, over pairs of modal and enforced coordinates, the weight of
// the pair at the row times the real part of the pair's cross-PSD, which is
// either stored (103, the mode/input and input cross-spectra) or formed on
// demand. Each pair's cross-PSD is obtained once per call and applied to
// every row; terms of positive and negative weight are summed apart. With
// stored cross-PSDs, RandomPointBlock recovers many points of a request
// against one pass over them, to the same sums.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

// Weights of the von Mises combination, rows xx, yy, zz, xy, yz, xz.
constexpr float kVonMises[36] = {1.0f,  -0.5f, -0.5f, 0, 0, 0, -0.5f, 1.0f, -0.5f, 0, 0, 0,
                                 -0.5f, -0.5f, 1.0f,  0, 0, 0, 0,     0,    0,     3, 0, 0,
                                 0,     0,     0,     0, 3, 0, 0,     0,    0,     0, 0, 3};

// Stored spectra of an event taken from an EEF written in other units than
// the modal file. The modal cross-spectra (103) are always in the event's
// units: a modal coordinate there is a length of the event's unit system (the
// mode check holds the modes' generalized masses equal, so the translational
// shape values are the same numbers in both), and its spectral density scales
// with the square of the length factor. The input spectra (110) and the
// mode/input cross-spectra (303) are scaled here only while their matrix
// numbers still name the stored matrices; the event processor otherwise
// converted copies of them.
class StoredUnits {
 public:
  StoredUnits(const int* context, const int* event) : context_(context), event_(event) {
    const int number = *event == 0 ? Xcurevnt : *event;
    if (number != vorsk::control::kEefEvent || Xop2flut == nullptr) return;
    for (int k = 0; k < 5; ++k) codes_[k] = header3_field(context, 61 + k);
    differ_ = chk_zorbin_op2_unit(codes_, Xop2flut) != 0;
  }
  bool differ() const { return differ_; }

  // The OP2 value of one event unit of displacement: of a translation for
  // input 0, else of enforced input `input`'s degree of freedom (1 for a
  // record without one, which the event processor leaves as it is too).
  int displacement(int input, float& factor) const {
    factor = 1.0f;
    if (!differ_) return 0;
    int rotation = 0;
    if (input > 0) {
      int ints[20] = {}, status = 0;
      float reals[10] = {};
      const int table = kEnforced;
      EVNLOAD(context_, &table, event_, &input, ints, reals, &status);
      if (status != 0) return status;
      if (ints[1] < 1) return 0;
      rotation = ints[1] >= 4 && ints[1] <= 6 ? 1 : 0;
    }
    int quantity = 8, real = 2, codes[5];
    std::copy_n(codes_, 5, codes);
    float event_value = 1.0f;  // the converter gives the event value of one OP2 unit
    TQ_modal_disp_unit_convert(&quantity, &real, &rotation, &event_value, codes, Xop2flut);
    if (event_value > 0.0f && std::isfinite(event_value)) factor = 1.0f / event_value;
    return 0;
  }

 private:
  const int* context_;
  const int* event_;
  int codes_[5] = {};
  bool differ_ = false;
};

constexpr int kStoredDisplacementSpectra = 110;
constexpr int kStoredModeInputSpectra = 303;

// One kind of coordinate pairs, where their cross-PSDs come from and each
// pair's factor.
struct StoredPairs {
  int number = 0;              // matrix of the spectra (nf x pairs, complex); 0: formed on demand
  std::vector<int> pairs;      // (first, second), 1-based
  std::vector<float> factors;  // each pair's factor: doubling and units
  bool first_normal = true;    // shapes the first coordinate indexes (else the enforced ones)
  bool second_normal = true;
  int count() const { return static_cast<int>(factors.size()); }
};

// The pair lists of a request, normal/normal, enforced/enforced and
// normal/enforced (the order in which their terms are summed), and the
// factors of their terms: doubling off the diagonal and the units of a stored
// event's spectra. Method 1 builds the normal/normal and normal/enforced
// lists, their cross-PSDs formed on demand; the other methods read them with
// their stored spectra. A stored list whose spectra matrix is absent is
// refused (5310): its terms would have no values. Returns 0 or the status
// reported.
int pair_lists(const Report& report, const int* context, int* memory, const int* event, int method, int nm,
                    int ne, int nf, StoredPairs (&lists)[3]) {
  StoredPairs& normal = lists[0];
  StoredPairs& inputs = lists[1];
  StoredPairs& mixed = lists[2];
  const auto read = [&](int number, int columns, std::vector<int>& to) {
    const int first = 1, rows = 2, integer = 1;
    int s = 0;
    if (columns > 0) DUHRESM(memory, &number, &first, &rows, &first, &columns, &integer, to.data(), &s);
    return s;
  };
  // The pairs of list matrix `list_number` with their spectra in `spectra`.
  const auto stored = [&](int list_number, int spectra, StoredPairs& list) {
    bool there = false;
    vorsk::store::Attributes attributes;
    if (const int s = vorsk::store::matrix_info(memory, list_number, there, attributes); s != 0) return s;
    if (!there || attributes.columns < 1) return 0;
    bool spectra_there = false;
    vorsk::store::Attributes spectra_attributes;
    if (const int s = vorsk::store::matrix_info(memory, spectra, spectra_there, spectra_attributes); s != 0) return s;
    if (!spectra_there) return st::kStoreFailure;
    list.number = spectra;
    list.pairs.assign(2 * static_cast<std::size_t>(attributes.columns), 0);
    return read(list_number, attributes.columns, list.pairs);
  };
  int s = 0;
  if (nm > 0) {
    if (method == 1) {
      normal.pairs.assign(static_cast<std::size_t>(nm) * static_cast<std::size_t>(nm + 1), 0);
      for (int i = 1; i <= nm; ++i)
        for (int j = i; j <= nm; ++j) {
          int k = 0;
          evn_pair_index(&nm, &i, &j, &k);
          --k;
          normal.pairs[2 * static_cast<std::size_t>(k)] = i;
          normal.pairs[2 * static_cast<std::size_t>(k) + 1] = j;
        }
    } else {
      s = stored(kModePairs, kModeCrossSpectra, normal);
    }
  }
  if (s == 0 && ne > 0) {
    bool there = false;
    vorsk::store::Attributes spectra;
    s = vorsk::store::matrix_info(memory, IHMDIS_1, there, spectra);
    if (s == 0 && there && spectra.columns > 0) {
      if (spectra.rows != nf) return report.own(st::kInvalid);
      inputs.number = IHMDIS_1;
      inputs.pairs.assign(2 * static_cast<std::size_t>(spectra.columns), 0);
      s = read(kInputPairs, spectra.columns, inputs.pairs);
    }
  }
  if (s == 0 && nm > 0 && ne > 0) {
    if (method == 1) {
      mixed.pairs.assign(2 * static_cast<std::size_t>(nm) * static_cast<std::size_t>(ne), 0);
      for (int i = 1; i <= nm; ++i)
        for (int j = 1; j <= ne; ++j) {
          const std::size_t k = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(ne) + j - 1;
          mixed.pairs[2 * k] = i;
          mixed.pairs[2 * k + 1] = j;
        }
    } else {
      s = stored(kModeInputPairs, IHMCDI_1, mixed);
    }
  }
  if (s != 0) return report.callee(s);
  // Stored indices select shape columns: each must name a coordinate.
  const auto within = [](const std::vector<int>& pairs, int first_limit, int second_limit) {
    for (std::size_t k = 0; k + 1 < pairs.size(); k += 2)
      if (pairs[k] < 1 || pairs[k] > first_limit || pairs[k + 1] < 1 || pairs[k + 1] > second_limit) return false;
    return true;
  };
  if (!within(normal.pairs, nm, nm) || !within(inputs.pairs, ne, ne) || !within(mixed.pairs, nm, ne))
    return report.own(st::kInvalid);

  // Unit factors of the stored spectra (1 unless a stored event is in other units).
  const StoredUnits units(context, event);
  float length = 1.0f;
  if ((s = units.displacement(0, length)) != 0) return report.callee(s);
  const bool scale_inputs = units.differ() && inputs.number == kStoredDisplacementSpectra;
  const bool scale_mixed = units.differ() && mixed.number == kStoredModeInputSpectra;
  const float modal_factor = normal.number == kModeCrossSpectra ? length * length : 1.0f;
  for (std::size_t k = 0; k + 1 < normal.pairs.size(); k += 2)
    normal.factors.push_back((normal.pairs[k] == normal.pairs[k + 1] ? 1.0f : 2.0f) * modal_factor);
  inputs.first_normal = inputs.second_normal = false;
  for (std::size_t k = 0; k + 1 < inputs.pairs.size(); k += 2) {
    const int i = inputs.pairs[k], j = inputs.pairs[k + 1];
    float fi = 1.0f, fj = 1.0f;
    if (scale_inputs && ((s = units.displacement(i, fi)) != 0 || (s = units.displacement(j, fj)) != 0))
      return report.callee(s);
    inputs.factors.push_back((i == j ? 1.0f : 2.0f) * fi * fj);
  }
  mixed.second_normal = false;
  for (std::size_t k = 0; k + 1 < mixed.pairs.size(); k += 2) {
    float fj = 1.0f;
    if (scale_mixed && (s = units.displacement(mixed.pairs[k + 1], fj)) != 0) return report.callee(s);
    mixed.factors.push_back(2.0f * (scale_mixed ? length * fj : 1.0f));
  }
  return 0;
}

// The pair lists as `pair_lists` reads them; lists that do not fit in memory
// give 3081.
int read_pair_lists(const Report& report, const int* context, int* memory, const int* event, int method, int nm,
                    int ne, int nf, StoredPairs (&lists)[3]) {
  try {
    return pair_lists(report, context, memory, event, method, nm, ne, nf, lists);
  } catch (const std::bad_alloc&) {
    return report.own(st::kWorkStoreExhausted);
  }
}

// Builds the shapes of both mode sets of one point into their matrices and
// gives the row count they share; 0 once reported (nothing solved, a
// callee's failure, no rows, or sets of different row counts).
int point_shape_rows(const Report& report, const int* context, int* memory, const int* code, const int* event,
                     const int* conversion, const int* element_id, const int* element_points, const int* node_id,
                     const int* element_class, const int* selection, const int* component, const int* option,
                     const float* frequencies, const int* nm, const int* ne, const int* nf, float* direction) {
  int normal_rows = 0, enforced_rows = 0;
  for (int set : {1, 2}) {
    const int count = set == 1 ? *nm : *ne;
    if (count == 0) continue;
    const int number = set == 1 ? kNormalShapes : kEnforcedShapes;
    int& set_rows = set == 1 ? normal_rows : enforced_rows;
    int points = 0, s = 0;
    EVNRSR3(context, memory, code, event, conversion, &set, element_id, element_points, node_id, element_class,
            selection, component, option, frequencies, nm, ne, nf, direction, &number, &set_rows, &points, &s);
    if (s == st::kNothingSolvedInternal) {
      report.quiet(s);
      return 0;
    }
    if (s != 0) {
      report.callee(s);
      return 0;
    }
    if (set_rows < 1) {
      report.own(st::kInvalid);
      return 0;
    }
  }
  if (*nm >= 1) {
    if (*ne >= 1 && enforced_rows != normal_rows) {
      report.own(st::kInvalid);
      return 0;
    }
    return normal_rows;
  }
  if (*ne >= 1) return enforced_rows;
  report.own(st::kInvalid);
  return 0;
}

}  // namespace

extern "C" void EVNRSPR(const int* context, int* memory, const int* event, const int* code, const int* conversion,
                        const int* output, const int* element_id, const int* element_points, const int* node_id,
                        const int* element_class, const int* selection, const int* component, const int* option,
                        const int* matrix, float* values, float* direction, int* rows, int* status) {
  const Report report("EVNRSPR", status);
  int csd = 0;
  {
    const int mode = 0, sub = 1, field = 291, one = 1;
    int unused = 0;
    EVNINFO(context, &mode, event, &sub, &field, &one, &csd, &unused);
  }
  Xncnvrt = *conversion;
  vorsk::store::WorkBlocks work;
  const ShapesGuard shapes_guard(memory);
  if (*component == -1)
    for (int k = 0; k < 3; ++k) direction[k] = vorsk::float_field(Xiopfld2, 51 + k);
  const int method = header3_field(context, 11);

  if (method == 2) {
    int inner = 0;
    (csd == 1 ? EVNRSPR2_CSD : EVNRSPR2)(context, memory, event, code, conversion, output, element_id,
                                         element_points, node_id, element_class, selection, component, option,
                                         matrix, values, direction, rows, &inner);
    if (inner == st::kNothingSolvedInternal) report.quiet(inner);
    else if (inner != 0) report.callee(inner);
    return;
  }
  if (!random_element_accepted(*conversion, *code, *element_class)) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  if (header3_field(context, 2) != 4 || header3_field(context, 3) != 1) {
    report.own(st::kInvalid);
    return;
  }
  const int nm = header3_field(context, 28), ne = header3_field(context, 27);
  bool exists = false;
  vorsk::store::Attributes a;
  if (const int s = vorsk::store::matrix_info(memory, kFrequencies, exists, a); s != 0) {
    report.callee(s);
    return;
  }
  if (!exists || a.rows < 1) {
    report.own(st::kInvalid);
    return;
  }
  const int nf = a.rows;
  float* frequencies = work.take(nf + 1);
  float* S = work.take(2L * nf + 1);
  if (frequencies == nullptr || S == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int first = 1, real = 2, complex_type = 5;
  int store_status = 0;
  const auto read = [&](int number, int r, int c, int type, void* to) {
    int s = 0;
    if (r > 0 && c > 0) DUHRESM(memory, &number, &first, &r, &first, &c, &type, to, &s);
    return s;
  };
  if ((store_status = read(kFrequencies, nf, 1, real, frequencies)) != 0) {
    report.callee(store_status);
    return;
  }

  // Shapes of both sets.
  const int nrows = point_shape_rows(report, context, memory, code, event, conversion, element_id, element_points,
                                     node_id, element_class, selection, component, option, frequencies, &nm, &ne,
                                     &nf, direction);
  if (nrows == 0) return;
  const bool von_mises = *code == 2 && *component == 11;
  const int nout = von_mises ? nrows / 6 : nrows;
  *rows = nout;
  const float level = *output == 22 ? crossing_level(*code) : 0.0f;

  // Pair lists.
  StoredPairs lists[3];
  if (read_pair_lists(report, context, memory, event, method, nm, ne, nf, lists) != 0) return;
  int s = 0;

  // Shapes, accumulators and the output matrix.
  float* x = work.take(static_cast<long>(nrows) * nm + 1);
  float* y = work.take(static_cast<long>(nrows) * ne + 1);
  float* accumulators = work.take(2L * nf * nout + 1);
  if (x == nullptr || y == nullptr || accumulators == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  if ((s = read(kNormalShapes, nrows, nm, real, x)) != 0 || (s = read(kEnforcedShapes, nrows, ne, real, y)) != 0) {
    report.callee(s);
    return;
  }
  if (*output == 1 && (s = vorsk::store::create_matrix(memory, *matrix, 2, vorsk::store::kForm, nf, nout)) != 0) {
    report.callee(s);
    return;
  }
  float* plus = accumulators;
  float* minus = accumulators + static_cast<long>(nf) * nout;
  std::fill_n(accumulators, 2L * nf * nout, 0.0f);

  // Weight of a pair of shape columns u, v at output row p.
  const auto weight = [&](const float* u, const float* v, int p) {
    if (!von_mises) return u[p] * v[p];
    float w = 0.0f;
    int n = 6, unused = 0;
    DUPSDIR(u + 6 * p, kVonMises, v + 6 * p, &n, &w, &unused);
    return w;
  };
  const auto add_pair = [&](const float* u, const float* v, float factor) {
    for (int p = 0; p < nout; ++p) {
      const float w = factor * weight(u, v, p);
      if (w == 0.0f) continue;
      float* acc = (w > 0.0f ? plus : minus) + static_cast<long>(p) * nf;
      for (int f = 0; f < nf; ++f) acc[f] += w * S[2 * f];
    }
  };
  const auto stored_column = [&](int number, int k) {
    const int mode = 2;
    int count = nf, code_status = 0, column = k;
    DUHREAD(memory, &number, &mode, &column, &first, &count, &complex_type, S, &code_status);
    return code_status;
  };
  const float* columns_x = x;
  const auto shape_x = [&](int i) { return columns_x + static_cast<long>(i - 1) * nrows; };
  const auto shape_y = [&](int j) { return y + static_cast<long>(j - 1) * nrows; };

  const StoredPairs& normal = lists[0];
  for (int k = 0; k < normal.count(); ++k) {
    const int i = normal.pairs[2 * static_cast<std::size_t>(k)], j = normal.pairs[2 * static_cast<std::size_t>(k) + 1];
    if (method == 1) {
      const int mode = 2, unused = 0;
      EVNRRMD(context, memory, event, &i, nullptr, &j, nullptr, &mode, nullptr, &unused, S, &s);
    } else {
      s = stored_column(normal.number, k + 1);
    }
    if (s != 0) {
      report.callee(s);
      return;
    }
    add_pair(shape_x(i), shape_x(j), normal.factors[static_cast<std::size_t>(k)]);
  }
  const StoredPairs& inputs = lists[1];
  for (int k = 0; k < inputs.count(); ++k) {
    const int i = inputs.pairs[2 * static_cast<std::size_t>(k)], j = inputs.pairs[2 * static_cast<std::size_t>(k) + 1];
    if ((s = stored_column(inputs.number, k + 1)) != 0) {
      report.callee(s);
      return;
    }
    add_pair(shape_y(i), shape_y(j), inputs.factors[static_cast<std::size_t>(k)]);
  }
  const StoredPairs& mixed = lists[2];
  for (int k = 0; k < mixed.count(); ++k) {
    const int i = mixed.pairs[2 * static_cast<std::size_t>(k)], j = mixed.pairs[2 * static_cast<std::size_t>(k) + 1];
    if (method == 1) {
      const int mode = 2, unused = 0;
      EVNRRMDE(context, memory, event, &i, &j, &mode, nullptr, &unused, S, &s);
    } else {
      s = stored_column(mixed.number, k + 1);
    }
    if (s != 0) {
      report.callee(s);
      return;
    }
    add_pair(shape_x(i), shape_y(j), mixed.factors[static_cast<std::size_t>(k)]);
  }

  for (int p = 0; p < nout; ++p) {
    float* psd = plus + static_cast<long>(p) * nf;
    const float* negative = minus + static_cast<long>(p) * nf;
    for (int f = 0; f < nf; ++f) psd[f] += negative[f];
    if (!von_mises && (*code == 11 || *code == 21)) {
      const int from = 0, to = *code == 11 ? 1 : 2;
      DUPORDR(frequencies, psd, &nf, &from, &to, &s);
    }
    if ((s = store_random_output(memory, *output, *matrix, p + 1, frequencies, nf, psd, level, values)) != 0) {
      report.callee(s);
      return;
    }
  }
}

// ---- many points against one pass over the stored spectra ------------------------------

namespace vorsk::recovery {

namespace {

// Terms of one run of pairs at every point row, at most.
constexpr long kWeightWords = 1L << 22;
// Pairs of a run: their 64 lines of real parts (32 KiB) stay in the first
// level cache while every point row takes its terms from them.
constexpr long kRunPairs = 128;
// Lines whose real parts are gathered from the tiles of a run at a time.
constexpr int kGatherLines = 256;

// A pair of a run (from 0) and its weight at a point row.
struct PairTerm {
  int pair;
  float weight;
};

}  // namespace

namespace {

// Lines of the sums that stay in registers while the terms pass.
constexpr int kRegisterLines = 64;

using Four = float __attribute__((vector_size(4 * sizeof(float))));
using Eight = float __attribute__((vector_size(8 * sizeof(float))));
using Sixteen = float __attribute__((vector_size(16 * sizeof(float))));

template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* from) {
  std::memcpy(&v, from, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(float* to, const V& v) {
  std::memcpy(to, &v, sizeof v);
}
// a += w r, one multiplication and one addition per line.
template <class V>
[[gnu::always_inline]] inline void add_term(V& a, float w, const float* r) {
  V x;
  std::memcpy(&x, r, sizeof x);
  a += w * x;
}

// acc[f] += w R[k][f] for each term in its order over the lines of one
// register per index of `I` (from acc + I * width, R's lines of a pair at
// the same offset from its row `from`), the sums staying in registers.
template <class V, size_t... I>
[[gnu::always_inline]] inline void add_terms_in_registers(std::span<const PairTerm> terms, const float* R, long from,
                                                          float* acc, std::index_sequence<I...>) {
  constexpr long kWidth = sizeof(V) / sizeof(float);
  V a[sizeof...(I)];
  (load(a[I], acc + I * kWidth), ...);
  for (const PairTerm& t : terms) {
    const float* r = R + kRegisterLines * static_cast<long>(t.pair) + from;
    (add_term(a[I], t.weight, r + I * kWidth), ...);
  }
  (store(acc + I * kWidth, a[I]), ...);
}

// acc[f] += w R[k][f] for each term in its order over the 64 lines of
// `acc`, R holding 64 lines per pair: four sums of sixteen lines, or eight of
// eight, in registers. Each line is one multiplication and one addition
// whatever the width, so every width gives the same sums.
#if defined(__x86_64__)
[[gnu::target("avx512f")]] void add_terms_16(std::span<const PairTerm> terms, const float* R, float* acc) {
  add_terms_in_registers<Sixteen>(terms, R, 0, acc, std::make_index_sequence<4>());
}

[[gnu::target("avx2")]] void add_terms_8(std::span<const PairTerm> terms, const float* R, float* acc) {
  add_terms_in_registers<Eight>(terms, R, 0, acc, std::make_index_sequence<8>());
}
#endif

// The portable set has sixteen registers of four lines: 32 lines at a time.
void add_terms_4(std::span<const PairTerm> terms, const float* R, float* acc) {
  for (int half = 0; half < kRegisterLines; half += 32)
    add_terms_in_registers<Four>(terms, R, half, acc + half, std::make_index_sequence<8>());
}

using AddTerms = void (*)(std::span<const PairTerm>, const float*, float*);

// The real parts of 16 complex values: to[f] = from[2 f]. The shuffle with
// constant indices is the form gcc (from 12) and clang both take.

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void real_parts_16(const float* from, float* to) {
  Sixteen a, b;
  load(a, from);
  load(b, from + 16);
  store(to, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
}

[[gnu::target("avx2")]] void real_parts_8(const float* from, float* to) {
  for (int half = 0; half < 16; half += 8) {
    Eight a, b;
    load(a, from + 2 * half);
    load(b, from + 2 * half + 8);
    store(to + half, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
  }
}

#endif

void real_parts_4(const float* from, float* to) {
  for (int f = 0; f < 16; ++f) to[f] = from[2 * f];
}

using RealParts = void (*)(const float*, float*);

RealParts real_parts_kernel([[maybe_unused]] int width) {
#if defined(__x86_64__)
  if (width == 16) return real_parts_16;
  if (width == 8) return real_parts_8;
#endif
  return real_parts_4;
}

AddTerms terms_kernel([[maybe_unused]] int width) {
#if defined(__x86_64__)
  if (width == 16) return add_terms_16;
  if (width == 8) return add_terms_8;
#endif
  return add_terms_4;
}

// The widest set the processor has, unless the library runs the portable one.
int terms_width() {
#if defined(__x86_64__)
  static const int widest = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
  return vorsk::kernels::vector_isa() == vorsk::kernels::VectorIsa::kBaseline ? 4 : widest;
#else
  return 4;
#endif
}

// Adds `terms` to the sums of up to 64 lines (`lines`) at `acc`; the lines of
// R past `lines` are read and not kept.
void add_terms(AddTerms kernel, std::span<const PairTerm> terms, const float* R, int lines, float* acc) {
  if (lines == kRegisterLines) return kernel(terms, R, acc);
  float part[kRegisterLines] = {};
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(lines);
  std::memcpy(part, acc, bytes);
  kernel(terms, R, part);
  std::memcpy(acc, part, bytes);
}

}  // namespace

struct RandomPointBlock::State {
  const int* context;
  int* memory;
  const int* event;
  long words;
  bool prepared = false;  // frequencies read
  bool paired = false;    // pair lists read
  int nm = 0, ne = 0, nf = 0;
  std::vector<float> frequencies;
  // Normal/normal, enforced/enforced and normal/enforced pairs: the order in
  // which EVNRSPR sums them.
  StoredPairs lists[3];
  struct Point {
    int code, output, nrows, nout;
    bool von_mises;
    float level;
    std::size_t shapes;  // x (nrows x nm), then y (nrows x ne), column-major
    std::size_t sums;    // positive terms (nf x nout), then negative terms
  };
  std::vector<Point> points;
  std::vector<float> shapes, sums, buffer, real_parts;
  std::vector<float> row_shapes;  // a walk's plain rows: normal shapes, then enforced
  std::vector<int> coordinates;   // a walk's pairs: both coordinates in a row's shapes
  std::vector<PairTerm> terms;
  std::vector<int> counts;

  int prepare(const Report& report);
  int read_pairs(const Report& report);
  int width = terms_width();  // lines per vector of the sums
  int walk(const StoredPairs& list, const Report& report);
  int read(int number, int rows, int columns, int type, void* to) const {
    const int first = 1;
    int s = 0;
    if (rows > 0 && columns > 0) DUHRESM(memory, &number, &first, &rows, &first, &columns, &type, to, &s);
    return s;
  }
};

RandomPointBlock::RandomPointBlock(const int* context, int* memory, const int* event, long words)
    : state_(std::make_unique<State>()) {
  state_->context = context;
  state_->memory = memory;
  state_->event = event;
  state_->words = words;
}

RandomPointBlock::~RandomPointBlock() = default;

bool RandomPointBlock::applies(const int* context) {
  const int method = header3_field(context, 11);
  return method != 1 && method != 2;
}

std::size_t RandomPointBlock::size() const { return state_->points.size(); }

bool RandomPointBlock::full() const {
  return static_cast<long>(state_->shapes.size() + state_->sums.size()) >= state_->words;
}

void RandomPointBlock::drop(std::size_t first) {
  State& s = *state_;
  if (first >= s.points.size()) return;
  s.shapes.resize(s.points[first].shapes);
  s.sums.resize(s.points[first].sums);
  s.points.resize(first);
}

// The event's checks and frequency list, as EVNRSPR takes them before the shapes.
int RandomPointBlock::State::prepare(const Report& report) {
  if (header3_field(context, 2) != 4 || header3_field(context, 3) != 1) return report.own(st::kInvalid);
  nm = header3_field(context, 28);
  ne = header3_field(context, 27);
  bool exists = false;
  vorsk::store::Attributes a;
  if (const int s = vorsk::store::matrix_info(memory, kFrequencies, exists, a); s != 0) return report.callee(s);
  if (!exists || a.rows < 1) return report.own(st::kInvalid);
  nf = a.rows;
  frequencies.assign(static_cast<std::size_t>(nf) + 1, 0.0f);
  if (const int s = read(kFrequencies, nf, 1, 2, frequencies.data()); s != 0) return report.callee(s);
  prepared = true;
  return 0;
}

// The stored pair lists and their factors, as EVNRSPR takes them after the shapes.
int RandomPointBlock::State::read_pairs(const Report& report) {
  if (const int s = read_pair_lists(report, context, memory, event, header3_field(context, 11), nm, ne, nf, lists);
      s != 0)
    return s;
  paired = true;
  return 0;
}

void RandomPointBlock::add(const int* code, const int* conversion, const int* output, const int* element_id,
                           const int* element_points, const int* node_id, const int* element_class,
                           const int* selection, const int* component, const int* option, float* direction,
                           int* rows, int* status) {
  const Report report("EVNRSPR", status);
  State& s = *state_;
  Xncnvrt = *conversion;
  const ShapesGuard shapes_guard(s.memory);
  if (*component == -1)
    for (int k = 0; k < 3; ++k) direction[k] = vorsk::float_field(Xiopfld2, 51 + k);
  if (!random_element_accepted(*conversion, *code, *element_class)) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  if (!s.prepared && s.prepare(report) != 0) return;

  // Shapes of both sets.
  const int nrows = point_shape_rows(report, s.context, s.memory, code, s.event, conversion, element_id,
                                     element_points, node_id, element_class, selection, component, option,
                                     s.frequencies.data(), &s.nm, &s.ne, &s.nf, direction);
  if (nrows == 0) return;
  const bool von_mises = *code == 2 && *component == 11;
  const int nout = von_mises ? nrows / 6 : nrows;
  *rows = nout;
  if (!s.paired && s.read_pairs(report) != 0) return;

  State::Point point{*code, *output, nrows, nout, von_mises, *output == 22 ? crossing_level(*code) : 0.0f,
                     s.shapes.size(), s.sums.size()};
  s.shapes.resize(point.shapes + static_cast<std::size_t>(nrows) * static_cast<std::size_t>(s.nm + s.ne));
  float* x = s.shapes.data() + point.shapes;
  float* y = x + static_cast<std::size_t>(nrows) * static_cast<std::size_t>(s.nm);
  int read_status = 0;
  if ((read_status = s.read(kNormalShapes, nrows, s.nm, 2, x)) != 0 ||
      (read_status = s.read(kEnforcedShapes, nrows, s.ne, 2, y)) != 0) {
    s.shapes.resize(point.shapes);
    report.callee(read_status);
    return;
  }
  // The block's sums are taken at once: growing them would copy them.
  if (s.sums.empty()) s.sums.reserve(static_cast<std::size_t>(std::max(s.words, 1L)));
  s.sums.resize(point.sums + 2 * static_cast<std::size_t>(s.nf) * static_cast<std::size_t>(nout), 0.0f);
  s.points.push_back(point);
}

// Adds the terms of one kind of pairs to every point: the spectra tile by
// tile, each tile once. Every point row keeps its terms of positive weight
// and those of negative weight apart, each in the pairs' order, so each line
// of each sum takes its terms as EVNRSPR adds them.
int RandomPointBlock::State::walk(const StoredPairs& list, const Report& report) {
  const int K = list.count();
  if (K == 0 || points.empty()) return 0;
  vorsk::store::Matrix matrix;
  if (const int s = matrix.open(memory, list.number, vorsk::store::read_attribute(list.number)); s != 0)
    return report.callee(s);
  if (!matrix.exists()) return report.callee(st::kStoreFailure);
  const bool in_place = matrix.attributes().type == 5;  // complex single: read where it lies
  const AddTerms kernel = terms_kernel(width);
  const RealParts real_parts_of = real_parts_kernel(width);
  long point_rows = 0;
  for (const Point& p : points) point_rows += p.nout;
  // Each plain row's shapes of both sets side by side (von Mises points take
  // theirs from the columns), and each pair's two coordinates in them.
  const std::size_t across = static_cast<std::size_t>(nm) + static_cast<std::size_t>(ne);
  row_shapes.resize(static_cast<std::size_t>(point_rows) * across);
  {
    std::size_t row = 0;
    for (const Point& p : points) {
      const float* x = shapes.data() + p.shapes;
      const float* y = x + static_cast<std::size_t>(p.nrows) * static_cast<std::size_t>(nm);
      for (int r = 0; r < p.nout; ++r, ++row) {
        if (p.von_mises) continue;
        float* to = row_shapes.data() + row * across;
        for (int i = 0; i < nm; ++i) to[i] = x[static_cast<long>(i) * p.nrows + r];
        for (int a = 0; a < ne; ++a) to[nm + a] = y[static_cast<long>(a) * p.nrows + r];
      }
    }
  }
  coordinates.resize(2 * static_cast<std::size_t>(K));
  for (int k = 0; k < K; ++k) {
    coordinates[2 * static_cast<std::size_t>(k)] =
        list.pairs[2 * static_cast<std::size_t>(k)] - 1 + (list.first_normal ? 0 : nm);
    coordinates[2 * static_cast<std::size_t>(k) + 1] =
        list.pairs[2 * static_cast<std::size_t>(k) + 1] - 1 + (list.second_normal ? 0 : nm);
  }
  const int run_limit =
      static_cast<int>(std::clamp<long>(std::min(kRunPairs, kWeightWords / std::max(point_rows, 1L)), 1, K));

  for (int band = 0; band < K;) {
    vorsk::store::View tile;
    if (const int s = vorsk::store::view(memory, matrix, 1, band + 1, tile); s != 0) return report.callee(s);
    const int band_end = std::min(K, band + tile.columns);
    for (int first = band; first < band_end; first += run_limit) {
      const int run = std::min(run_limit, band_end - first);
      // The terms of the run at each point row: those of positive weight
      // from the front of the row's slots, those of negative weight from the back.
      terms.resize(static_cast<std::size_t>(point_rows) * static_cast<std::size_t>(run));
      counts.resize(2 * static_cast<std::size_t>(point_rows));
      std::size_t row = 0;
      for (const Point& p : points) {
        const float* x = shapes.data() + p.shapes;
        const float* y = x + static_cast<std::size_t>(p.nrows) * static_cast<std::size_t>(nm);
        for (int r = 0; r < p.nout; ++r, ++row) {
          PairTerm* slots = terms.data() + row * static_cast<std::size_t>(run);
          const float* shape = row_shapes.data() + row * across;
          int positive = 0, negative = 0;
          // Written at both ends, kept at the end its sign names (none for
          // 0): no branch on the sign.
          const auto place = [&](int k, float weight) {
            const float w = list.factors[static_cast<std::size_t>(k)] * weight;
            slots[positive] = {k - first, w};
            slots[run - 1 - negative] = {k - first, w};
            const int above = w > 0.0f;
            positive += above;
            negative += (1 - above) & static_cast<int>(w != 0.0f);
          };
          if (!p.von_mises) {
            for (int k = first; k < first + run; ++k)
              place(k, shape[coordinates[2 * static_cast<std::size_t>(k)]] *
                           shape[coordinates[2 * static_cast<std::size_t>(k) + 1]]);
          } else {
            for (int k = first; k < first + run; ++k) {
              const int i = coordinates[2 * static_cast<std::size_t>(k)];
              const int j = coordinates[2 * static_cast<std::size_t>(k) + 1];
              const float* u = (i < nm ? x + static_cast<long>(i) * p.nrows : y + static_cast<long>(i - nm) * p.nrows);
              const float* v = (j < nm ? x + static_cast<long>(j) * p.nrows : y + static_cast<long>(j - nm) * p.nrows);
              float weight = 0.0f;
              int n = 6, unused = 0;
              DUPSDIR(u + 6 * r, kVonMises, v + 6 * r, &n, &weight, &unused);
              place(k, weight);
            }
          }
          std::reverse(slots + run - negative, slots + run);
          counts[2 * row] = positive;
          counts[2 * row + 1] = negative;
        }
      }
      // The run's tiles down the lines, their real parts gathered pair by
      // pair for a few hundred lines at a time, then added to every point.
      for (int line = 0; line < nf;) {
        const int gathered = std::min(kGatherLines, nf - line);
        const int padded = (gathered + kRegisterLines - 1) / kRegisterLines * kRegisterLines;
        real_parts.assign(static_cast<std::size_t>(padded) * static_cast<std::size_t>(run), 0.0f);
        for (int taken = 0; taken < gathered;) {
          if (const int s = vorsk::store::view(memory, matrix, line + taken + 1, first + 1, tile); s != 0)
            return report.callee(s);
          const int lines = std::min(tile.rows, gathered - taken);
          const float* S = static_cast<const float*>(tile.values);
          long stride = 2L * tile.leading;
          if (!in_place) {
            buffer.resize(2 * static_cast<std::size_t>(lines) * static_cast<std::size_t>(run));
            const int first_row = line + taken + 1, first_column = first + 1, complex_type = 5;
            int count = lines, columns = run, s = 0;
            DUHRESM(memory, &list.number, &first_row, &count, &first_column, &columns, &complex_type,
                    buffer.data(), &s);
            if (s != 0) return report.callee(s);
            S = buffer.data();
            stride = 2L * lines;
          }
          // Laid out by 64 lines, then pair, then line: each pair's column
          // read down its lines, 16 at a time where they lie in one chunk.
          const auto at_line = [&](int at, int k) {
            return real_parts.data() + (static_cast<std::size_t>(at / kRegisterLines) * run + k) * kRegisterLines +
                   at % kRegisterLines;
          };
          for (int k = 0; k < run; ++k) {
            const float* column = S + stride * k;
            int f = 0;
            for (; f < lines && (taken + f) % 16 != 0; ++f) *at_line(taken + f, k) = column[2 * f];
            for (; f + 16 <= lines; f += 16) real_parts_of(column + 2 * f, at_line(taken + f, k));
            for (; f < lines; ++f) *at_line(taken + f, k) = column[2 * f];
          }
          taken += lines;
        }
        for (int chunk = 0; chunk * kRegisterLines < gathered; ++chunk) {
          const float* R = real_parts.data() + static_cast<std::size_t>(chunk) * run * kRegisterLines;
          const int at = line + chunk * kRegisterLines, lines = std::min(kRegisterLines, nf - at);
          row = 0;
          for (const Point& p : points) {
            float* plus = sums.data() + p.sums + at;
            float* minus = plus + static_cast<long>(nf) * p.nout;
            for (int r = 0; r < p.nout; ++r, ++row, plus += nf, minus += nf) {
              const PairTerm* slots = terms.data() + row * static_cast<std::size_t>(run);
              const int positive = counts[2 * row], negative = counts[2 * row + 1];
              add_terms(kernel, {slots, static_cast<std::size_t>(positive)}, R, lines, plus);
              add_terms(kernel, {slots + run - negative, static_cast<std::size_t>(negative)}, R, lines, minus);
            }
          }
        }
        line += gathered;
      }
    }
    band = band_end;
  }
  return 0;
}

void RandomPointBlock::use_width(int floats) {
  const int widest = terms_width();
  state_->width = floats >= 16 && widest >= 16 ? 16 : floats >= 8 && widest >= 8 ? 8 : 4;
}

void RandomPointBlock::recover(int* status) {
  const Report report("EVNRSPR", status);
  for (const StoredPairs& list : state_->lists)
    if (state_->walk(list, report) != 0) return;
}

void RandomPointBlock::deliver(std::size_t index, const int* matrix, float* values, int* status) {
  const Report report("EVNRSPR", status);
  State& s = *state_;
  const State::Point& p = s.points[index];
  const int nf = s.nf, number = matrix != nullptr ? *matrix : 0;
  int code = 0;
  if (p.output == 1 && (code = vorsk::store::create_matrix(s.memory, number, 2, vorsk::store::kForm, nf, p.nout)) != 0) {
    report.callee(code);
    return;
  }
  float* plus = s.sums.data() + p.sums;
  const float* minus = plus + static_cast<long>(nf) * p.nout;
  for (int r = 0; r < p.nout; ++r) {
    float* psd = plus + static_cast<long>(r) * nf;
    const float* negative = minus + static_cast<long>(r) * nf;
    for (int f = 0; f < nf; ++f) psd[f] += negative[f];
    if (!p.von_mises && (p.code == 11 || p.code == 21)) {
      const int from = 0, to = p.code == 11 ? 1 : 2;
      DUPORDR(s.frequencies.data(), psd, &nf, &from, &to, &code);
    }
    if ((code = store_random_output(s.memory, p.output, number, r + 1, s.frequencies.data(), nf, psd, p.level,
                                    values)) != 0) {
      report.callee(code);
      return;
    }
  }
}

}  // namespace vorsk::recovery
