// Cross-spectral density between every result row of a node or element and
// the same row of a reference point, by the excitation-PSD method: the sum
// over input pairs of conj(T_resp,a) S_ab T_ref,b. The reference shapes are
// built with the reference element published as the current element and
// the reference pass flag set; both are put back however the pass ends.
#include <algorithm>
#include <array>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

// Holds the current-element state and the reference pass flag of the
// evaluation step, and puts them back when it goes.
class ReferencePass {
 public:
  // Saves the class, type, node count, node index and 40 node entries of the current element, then
  // sets the reference flag to 1.
  ReferencePass()
      : result_class_(Xelmtyp_FTN),
        nastran_type_(Xelmtyp_NAS),
        node_count_(Xelemndcount),
        node_index_(Xelemndidx) {
    std::copy_n(Xelemndlist, nodes_.size(), nodes_.begin());
    Xreference_now = 1;
  }
  ReferencePass(const ReferencePass&) = delete;
  ReferencePass& operator=(const ReferencePass&) = delete;
  // The flag is set to 0 here, not to the value it had before the pass.
  ~ReferencePass() {
    Xelmtyp_FTN = result_class_;
    Xelmtyp_NAS = nastran_type_;
    Xelemndcount = node_count_;
    Xelemndidx = node_index_;
    std::copy(nodes_.begin(), nodes_.end(), Xelemndlist);
    Xreference_now = 0;
  }

 private:
  int result_class_, nastran_type_, node_count_, node_index_;
  // Always 40 entries, so Xelemndlist must hold at least 40.
  std::array<int, 40> nodes_{};
};

// c = conj(x) y, complex single.
inline void conj_times(const float* x, const float* y, float& re, float& im) {
  // (a - bi)(c + di) = (ac + bd) + (ad - bc)i. Example: x = (1, 2), y = (3, 4) gives 11 - 2i.
  re = x[0] * y[0] + x[1] * y[1];
  im = x[0] * y[1] - x[1] * y[0];
}

}  // namespace

// Builds the transfer functions of the element's rows and of the reference point's rows per
// frequency block. Each input pair's cross-PSD is accumulated into a per-point, per-frequency
// complex column, and each column is written to `matrix` when output is 1.
extern "C" void EVNRSPR2_CSD(const int* context, int* memory, const int* event, const int* code,
                             const int* conversion, const int* output, const int* element_id,
                             const int* element_points, const int* node_id, const int* element_class,
                             const int* selection, const int* component, const int* option, const int* matrix,
                             float* /*values*/, float* direction, int* rows, int* status) {
  const Report report("EVNRSPR2_CSD", status);
  // fields[k - 280] holds option k. The read status is ignored, so a failed read leaves zeros.
  int fields[12] = {};  // options 280 .. 291
  {
    const int mode = 0, sub = 1, first = 280, count = 12;
    int unused = 0;
    EVNINFO(context, &mode, event, &sub, &first, &count, fields, &unused);
  }
  const auto field = [&fields](int k) { return fields[k - 280]; };
  float reference_direction[3] = {0.0f, 0.0f, 0.0f};
  // The direction from Xiopfld2 entries 171 to 173 is used only when option 282 gives no reference
  // component.
  if (field(282) == 0)
    for (int k = 0; k < 3; ++k) reference_direction[k] = vorsk::float_field(Xiopfld2, 171 + k);
  // The flag is cleared so that the response shapes are built as a normal pass.
  Xreference_now = 0;
  vorsk::store::WorkBlocks work;
  const ShapesGuard shapes_guard(memory);
  if (!random_element_accepted(*conversion, *code, *element_class)) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  ExcitationSetup setup;
  if (excitation_setup(context, memory, report, setup) != 0) return;
  const int nf = setup.nf, np = setup.np;
  // Each block takes one extra word so that a zero count still gets a non-empty block.
  float* frequencies = work.take(nf + 1);
  if (frequencies == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int first = 1, integer = 1, real = 2, complex_type = 5;
  int s = 0;
  // A read with no rows or columns is skipped and returns 0, leaving the buffer untouched.
  const auto read = [&](int number, int r, int c, int type, void* to) {
    int code_status = 0;
    if (r > 0 && c > 0) DUHRESM(memory, &number, &first, &r, &first, &c, &type, to, &code_status);
    return code_status;
  };
  if ((s = read(kFrequencies, nf, 1, real, frequencies)) != 0) {
    report.callee(s);
    return;
  }
  const ShapePoint point{event,    code,         conversion, element_id, element_points, node_id,
                         element_class, selection, component, option,     direction};
  int nrows = 0;
  if (excitation_shapes(context, memory, report, setup, point, nrows) != 0) return;
  *rows = nrows;
  // For von Mises, six rows make one output point, so nout is nrows / 6.
  const bool von_mises = *code == 2 && *component == 11;
  const int nout = von_mises ? nrows / 6 : nrows;

  int* pairs = reinterpret_cast<int*>(work.take(2L * np + 1));
  float* phi = work.take(static_cast<long>(nrows) * setup.nm + 1);
  float* psi = work.take(static_cast<long>(nrows) * setup.ne + 1);
  float* P = work.take(static_cast<long>(setup.nm) * setup.ni + 1);
  float* ref_phi = work.take(static_cast<long>(nrows) * setup.nm + 1);
  float* ref_psi = work.take(static_cast<long>(nrows) * setup.ne + 1);
  float* csd = work.take(2L * nf * nout + 1);
  if (pairs == nullptr || phi == nullptr || psi == nullptr || P == nullptr || ref_phi == nullptr ||
      ref_psi == nullptr || csd == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  if ((s = read(kInputPairs, 2, np, integer, pairs)) != 0 || (s = read(kNormalShapes, nrows, setup.nm, real, phi)) != 0 ||
      (s = read(kEnforcedShapes, nrows, setup.ne, real, psi)) != 0) {
    report.callee(s);
    return;
  }
  // Each pair index must lie in 1..ni, because it is later used 0-based into the transfer blocks.
  for (int k = 0; k < 2 * np; ++k)
    if (pairs[k] < 1 || pairs[k] > setup.ni) {
      report.own(st::kInvalid);
      return;
    }
  // Removed after reading so that the reference pass rebuilds them under the same numbers.
  vorsk::store::kill_matrix(memory, kNormalShapes, false);
  vorsk::store::kill_matrix(memory, kEnforcedShapes, false);

  // The reference pass.
  int reference_rows = 0;
  {
    const ReferencePass pass;
    // The reference element is option 281, the node option 280 and the component option 282.
    int reference_element = field(281), reference_node = field(280), reference_component = field(282);
    int reference_class = 0, reference_count = 0, reference_option = -1;
    if (reference_element != 0) {
      int dimension = 0, count = 0, type = 0, order = 0, list[40] = {};
      const int result_points = 1, copy = 1;
      DUELIN1(context, nullptr, &reference_element, &dimension, nullptr, &count, &result_points, list, &copy,
              nullptr, &type, &order, &s);
      if (s != 0) {
        report.callee(s);
        return;
      }
      // Clamped because the node list has 40 slots.
      count = std::clamp(count, 0, 40);
      Xelmtyp_FTN = dimension;
      Xelemndcount = count;
      Xelmtyp_NAS = type;
      std::copy_n(list, 40, Xelemndlist);
      Xelemndidx = 0;
      reference_class = dimension;
      reference_count = count;
      // The first non-zero of options 289, 288 and 287, in that order, overrides the reference
      // component.
      for (int k : {289, 288, 287})
        if (field(k) != 0) {
          reference_component = field(k);
          break;
        }
      // For classes 1 and -2, option 283 values 1 to 4 take the first node and 5 to 8 the second
      // (with node index 1), when that node exists.
      if (dimension == 1 || dimension == -2) {
        if (field(283) >= 1 && field(283) <= 4 && count >= 1) {
          reference_node = list[0];
        } else if (field(283) >= 5 && field(283) <= 8 && count >= 2) {
          reference_node = list[1];
          Xelemndidx = 1;
        }
      }
      // Option 290 of 0 gives -2, -1 gives -3, and anything else gives 0. Without a reference
      // element the option stays -1.
      reference_option = field(290) == 0 ? -2 : field(290) == -1 ? -3 : 0;
    }
    int reference_selection = field(284);
    // A copy, so the reference pass cannot alter the response setup.
    ExcitationSetup reference_setup = setup;
    const ShapePoint reference{event,           code,           conversion,           &reference_element,
                               &reference_count, &reference_node, &reference_class,    &reference_selection,
                               &reference_component, &reference_option, reference_direction};
    if (excitation_shapes(context, memory, report, reference_setup, reference, reference_rows) != 0) return;
  }
  if (von_mises && reference_rows != nrows) {
    report.own(st::kInvalid);
    return;
  }
  // Reference shapes are read with the response's row count.
  if ((s = read(kNormalShapes, nrows, setup.nm, real, ref_phi)) != 0 ||
      (s = read(kEnforcedShapes, nrows, setup.ne, real, ref_psi)) != 0 ||
      (s = read(setup.participation, setup.nm, setup.ni, real, P)) != 0) {
    report.callee(s);
    return;
  }
  TransferEngine response, reference;
  bool own_code = false;
  // own_code tells whether a failing status is this routine's own, so it is reported as such.
  s = response.prepare(context, memory, event, setup, nrows, phi, psi, P, frequencies, work, own_code);
  if (s == 0) s = reference.prepare(context, memory, event, setup, nrows, ref_phi, ref_psi, P, frequencies, work, own_code);
  if (s != 0) {
    if (own_code) report.own(s);
    else if (s == st::kNothingSolvedInternal) report.quiet(s);
    else report.callee(s);
    return;
  }
  // This routine's own blocks per frequency: both sets of transfer
  // functions, one response block and one cross-PSD column.
  const long per_frequency = transfer_words_per_frequency(setup, nrows) + 2L * response.columns() + 2;
  // A 64-word margin is kept. L is the number of frequencies per block. Example: 10064 free words
  // at 1000 per frequency gives L = 10.
  long L = (free_work_words() - 64) / per_frequency;
  if (L < 1) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  L = std::min<long>(L, nf);
  const int K = response.columns();
  float* H = work.take(2L * setup.nm * L + 1);
  float* T = work.take(2L * K * L + 1);
  float* R = work.take(2L * K * L + 1);
  float* S = work.take(2L * L + 1);
  if (H == nullptr || T == nullptr || R == nullptr || S == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  if (*output == 1 &&
      (s = vorsk::store::create_matrix(memory, *matrix, complex_type, vorsk::store::kForm, nf, nout)) != 0) {
    report.callee(s);
    return;
  }
  std::fill_n(csd, 2L * nf * nout, 0.0f);
  for (int start = 1; start <= nf; start += static_cast<int>(L)) {
    // The last block is shorter. Example: nf 25 and L 10 give blocks of 10, 10 and 5.
    const int c = static_cast<int>(std::min<long>(L, nf - start + 1));
    if ((s = response.block(memory, start, c, H, T)) != 0 || (s = reference.block(memory, start, c, H, R)) != 0) {
      report.callee(s);
      return;
    }
    for (int k = 0; k < np; ++k) {
      const int a = pairs[2 * k] - 1, b = pairs[2 * k + 1] - 1;
      int column = k + 1;
      // Column k of the cross matrix holds S_ab of pair k over frequencies start to start + c - 1.
      DUHRESM(memory, &setup.cross, &start, &c, &column, &first, &complex_type, S, &s);
      if (s != 0) {
        report.callee(s);
        return;
      }
      const auto of = [&](float* block, int input, int row) {
        // In the T and R blocks, each input holds nrows rows of c complex values.
        return block + 2L * c * (static_cast<long>(input) * nrows + row);
      };
      for (int p = 0; p < nout; ++p) {
        // Each output point's nf complex values are contiguous, which lets a whole column be
        // written at once.
        float* acc = csd + 2L * (static_cast<long>(p) * nf + start - 1);
        for (int i = 0; i < c; ++i) {
          const float sr = S[2 * i], si = S[2 * i + 1];
          float vr = 0.0f, vi = 0.0f;  // conj(T_a) R_b (or V(T_a, R_b))
          float wr = 0.0f, wi = 0.0f;  // conj(T_b) R_a (or V(T_b, R_a))
          if (!von_mises) {
            conj_times(of(T, a, p) + 2 * i, of(R, b, p) + 2 * i, vr, vi);
            // With a != b, the W term adds the contribution of the swapped pair, which uses
            // conj(S_ab).
            if (a != b) conj_times(of(T, b, p) + 2 * i, of(R, a, p) + 2 * i, wr, wi);
          } else {
            float ta[12], rb[12], tb[12], ra[12], v[2];
            for (int q = 0; q < 6; ++q) {
              std::copy_n(of(T, a, 6 * p + q) + 2 * i, 2, ta + 2 * q);
              std::copy_n(of(R, b, 6 * p + q) + 2 * i, 2, rb + 2 * q);
              std::copy_n(of(T, b, 6 * p + q) + 2 * i, 2, tb + 2 * q);
              std::copy_n(of(R, a, 6 * p + q) + 2 * i, 2, ra + 2 * q);
            }
            int unused = 0;
            // Combines the six components of the two vectors into one complex value.
            DUPSVMS(2, ta, rb, v, &unused);
            vr = v[0];
            vi = v[1];
            if (a != b) {
              DUPSVMS(2, tb, ra, v, &unused);
              wr = v[0];
              wi = v[1];
            }
          }
          if (a == b) {
            // A diagonal pair uses only the real part of S.
            acc[2 * i] += vr * sr;
            acc[2 * i + 1] += vi * sr;
          } else {
            // V S_ab + W conj(S_ab).
            acc[2 * i] += (vr * sr - vi * si) + (wr * sr + wi * si);
            acc[2 * i + 1] += (vr * si + vi * sr) + (wi * sr - wr * si);
          }
        }
      }
    }
  }
  for (int p = 0; p < nout; ++p) {
    float* column_values = csd + 2L * p * nf;
    // Result codes 11 and 21 (not von Mises) are passed through DUPORDC with the frequencies, with
    // a target of 1 or 2.
    if (!von_mises && (*code == 11 || *code == 21)) {
      const int from = 0, to = *code == 11 ? 1 : 2;
      DUPORDC(frequencies, column_values, &nf, &from, &to, &s);
    }
    if (*output == 1) {
      const int mode = 2;
      int count = nf, column = p + 1;
      DUHWRIT(memory, matrix, &mode, &column, &first, &count, &complex_type, column_values, &s);
      if (s != 0) {
        report.callee(s);
        return;
      }
    }
  }
  // Rows are reported per output point.
  if (von_mises) *rows = nrows / 6;
}
