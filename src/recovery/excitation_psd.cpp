// Random recovery by the excitation-PSD method: the transfer functions from
// every input to the rows of a point, combined with the input cross-PSDs,
// and what the random routines share (element rule, crossing levels,
// outputs, the shapes of a point).
//
// The transfer functions of an input are formed once per frequency block
// for all rows of the call, as the product of the modal frequency responses
// (one block of matrix 203) with the real weights u P(m, a) phi(row, m);
// each input pair then adds conj(T_a) S_ab T_b into the rows' PSDs.
#include <algorithm>
#include <cmath>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace st = vorsk::status;

// ---- what the random routines share -------------------------------------------------------

bool random_element_accepted(int conversion, int code, int element_class) {
  // Conversion 1, or any of the codes 1, 11, 21 and 31, accepts the element before its class is
  // looked at. Of the other codes, only 2 to 6 restrict the class; every other code accepts.
  if (conversion == 1 || code == 1 || code == 11 || code == 21 || code == 31) return true;
  switch (code) {
    // Code 6 takes classes 0 and 2 only, so class 1 and every negative class are refused.
    case 6: return element_class == 0 || element_class == 2;
    case 2:
    // Codes 2 and 4 refuse every negative class.
    case 4: return element_class >= 0;
    case 3:
    // Codes 3 and 5 also let class -2 through, so -2 passes while -1 is refused.
    case 5: return element_class >= 0 || element_class == -2;
    default: return true;
  }
}

// Only codes 1, 21, 2, 5 and 6 have a level field. Any other code gives 0 without reading
// Xiopfld2. EVNRSPR2 asks for a level only when its output is 22.
float crossing_level(int code) {
  int field = 0;
  switch (code) {
    case 1: field = 141; break;
    case 21: field = 142; break;
    case 2: field = 143; break;
    case 5: field = 144; break;
    case 6: field = 145; break;
    default: return 0.0f;
  }
  return float_field(Xiopfld2, field);
}

// A failing EVNINFO call yields 0, the same as a stored zero. excitation_setup therefore treats
// both as no inputs or no modes.
int header3_field(const int* context, int field) {
  const int mode = 10, sub = 3, one = 1;
  int value = 0, status = 0;
  EVNINFO(context, &mode, &Xcurevnt, &sub, &field, &one, &value, &status);
  return status == 0 ? value : 0;
}

// Uses the size DSTALLO reports as the free words. DSTREL back to the mark undoes the allocation,
// so nothing stays held. A failing probe counts as no free words.
long free_work_words() {
  int mark = 0;
  DSTMARK(&mark);
  const int one = 1;
  int size = 0, offset = 0, status = 0;
  DSTALLO(&one, &size, &offset, &status);
  DSTREL(&mark);
  return status == 0 ? size : 0;
}

// Runs on every exit from the scope that holds the guard, early returns included, so both shape
// matrices built by EVNRSR3 are killed each time.
ShapesGuard::~ShapesGuard() {
  vorsk::store::kill_matrix(memory_, kNormalShapes, false);
  vorsk::store::kill_matrix(memory_, kEnforcedShapes, false);
}

// Output 1 writes the curve as column `column` of `matrix`. Outputs 21 and 22 each reduce the
// curve over the frequencies to one value at values[column - 1], and 22 also passes the crossing
// level. Any other output stores nothing and returns 0.
int store_random_output(int* memory, int output, int matrix, int column, const float* frequencies, int nf,
                        const float* psd, float level, float* values) {
  int status = 0;
  switch (output) {
    case 1: {
      const int mode = 2, first = 1, real = 2;
      int count = nf;
      DUHWRIT(memory, &matrix, &mode, &column, &first, &count, &real, psd, &status);
      break;
    }
    case 21: {
      const int order = 0, curve = 1;
      DUPRMS2(frequencies, psd, &nf, &order, &curve, values + column - 1, &status);
      break;
    }
    case 22: {
      const int per_second = 1;
      DUPLVX2(frequencies, psd, &nf, &level, &per_second, values + column - 1, &status);
      break;
    }
    default: break;
  }
  return status;
}

// Gain 1/(2 pi f)^2; for example, f = 10 Hz gives w = 62.83 and a gain of about 2.533e-4. When
// guarded, a frequency not above kQuasiStaticFrequency (NaN included) takes the fixed
// kQuasiStaticGain instead.
float quasi_static_gain(float f, bool guarded) {
  if (guarded && !(f > kQuasiStaticFrequency)) return kQuasiStaticGain;
  const float w = 6.2831855f * f;
  return 1.0f / (w * w);
}

// The cap applies only to guarded terms, and only from above: comparing psi with cap / g tests psi
// * g > cap without forming the product. A negative psi passes through uncapped.
float quasi_static_term(float psi, float f, bool guarded) {
  const float g = quasi_static_gain(f, guarded);
  if (guarded && psi > kQuasiStaticCap / g) return kQuasiStaticCap;
  return psi * g;
}

// Leaves factor at 1 and returns 0 except in one case: the stored event's spectra are still in
// their own units, with unit codes the converter accepts. An EVNLOAD failure is returned as its
// status, with factor still 1.
int transfer_unit_factor(const int* context, const int* event, int kind, int input, float& factor) {
  factor = 1.0f;
  // An event number of 0 stands for the current event.
  const int number = *event == 0 ? Xcurevnt : *event;
  if (number != vorsk::control::kEefEvent || Xop2flut == nullptr) return 0;
  // The event processor converts a stored event's spectra into the OP2 units
  // and points the input's matrix number at the converted copy; the transfer
  // functions, per OP2 unit of input, then need no factor. Only spectra still
  // in the event's own units (the stored matrix itself) take one: the OP2
  // value of one unit of the event.
  const int spectra = kind == 13 ? IHMFRC_1 : IHMACC_1;
  // Kind 13 checks the force spectra against the stored force matrix; any other kind checks the
  // acceleration spectra.
  if (spectra != (kind == 13 ? kStoredForceSpectra : kStoredAccelerationSpectra)) return 0;
  int codes[5];
  // The five unit codes are header fields 61 to 65 of the event.
  for (int k = 0; k < 5; ++k) codes[k] = header3_field(context, 61 + k);
  if (chk_zorbin_op2_unit(codes, Xop2flut) == 0) return 0;
  int ints[20] = {}, status = 0;
  float reals[10] = {};
  const int table = kind == 13 ? kForces : kEnforced;
  EVNLOAD(context, &table, event, &input, ints, reals, &status);
  if (status != 0) return status;
  // A DOF of 4 to 6 is a rotation. For kind 13 it selects quantity 26 rather than 13; kind 12
  // always converts quantity 12.
  const int dof = ints[1];
  if (dof < 1) return 0;
  const bool rotation = dof >= 4 && dof <= 6;
  int quantity = kind == 13 ? (rotation ? 26 : 13) : 12;
  int rotation_flag = rotation ? 1 : 0, real = 2;
  // The converter gives the event value of one OP2 unit.
  float event_value = 1.0f;
  TQ_modal_disp_unit_convert(&quantity, &real, &rotation_flag, &event_value, codes, Xop2flut);
  // A converted value of 1000 gives a factor of 0.001. Zero, negative, infinite or NaN values
  // leave the factor at 1.
  if (event_value > 0.0f && std::isfinite(event_value)) factor = 1.0f / event_value;
  return 0;
}

// Built for wide vector units too, chosen when the library loads.
__attribute__((target_clones("avx512f", "avx2", "default")))
void modal_transfer_block(const float* H, long ldh, int c, int nm, const float* W, long ldw, int K, float* T,
                          long ldt) {
  // The weights are real, so the real and imaginary floats of each complex response scale alike.
  // One loop over 2c floats therefore serves both parts.
  const long n = 2L * c;
  // Eight modes at a time into every column: the eight response columns
  // stay in the first-level cache while the columns of T pass over them.
  int m = 0;
  // With nm = 19, two passes of eight cover modes 0 to 15, and the tail loop adds modes 16 to 18
  // one at a time.
  for (; m + 8 <= nm; m += 8) {
    // Mode m of H starts ldh * m floats in. The weight of mode m for transfer column k is W[ldw *
    // k + m]. Column k of T starts at ldt * k.
    const float* __restrict h0 = H + ldh * m;
    const float* __restrict h1 = h0 + ldh;
    const float* __restrict h2 = h1 + ldh;
    const float* __restrict h3 = h2 + ldh;
    const float* __restrict h4 = h3 + ldh;
    const float* __restrict h5 = h4 + ldh;
    const float* __restrict h6 = h5 + ldh;
    const float* __restrict h7 = h6 + ldh;
    for (int k = 0; k < K; ++k) {
      const float* w = W + ldw * k + m;
      const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7];
      float* __restrict t = T + ldt * k;
      // The eight products are summed in two groups of four before the add, so the rounding can
      // differ slightly from adding the same modes one at a time in the tail loop.
      for (long i = 0; i < n; ++i)
        t[i] += (w0 * h0[i] + w1 * h1[i] + w2 * h2[i] + w3 * h3[i]) +
                (w4 * h4[i] + w5 * h5[i] + w6 * h6[i] + w7 * h7[i]);
    }
  }
  for (; m < nm; ++m) {
    const float* __restrict h = H + ldh * m;
    for (int k = 0; k < K; ++k) {
      const float weight = W[ldw * k + m];
      float* __restrict t = T + ldt * k;
      for (long i = 0; i < n; ++i) t[i] += weight * h[i];
    }
  }
}

// ---- inputs and shapes ------------------------------------------------------------------------

int excitation_setup(const int* context, int* memory, const Report& report, ExcitationSetup& setup) {
  // Header fields 26, 27 and 28 give the force count, the enforced-motion count and the mode
  // count. With neither forces nor enforced motions there is nothing to excite.
  const int forces = header3_field(context, 26);
  setup.ne = header3_field(context, 27);
  setup.nm = header3_field(context, 28);
  if (forces < 1 && setup.ne < 1) return report.own(st::kInvalid);
  bool exists = false;
  vorsk::store::Attributes a;
  if (const int s = vorsk::store::matrix_info(memory, kFrequencies, exists, a); s != 0) return report.callee(s);
  if (!exists || a.rows < 1) return report.own(st::kInvalid);
  // The frequency count comes from the row count of the frequency list, and each spectra matrix
  // must match it.
  setup.nf = a.rows;
  vorsk::store::Attributes c;
  if (const int s = vorsk::store::matrix_info(memory, IHMFRC_1, exists, c); s != 0) return report.callee(s);
  // Force spectra take priority when present: kind 13, the force count as inputs, and
  // participation matrix 202. Otherwise the acceleration spectra must exist: kind 12, the enforced
  // count as inputs, and matrix 201.
  if (exists && c.columns > 0) {
    if (c.rows != setup.nf) return report.own(st::kInvalid);
    setup.kind = 13;
    setup.ni = forces;
    setup.participation = 202;
    setup.cross = IHMFRC_1;
  } else {
    if (const int s = vorsk::store::matrix_info(memory, IHMACC_1, exists, c); s != 0) return report.callee(s);
    if (!exists || c.columns < 1 || c.rows != setup.nf) return report.own(st::kInvalid);
    setup.kind = 12;
    setup.ni = setup.ne;
    setup.participation = 201;
    setup.cross = IHMACC_1;
  }
  // np is the number of cross-PSD columns; EVNRSPR2 reads one input pair for each.
  setup.np = c.columns;
  // ni can still be 0 here, for example when force spectra exist but field 26 gives 0.
  if (setup.ni < 1) return report.own(st::kInvalid);
  return 0;
}

int excitation_shapes(const int* context, int* memory, const Report& report, const ExcitationSetup& setup,
                      const ShapePoint& p, int& rows) {
  // Set 1 is the normal-mode shapes (nm of them) and set 2 the enforced-motion shapes (ne); a set
  // with a count of 0 is not built.
  int normal_rows = 0, enforced_rows = 0;
  for (int set : {1, 2}) {
    const int count = set == 1 ? setup.nm : setup.ne;
    if (count == 0) continue;
    const int matrix = set == 1 ? kNormalShapes : kEnforcedShapes;
    int& set_rows = set == 1 ? normal_rows : enforced_rows;
    int points = 0, status = 0;
    EVNRSR3(context, memory, p.code, p.event, p.conversion, &set, p.element_id, p.element_points, p.node_id,
            p.element_class, p.selection, p.component, p.option, nullptr, &setup.nm, &setup.ne, &setup.nf,
            p.direction, &matrix, &set_rows, &points, &status);
    // Either not-found status from EVNRSR3 ends the call quietly under one status.
    if (status == st::kNothingSolvedInternal || status == kNotFoundInOp2) return report.quiet(st::kNothingSolvedInternal);
    if (status != 0) return report.callee(status);
    if (set_rows < 1) return report.own(st::kInvalid);
  }
  // T indexes both shape sets by a single row count, so the two sets must agree. When only
  // enforced shapes exist, their row count is used.
  if (setup.nm < 1 && setup.ne < 1) return report.own(st::kNoActiveModes);
  if (setup.nm < 1) {
    rows = enforced_rows;
  } else {
    rows = normal_rows;
    if (setup.ne >= 1 && enforced_rows != normal_rows) return report.own(st::kInvalid);
  }
  return 0;
}

// ---- the transfer functions ------------------------------------------------------------------------

long transfer_words_per_frequency(const ExcitationSetup& setup, int nrows) {
  // Each frequency needs nm complex responses in H and ni * nrows complex transfer values in T.
  // For example, nm = 50, ni = 3 and nrows = 6 give 100 + 36 = 136 words; EVNRSPR2 adds 2 for the
  // cross-PSD value.
  return 2L * setup.nm + 2L * setup.ni * nrows;
}

// The engine keeps pointers to setup, frequencies and psi, and its blocks come from work. All of
// them must outlive every later block call.
int TransferEngine::prepare(const int* context, int* memory, const int* event, const ExcitationSetup& setup,
                            int nrows, const float* phi, const float* psi, const float* P,
                            const float* frequencies, vorsk::store::WorkBlocks& work, bool& own_code) {
  own_code = false;
  setup_ = &setup;
  frequencies_ = frequencies;
  psi_ = setup.kind == 12 ? psi : nullptr;
  nrows_ = nrows;
  // There is one transfer column per input and row, at index a * nrows + row.
  K_ = setup.ni * nrows;
  // The +1 keeps each request above zero words when nm or K_ is 0.
  W_ = work.take(static_cast<long>(setup.nm) * K_ + 1);
  small_ = work.take(2L * K_ + 1);
  if (W_ == nullptr || small_ == nullptr) {
    // own_code tells the caller that the status belongs to this engine and is not a callee's.
    own_code = true;
    return st::kWorkStoreExhausted;
  }
  factors_ = work.take(setup.ni);
  if (factors_ == nullptr) {
    own_code = true;
    return st::kWorkStoreExhausted;
  }
  for (int a = 0; a < setup.ni; ++a) {
    float& u = factors_[a];
    // A factor failure is returned with own_code false, so the caller reports it as a callee
    // status.
    if (const int s = transfer_unit_factor(context, event, setup.kind, a + 1, u); s != 0) return s;
    for (int row = 0; row < nrows; ++row) {
      // Column (a, row) holds nm weights u * P(m, a) * phi(row, m). P stores nm values per input,
      // and phi stores nrows values per mode.
      float* w = W_ + static_cast<long>(setup.nm) * (static_cast<long>(a) * nrows + row);
      for (int m = 0; m < setup.nm; ++m)
        w[m] = u * P[static_cast<long>(a) * setup.nm + m] * phi[static_cast<long>(m) * nrows + row];
    }
  }
  // Frequencies below 1e-12 Hz take the transfer functions of the first
  // frequency at or above it; without one, 1e-6.
  has_small_ = false;
  // valid is the 1-based index of the first frequency at or above the threshold, or 0 if there is
  // none. For frequencies {0, 0, 5, 10}, has_small_ becomes true and valid becomes 3.
  int valid = 0;
  for (int f = 0; f < setup.nf; ++f) {
    if (frequencies[f] < kSmallestFrequency)
      has_small_ = true;
    else if (valid == 0)
      valid = f + 1;
  }
  if (!has_small_) return 0;
  if (valid == 0) {
    for (int k = 0; k < K_; ++k) {
      small_[2 * k] = 1.0e-6f;
      small_[2 * k + 1] = 0.0f;
    }
    return 0;
  }
  // H needs room for only one frequency: nm complex responses.
  float* H = work.take(2L * setup.nm + 1);
  if (H == nullptr) {
    own_code = true;
    return st::kWorkStoreExhausted;
  }
  // Computing a single frequency into small_ gives K_ complex values. block then copies them to
  // every small frequency of every block.
  return compute(memory, valid, 1, H, small_);
}

// Zeroes T, adds the modal part, then for enforced motion subtracts the quasi-static term. Column
// k of T holds c complex values at a stride of 2c floats.
int TransferEngine::compute(int* memory, int s, int c, float* H, float* T) const {
  const ExcitationSetup& setup = *setup_;
  std::fill_n(T, 2L * c * K_, 0.0f);
  if (setup.nm > 0) {
    namespace vs = vorsk::store;
    vs::Matrix responses;
    if (const int code = responses.open(memory, kModalResponses, vs::read_attribute(kModalResponses)); code != 0)
      return code;
    // Complex single responses are used in place. Any other storage is copied into H by DUHRESM,
    // which is asked for type 5.
    if (responses.exists() && responses.attributes().type == vs::kComplexSingle) {
      // Straight from where the store holds the responses, piece by piece:
      // each piece is used before the store is called again.
      for (int offset = 0; offset < c;) {
        int length = 0;
        for (int m = 0; m < setup.nm;) {
          vs::View piece;
          if (const int code = vs::view(memory, responses, s + offset, m + 1, piece); code != 0) return code;
          // The first piece fixes how many lines this pass covers. Later pieces may hold fewer
          // modes (m advances by width), but must cover as many lines, or the call fails with
          // kStoreFailure.
          if (m == 0) length = std::min(c - offset, piece.rows);
          if (piece.rows < length) return st::kStoreFailure;
          const int width = std::min(setup.nm - m, piece.columns);
          modal_transfer_block(static_cast<const float*>(piece.values), 2L * piece.leading, length, width, W_ + m,
                               setup.nm, K_, T + 2L * offset, 2L * c);
          m += width;
        }
        offset += length;
      }
    } else {
      // Lines a few at a time, so that the responses just read are still in
      // the cache when they are used.
      const int number = kModalResponses, first = 1, complex_type = 5;
      // chunk lines keep 2 * nm * chunk within kTransferChunkWords, with at least 1 line and never
      // more than c. H, sized by its callers for c lines, therefore always holds a chunk.
      const int chunk = std::max(1, std::min(c, kTransferChunkWords / (2 * setup.nm)));
      for (int offset = 0; offset < c; offset += chunk) {
        int length = std::min(chunk, c - offset), row = s + offset, status = 0;
        DUHRESM(memory, &number, &row, &length, &first, &setup.nm, &complex_type, H, &status);
        if (status != 0) return status;
        // H is passed with a stride of 2 * length, so each mode's column of the chunk is length
        // complex values.
        modal_transfer_block(H, 2L * length, length, setup.nm, W_, setup.nm, K_, T + 2L * offset, 2L * c);
      }
    }
    if (const int code = responses.release(); code != 0) return code;
  }
  if (psi_ != nullptr) {
    const float* f = frequencies_ + s - 1;
    // The guard is chosen once per block, from its first frequency.
    const bool guarded = !(f[0] >= kQuasiStaticFrequency);
    for (int a = 0; a < setup.ni; ++a)
      for (int row = 0; row < nrows_; ++row) {
        const float psi = factors_[a] * psi_[static_cast<long>(a) * nrows_ + row];
        // A zero shape value would subtract zero, so the row is skipped.
        if (psi == 0.0f) continue;
        float* t = T + 2L * c * (static_cast<long>(a) * nrows_ + row);
        // The quasi-static term is real, so only the real floats of T change.
        for (int i = 0; i < c; ++i) t[2 * i] -= quasi_static_term(psi, f[i], guarded);
      }
  }
  return 0;
}

// After compute, each frequency below kSmallestFrequency in the block takes the K_ values prepared
// by prepare, overwriting what compute produced there.
int TransferEngine::block(int* memory, int s, int c, float* H, float* T) const {
  if (const int status = compute(memory, s, c, H, T); status != 0) return status;
  if (!has_small_) return 0;
  const float* f = frequencies_ + s - 1;
  for (int i = 0; i < c; ++i) {
    if (!(f[i] < kSmallestFrequency)) continue;
    for (int k = 0; k < K_; ++k) {
      T[2L * c * k + 2 * i] = small_[2 * k];
      T[2L * c * k + 2 * i + 1] = small_[2 * k + 1];
    }
  }
  return 0;
}

}  // namespace vorsk::recovery

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

// The double product of two floats is exact, so the only rounding happens in the conversion back
// to float.
float square_single(float x) { return static_cast<float>(static_cast<double>(x) * x); }

}  // namespace

extern "C" {

// Computes one input's transfer functions for R rows starting at row `first`, over `count`
// frequencies from `start`. Unlike the engine, it lays out out frequency by frequency: row r of
// frequency i is at 2 * (i * rows + r).
void EVNRSFT(const int* context, int* memory, const int* event, const int* kind, const int* input,
             const int* nrows, const int* nm, const int* /*ne*/, const float* normal_shapes,
             const float* enforced_shapes, const float* participation, const int* first, const int* R,
             const int* start, const int* count, const float* frequencies, float* out, float* work, int* status) {
  const Report report("EVNRSFT", status, true);
  struct Scratch {
    int* memory;
    // The destructor kills matrix 1001 on every return path, early returns included.
    ~Scratch() { vorsk::store::kill_matrix(memory, 1001, false); }
  } scratch{memory};
  float u = 1.0f;
  if (const int s = transfer_unit_factor(context, event, *kind, *input, u); s != 0) {
    // kNothingSolvedInternal is reported quietly; any other status is reported as the callee's.
    if (s == st::kNothingSolvedInternal) report.quiet(s);
    else report.callee(s);
    return;
  }
  const int c = *count, rows = *R, a = *input - 1, n = *nm;
  // Zeroing is needed because transfer only adds into T.
  std::fill_n(out, 2L * c * rows, 0.0f);
  const auto transfer = [&](int s, int length, float* T, float* H) {
    const int number = kModalResponses, mode = 2, complex_type = 5;
    for (int m = 1; m <= n; ++m) {
      int got = length, code = 0;
      // Reads mode m's responses for `got` frequencies from frequency s into H.
      DUHREAD(memory, &number, &mode, &m, &s, &got, &complex_type, H, &code);
      if (code != 0) return code;
      const float p = u * participation[static_cast<long>(a) * n + m - 1];
      for (int r = 0; r < rows; ++r) {
        // phi holds nrows values per mode, so row first - 1 + r of mode m sits at (m - 1) * nrows
        // + first - 1 + r.
        const float w = p * normal_shapes[static_cast<long>(m - 1) * *nrows + *first - 1 + r];
        for (int i = 0; i < length; ++i) {
          T[2L * (i * rows + r)] += w * H[2 * i];
          T[2L * (i * rows + r) + 1] += w * H[2 * i + 1];
        }
      }
    }
    // Kind 12 (enforced acceleration) subtracts the real quasi-static term, as
    // TransferEngine::compute does.
    if (*kind == 12) {
      const float* f = frequencies + s - 1;
      const bool guarded = !(f[0] >= kQuasiStaticFrequency);
      for (int r = 0; r < rows; ++r) {
        const float psi = u * enforced_shapes[static_cast<long>(a) * *nrows + *first - 1 + r];
        for (int i = 0; i < length; ++i) T[2L * (i * rows + r)] -= quasi_static_term(psi, f[i], guarded);
      }
    }
    return 0;
  };
  if (const int code = transfer(*start, c, out, work); code != 0) {
    report.callee(code);
    return;
  }
  // Frequencies below 1e-12 Hz: the transfer functions of the event's first
  // frequency at or above it, or 1e-6 when it has none.
  const float* f = frequencies + *start - 1;
  int small = -1;
  // small is the first frequency of this block below the threshold, or -1 when there is none.
  for (int i = 0; i < c && small < 0; ++i)
    if (f[i] < kSmallestFrequency) small = i;
  if (small < 0) return;
  bool exists = false;
  vorsk::store::Attributes list;
  // The search runs over the event's whole frequency list, not just this block.
  vorsk::store::matrix_info(memory, kFrequencies, exists, list);
  int valid = 0;
  for (int i = 0; i < list.rows && valid == 0; ++i)
    if (frequencies[i] >= kSmallestFrequency) valid = i + 1;
  float* at_small = out + 2L * small * rows;
  if (valid == 0) {
    for (int r = 0; r < rows; ++r) {
      at_small[2 * r] = 1.0e-6f;
      at_small[2 * r + 1] = 0.0f;
    }
  } else if (valid >= *start && valid < *start + c) {
    std::copy_n(out + 2L * (valid - *start) * rows, 2L * rows, at_small);
  } else {
    // The slot is zeroed first because transfer adds into it.
    std::fill_n(at_small, 2L * rows, 0.0f);
    if (const int code = transfer(valid, 1, at_small, work); code != 0) {
      report.callee(code);
      return;
    }
  }
  for (int i = small + 1; i < c; ++i)
    if (f[i] < kSmallestFrequency) std::copy_n(at_small, 2L * rows, out + 2L * i * rows);
}

// For one point, sums conj(T_a) S_ab T_b over all input pairs into a PSD per output row, then
// stores each curve or reduces it by output 21 or 22.
void EVNRSPR2(const int* context, int* memory, const int* event, const int* code, const int* conversion,
              const int* output, const int* element_id, const int* element_points, const int* node_id,
              const int* element_class, const int* selection, const int* component, const int* option,
              const int* matrix, float* values, float* direction, int* rows, int* status) {
  const Report report("EVNRSPR2", status);
  vorsk::store::WorkBlocks work;
  const ShapesGuard shapes_guard(memory);
  // An element the code does not accept ends the call quietly, before any store work.
  if (!random_element_accepted(*conversion, *code, *element_class)) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  ExcitationSetup setup;
  if (excitation_setup(context, memory, report, setup) != 0) return;
  const int nf = setup.nf;
  float* frequencies = work.take(nf + 1);
  if (frequencies == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  int store_status = 0;
  {
    const int number = kFrequencies, first = 1, real = 2;
    // The frequencies are read as one real column of nf values.
    DUHRESM(memory, &number, &first, &nf, &first, &first, &real, frequencies, &store_status);
    if (store_status != 0) {
      report.callee(store_status);
      return;
    }
  }
  // The crossing level is fetched only for output 22.
  const float level = *output == 22 ? crossing_level(*code) : 0.0f;
  const ShapePoint point{event,    code,         conversion, element_id, element_points, node_id,
                         element_class, selection, component, option,     direction};
  int nrows = 0;
  if (excitation_shapes(context, memory, report, setup, point, nrows) != 0) return;
  *rows = nrows;
  // Codes 2 and 4 with component 11 give rows in groups of six, one group per output point. For
  // example, nrows = 12 gives nout = 2.
  const bool von_mises = (*code == 2 || *code == 4) && *component == 11;
  const int per_point = von_mises ? 6 : 1, tensor_kind = *code == 2 ? 2 : 3;
  const int nout = nrows / per_point;

  // Blocks of the whole call, then the frequency block length from what is left.
  const int np = setup.np;
  // The pair list (input a, input b for each cross-PSD column) lives in a float block
  // reinterpreted as ints.
  int* pairs = reinterpret_cast<int*>(work.take(2L * np + 1));
  float* phi = work.take(static_cast<long>(nrows) * setup.nm + 1);
  float* psi = work.take(static_cast<long>(nrows) * setup.ne + 1);
  float* P = work.take(static_cast<long>(setup.nm) * setup.ni + 1);
  float* psd = work.take(static_cast<long>(nf) * nout + 1);
  if (pairs == nullptr || phi == nullptr || psi == nullptr || P == nullptr || psd == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int first = 1, one = 2, integer = 1, real = 2, complex_type = 5;
  const auto read = [&](int number, int r, int c, int type, void* to) {
    int number_copy = number, s = 0;
    if (r > 0 && c > 0) DUHRESM(memory, &number_copy, &first, &r, &first, &c, &type, to, &s);
    return s;
  };
  // read skips an empty matrix and returns 0, so psi is not read when ne = 0.
  if ((store_status = read(kInputPairs, 2, np, integer, pairs)) != 0 ||
      (store_status = read(kNormalShapes, nrows, setup.nm, real, phi)) != 0 ||
      (store_status = read(kEnforcedShapes, nrows, setup.ne, real, psi)) != 0 ||
      (store_status = read(setup.participation, setup.nm, setup.ni, real, P)) != 0) {
    report.callee(store_status);
    return;
  }
  (void)one;
  // The pair entries are 1-based input numbers; this check keeps t_of inside T.
  for (int k = 0; k < 2 * np; ++k)
    if (pairs[k] < 1 || pairs[k] > setup.ni) {
      report.own(st::kInvalid);
      return;
    }
  TransferEngine engine;
  bool own_code = false;
  if (const int s = engine.prepare(context, memory, event, setup, nrows, phi, psi, P, frequencies, work, own_code);
      s != 0) {
    // An engine status is reported as this routine's own. A callee's kNothingSolvedInternal is
    // reported quietly, and anything else as the callee's.
    if (own_code) report.own(s);
    else if (s == st::kNothingSolvedInternal) report.quiet(s);
    else report.callee(s);
    return;
  }
  const long per_frequency = transfer_words_per_frequency(setup, nrows) + 2;
  // Frequencies per block come from the words still free after prepare, with 64 held back. For
  // example, 1,000,000 free words at 138 per frequency give L = 7245, which is then capped at nf.
  long L = (free_work_words() - 64) / per_frequency;
  if (L < 1) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  L = std::min<long>(L, nf);
  const int K = engine.columns();
  float* H = work.take(2L * setup.nm * L + 1);
  float* T = work.take(2L * K * L + 1);
  float* S = work.take(2L * L + 1);
  if (H == nullptr || T == nullptr || S == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  // Output 1 needs an nf by nout matrix before the loop, one column per output point.
  if (*output == 1) {
    if ((store_status = vorsk::store::create_matrix(memory, *matrix, 2, vorsk::store::kForm, nf, nout)) != 0) {
      report.callee(store_status);
      return;
    }
  }
  // Each output point's nf PSD values lie together, starting at p * nf.
  std::fill_n(psd, static_cast<long>(nf) * nout, 0.0f);

  // Blocks cover the 1-based frequencies s to s + c - 1; the last block may be shorter than L.
  for (int s = 1; s <= nf; s += static_cast<int>(L)) {
    const int c = static_cast<int>(std::min<long>(L, nf - s + 1));
    if ((store_status = engine.block(memory, s, c, H, T)) != 0) {
      report.callee(store_status);
      return;
    }
    for (int k = 0; k < np; ++k) {
      const int a = pairs[2 * k] - 1, b = pairs[2 * k + 1] - 1;
      int column = k + 1;
      // Column k + 1 of the cross-PSD matrix gives S_ab for this block's c frequencies as complex
      // values.
      DUHRESM(memory, &setup.cross, &s, &c, &column, &first, &complex_type, S, &store_status);
      if (store_status != 0) {
        report.callee(store_status);
        return;
      }
      const auto t_of = [&](int input, int row) { return T + 2L * c * (static_cast<long>(input) * nrows + row); };
      for (int p = 0; p < nout; ++p) {
        float* acc = psd + static_cast<long>(p) * nf + (s - 1);
        if (!von_mises) {
          const float* ta = t_of(a, p);
          // For an auto term, |T_a|^2 multiplies only the real part of S.
          if (a == b) {
            for (int i = 0; i < c; ++i)
              acc[i] += (square_single(ta[2 * i]) + square_single(ta[2 * i + 1])) * S[2 * i];
          } else {
            // The factor 2 adds the real part twice, which accounts for the pair and its reverse
            // together.
            const float* tb = t_of(b, p);
            for (int i = 0; i < c; ++i) {
              // X = conj(T_a) S_ab; PSD += 2 Re(T_b X).
              const float xr = ta[2 * i] * S[2 * i] + ta[2 * i + 1] * S[2 * i + 1];
              const float xi = ta[2 * i] * S[2 * i + 1] - ta[2 * i + 1] * S[2 * i];
              acc[i] += 2.0f * (tb[2 * i] * xr - tb[2 * i + 1] * xi);
            }
          }
        } else {
          // The six complex components of the point's group at frequency i, for inputs a and b, go
          // to DUPSVMS, which returns the complex value v combined with S.
          for (int i = 0; i < c; ++i) {
            float va[12], vb[12], v[2];
            for (int q = 0; q < 6; ++q) {
              const float* ta = t_of(a, 6 * p + q) + 2 * i;
              const float* tb = t_of(b, 6 * p + q) + 2 * i;
              va[2 * q] = ta[0];
              va[2 * q + 1] = ta[1];
              vb[2 * q] = tb[0];
              vb[2 * q + 1] = tb[1];
            }
            int vs = 0;
            DUPSVMS(tensor_kind, va, vb, v, &vs);
            // An auto term takes the real part of v and S only.
            if (a == b)
              acc[i] += v[0] * S[2 * i];
            else
              acc[i] += 2.0f * (v[0] * S[2 * i] - v[1] * S[2 * i + 1]);
          }
        }
      }
    }
  }

  for (int p = 0; p < nout; ++p) {
    float* values_of_row = psd + static_cast<long>(p) * nf;
    // For codes 11 and 21, each curve is converted in place from order 0 to order 1 or 2 before
    // output.
    if (!von_mises && (*code == 11 || *code == 21)) {
      const int from = 0, to = *code == 11 ? 1 : 2;
      DUPORDR(frequencies, values_of_row, &nf, &from, &to, &store_status);
    }
    // Output p + 1 receives its curve, or its reduced value at values[p].
    store_status = store_random_output(memory, *output, *matrix, p + 1, frequencies, nf, values_of_row, level, values);
    if (store_status != 0) {
      report.callee(store_status);
      return;
    }
  }
  // With six-row groups, the caller receives the number of output points, for example 12 / 6 = 2.
  if (von_mises) *rows = nrows / 6;
}

}  // extern "C"
