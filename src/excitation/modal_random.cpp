// Modal random response: the frequency response per unit modal force of every
// active mode (methods 1 and 2), or the modal cross-spectra of every mode pair
// and, for enforced inputs, between modes and inputs (method 0).
#include <algorithm>
#include <complex>
#include <span>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation::modal;

namespace {

using Complex = std::complex<float>;

constexpr int kComplex = vorsk::kernels::kComplexSingle;
constexpr int kReal = vorsk::kernels::kRealSingle;
constexpr int kInteger = vorsk::kernels::kInteger;
constexpr int kAbscissa = 100;
constexpr int kForces = 101;
constexpr int kDisplacements = 110;
constexpr int kAccelerations = 102;
constexpr int kModalSpectra = 103;
constexpr float kLowestOmega = 1e-6f;

struct Header {
  int variant = 0, nm = 0, nf = 0, ne = 0, na = 0, nc = 0, spacing = 0, intervals = 0;
  float f0 = 0.0f, f1 = 0.0f;
};

int read_header(const int* flag, int event, Header& h) {
  int f[54] = {};
  if (const int code = header_fields(flag, event, 1, 54, f); code != 0) return code;
  h.variant = f[2];
  h.nm = f[23];
  h.nf = std::max(f[25], 0);
  h.ne = std::max(f[26], 0);
  h.na = f[27];
  h.nc = std::max(f[29], 0);
  h.spacing = f[51];
  h.intervals = f[53];
  float range[2] = {};
  if (const int code = header_floats(flag, event, 1, 2, range); code != 0) return code;
  h.f0 = range[0];
  h.f1 = range[1];
  return st::kOk;
}

// Random-response terms of the first na active records.
int active_terms(const int* flag, int event, const Header& h, ModeTerms* terms, int& taken, Outcome& out) {
  const bool minimum = minimum_damping();
  taken = 0;
  for (int k = 1; k <= h.nm && taken < h.na; ++k) {
    ModeRecord r;
    if (out.callee(load_mode(flag, event, k, r)) != 0) return out.code();
    if (!r.active()) continue;
    if (out.own(random_terms(r, minimum, terms[taken])) != 0) return out.code();
    ++taken;
  }
  return st::kOk;
}

void unit_responses(int* memory, const int* flag, int event, Outcome& out) {
  vorsk::store::WorkBlocks blocks;
  Header h;
  if (out.callee(read_header(flag, event, h)) != 0 || h.na < 1) return;
  MatrixInfo forces, motions;
  if (!query_inputs(memory, forces, motions, out)) return;
  const int nfreq = forces.exists != 0 ? forces.rows : motions.rows;
  float* f = blocks.take(nfreq);
  auto* terms = take_array<ModeTerms>(blocks, h.na);
  if (f == nullptr || terms == nullptr) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  const long b = std::min((free_words() - kFreeWords) / 12, static_cast<long>(nfreq));
  if (b < 1) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  float* input = blocks.take(2 * b);
  float* response = blocks.take(2 * b);
  float* work = blocks.take(2 * b);
  if (input == nullptr || response == nullptr || work == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  if (h.nf > forces.columns || h.ne > motions.columns) return static_cast<void>(out.own(st::kInvalid));
  if (h.spacing == 1 && h.intervals + 1 != nfreq) return static_cast<void>(out.own(st::kInvalid));
  if (out.callee(read_sub(memory, kAbscissa, 1, nfreq, 1, 1, kReal, f)) != 0) return;
  int taken = 0;
  if (active_terms(flag, event, h, terms, taken, out) != 0) return;
  if (h.variant != 1) return;
  for (long v = 0; v < b; ++v) {
    input[2 * v] = 1.0f;
    input[2 * v + 1] = 0.0f;
  }
  for (int i = 0; i < taken; ++i) {
    for (long first = 0; first < nfreq; first += b) {
      const int n = static_cast<int>(std::min(b, nfreq - first));
      const int one = 1, last = n - 1, option = 1;
      int status = 0;
      DUMFRVD(&one, &terms[i].m, &terms[i].c, &terms[i].k, &last, f + first, input, &option, response, work, &status);
      if (status != 0) return static_cast<void>(out.own(st::kInvalid));
      const int row = static_cast<int>(first) + 1, column = i + 1;
      if (out.callee(write_sub(memory, kUnitResponse, row, n, column, 1, kComplex, response)) != 0) return;
    }
  }
}

// The modal cross-spectra of method 0.
class CrossSpectra {
 public:
  CrossSpectra(int* memory, const int* flag, int event) : memory_(memory), flag_(flag), event_(event) {}
  void run(Outcome& out);

 private:
  int pair_lists(Outcome& out);
  float circular_frequency(long line) const;
  void circular_frequencies(long first, int n, float* omega) const;
  int block(long first, int n, Outcome& out);

  int* memory_;
  const int* flag_;
  int event_;
  vorsk::store::WorkBlocks blocks_;
  Header h_;
  bool enforced_ = false;
  // Enforced input: the mode pairs take the acceleration spectra, which hold
  // the 0 Hz line that the displacement spectra (S_a / w^4) cannot.
  bool accelerations_ = false;
  int excitation_ = 0, inputs_ = 0, records_ = 0, nfreq_ = 0, pairs_count_ = 0, taken_ = 0;
  const int* a_ = nullptr;  // inputs of each excitation column
  const int* b_ = nullptr;
  const float* p_ = nullptr;  // participation, na x records
  const ModeTerms* terms_ = nullptr;
  const float* f_ = nullptr;  // frequencies of the list (matrix 100)
  float* omega_ = nullptr;
  Complex* s_ = nullptr;   // excitation block, inputs_ columns
  Complex* sa_ = nullptr;  // acceleration spectra of the block (enforced input)
  // Responses of the block, one column per mode: real and imaginary parts.
  float* hr_ = nullptr;
  float* hi_ = nullptr;
  // The mode pairs' input spectra of the block apart: real and imaginary parts.
  float* sr_ = nullptr;
  float* si_ = nullptr;
  Complex* acc_ = nullptr;
  float* ar_ = nullptr;    // the pair's sum apart: real and imaginary parts
  float* ai_ = nullptr;
  float* g_ = nullptr;     // the pair's w^2 conj(H_i) H_j: real parts, then imaginary
  float* w_ = nullptr;     // per line: 1 (force) or -omega^2 (enforced)
  float* w2_ = nullptr;    // per line: the pair spectra's weight
  float* factors_ = nullptr;  // a pair's sum and difference of each input's factors
};

// acc = sum over the inputs c of g (alpha_c S_c + beta_c conj(S_c)), with
// g = w2 conj(H_i) H_j, each part in plain real arithmetic line by line.
// Sums and differences: sum_c = alpha_c + beta_c, difference_c = alpha_c - beta_c.
void pair_spectrum(int n, int inputs, const float* __restrict hir, const float* __restrict hii,
                   const float* __restrict hjr, const float* __restrict hji, const float* __restrict w2,
                   const float* sums, const float* differences, const float* __restrict sr,
                   const float* __restrict si, float* __restrict gr, float* __restrict gi, float* __restrict ar,
                   float* __restrict ai) {
  for (int v = 0; v < n; ++v) {
    gr[v] = w2[v] * (hir[v] * hjr[v] + hii[v] * hji[v]);
    gi[v] = w2[v] * (hir[v] * hji[v] - hii[v] * hjr[v]);
    ar[v] = 0.0f;
    ai[v] = 0.0f;
  }
  for (int c = 0; c < inputs; ++c) {
    const float sum = sums[c], difference = differences[c];
    const float* __restrict r = sr + static_cast<long>(c) * n;
    const float* __restrict i = si + static_cast<long>(c) * n;
    for (int v = 0; v < n; ++v) {
      const float tr = sum * r[v], ti = difference * i[v];
      ar[v] += gr[v] * tr - gi[v] * ti;
      ai[v] += gr[v] * ti + gi[v] * tr;
    }
  }
}

void CrossSpectra::run(Outcome& out) {
  if (out.callee(read_header(flag_, event_, h_)) != 0 || h_.na < 1) return;
  if (h_.nf >= 1) {
    excitation_ = kForces;
    records_ = h_.nf;
  } else if (h_.ne > 0) {
    excitation_ = kDisplacements;
    records_ = h_.ne;
    enforced_ = true;
  } else {
    return static_cast<void>(out.own(st::kInvalid));
  }
  MatrixInfo x, spectra;
  if (out.callee(query_matrix(memory_, excitation_, x)) != 0) return;
  if (x.exists == 0) return static_cast<void>(out.own(st::kInvalid));
  inputs_ = h_.nc + records_;
  nfreq_ = x.rows;
  if (out.callee(query_matrix(memory_, kModalSpectra, spectra)) != 0) return;
  if (enforced_) {
    MatrixInfo acceleration;
    if (out.callee(query_matrix(memory_, kAccelerations, acceleration)) != 0) return;
    accelerations_ = acceleration.exists != 0 && acceleration.columns == inputs_ && acceleration.rows == nfreq_;
  }
  pairs_count_ = h_.na * (h_.na + 1) / 2;
  int* a = take_array<int>(blocks_, inputs_ + 1);
  int* b = take_array<int>(blocks_, inputs_ + 1);
  float* p = blocks_.take(static_cast<long>(h_.na) * records_);
  auto* terms = take_array<ModeTerms>(blocks_, h_.na);
  float* f = blocks_.take(nfreq_);
  if (a == nullptr || b == nullptr || p == nullptr || terms == nullptr || f == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  // Rows per block: the excitation columns (and the pairs' input spectra
  // apart), the responses of every mode, the accumulator (and its parts),
  // the pair's product, and the line's circular frequency and two weights.
  const long per_row = 2L * (inputs_ * (accelerations_ ? 3 : 2) + h_.na + 3) + 3;
  const long rows = std::min((free_words() - kFreeWords) / per_row, static_cast<long>(nfreq_));
  if (rows < 1) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  s_ = take_array<Complex>(blocks_, rows * inputs_);
  if (accelerations_) {
    sa_ = take_array<Complex>(blocks_, rows * inputs_);
    if (sa_ == nullptr) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  }
  hr_ = blocks_.take(rows * h_.na);
  hi_ = blocks_.take(rows * h_.na);
  sr_ = blocks_.take(rows * inputs_);
  si_ = blocks_.take(rows * inputs_);
  acc_ = take_array<Complex>(blocks_, rows);
  ar_ = blocks_.take(rows);
  ai_ = blocks_.take(rows);
  g_ = blocks_.take(2 * rows);
  omega_ = blocks_.take(rows);
  w_ = blocks_.take(rows);
  w2_ = blocks_.take(rows);
  factors_ = blocks_.take(2L * inputs_);
  if (factors_ == nullptr || s_ == nullptr || hr_ == nullptr || hi_ == nullptr || sr_ == nullptr || si_ == nullptr ||
      acc_ == nullptr || ar_ == nullptr || ai_ == nullptr || g_ == nullptr || omega_ == nullptr || w_ == nullptr ||
      w2_ == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  if (x.columns != inputs_) return static_cast<void>(out.own(st::kInvalid));
  if (h_.spacing == 1 && h_.intervals + 1 != nfreq_) return static_cast<void>(out.own(st::kInvalid));
  if (spectra.columns != pairs_count_) return static_cast<void>(out.own(st::kInvalid));

  if (out.callee(read_sub(memory_, kPairs, 1, 1, 1, inputs_, kInteger, a)) != 0) return;
  if (out.callee(read_sub(memory_, kPairs, 2, 1, 1, inputs_, kInteger, b)) != 0) return;
  for (int c = 0; c < inputs_; ++c)
    if (a[c] < 1 || a[c] > records_ || b[c] < 1 || b[c] > records_) return static_cast<void>(out.own(st::kInvalid));
  a_ = a;
  b_ = b;
  if (pair_lists(out) != 0) return;
  const int participation = enforced_ ? kMotionParticipation : kForceParticipation;
  if (out.callee(read_sub(memory_, participation, 1, h_.na, 1, records_, kReal, p)) != 0) return;
  p_ = p;
  if (active_terms(flag_, event_, h_, terms, taken_, out) != 0) return;
  terms_ = terms;
  if (h_.spacing == 0 && out.callee(read_sub(memory_, kAbscissa, 1, nfreq_, 1, 1, kReal, f)) != 0) return;
  f_ = f;
  for (long first = 0; first < nfreq_; first += rows)
    if (block(first, static_cast<int>(std::min(rows, nfreq_ - first)), out) != 0) return;
}

// Matrix 311 and, for enforced inputs, matrix 312.
int CrossSpectra::pair_lists(Outcome& out) {
  int* list = take_array<int>(blocks_, 2L * std::max(pairs_count_, h_.na * records_));
  if (list == nullptr) return out.own(st::kWorkStoreExhausted);
  for (int i = 1; i <= h_.na; ++i) {
    for (int j = i; j <= h_.na; ++j) {
      int k = 0;
      evn_pair_index(&h_.na, &i, &j, &k);
      list[2 * (k - 1)] = i;
      list[2 * (k - 1) + 1] = j;
    }
  }
  if (out.callee(write_sub(memory_, kModePairs, 1, 2, 1, pairs_count_, kInteger, list)) != 0) return out.code();
  if (!enforced_) return st::kOk;
  MatrixInfo m;
  if (out.callee(query_matrix(memory_, kModeInputPairs, m)) != 0) return out.code();
  const int columns = std::min(m.columns, h_.na * records_);
  for (int i = 1; i <= h_.na; ++i) {
    for (int b = 1; b <= records_; ++b) {
      const int k = (i - 1) * records_ + b;
      list[2 * (k - 1)] = i;
      list[2 * (k - 1) + 1] = b;
    }
  }
  return out.callee(write_sub(memory_, kModeInputPairs, 1, 2, 1, columns, kInteger, list));
}

// The circular frequency of a line of the list, before it is held at
// kLowestOmega.
float CrossSpectra::circular_frequency(long line) const {
  if (h_.spacing == 0) return vorsk::kernels::kTwoPi * f_[line];
  const float step =
      h_.intervals != 0 ? (h_.f1 - h_.f0) * vorsk::kernels::kTwoPi / static_cast<float>(h_.intervals) : 0.0f;
  return vorsk::kernels::kTwoPi * h_.f0 + static_cast<float>(line) * step;
}

void CrossSpectra::circular_frequencies(long first, int n, float* omega) const {
  for (int v = 0; v < n; ++v) omega[v] = circular_frequency(first + v);
  for (int v = 0; v < n; ++v) omega[v] = omega[v] <= 0.0f ? kLowestOmega : omega[v];
}

int CrossSpectra::block(long first, int n, Outcome& out) {
  const int row = static_cast<int>(first) + 1;
  if (out.callee(read_sub(memory_, excitation_, row, n, 1, inputs_, kComplex, s_)) != 0) return out.code();
  if (accelerations_ && out.callee(read_sub(memory_, kAccelerations, row, n, 1, inputs_, kComplex, sa_)) != 0)
    return out.code();
  // Weight of the mode pairs' spectra: w^2 on the displacement spectra, 1 on
  // the acceleration spectra, which already hold it.
  const Complex* pair_input = accelerations_ ? sa_ : s_;
  circular_frequencies(first, n, omega_);
  for (int v = 0; v < n; ++v) w_[v] = enforced_ ? -(omega_[v] * omega_[v]) : 1.0f;
  // Each mode's response per unit modal force. A zero-frequency mode (no
  // stiffness: a free mass) has no finite displacement at a 0 Hz line: it
  // is left out there (0) rather than taken at the held kLowestOmega.
  for (int i = 0; i < h_.na; ++i) {
    float* hr = hr_ + static_cast<long>(i) * n;
    float* hi = hi_ + static_cast<long>(i) * n;
    const bool free_mass = i < taken_ && terms_[i].k == 0.0f;
    for (int v = 0; v < n; ++v) {
      if (i >= taken_ || (free_mass && circular_frequency(first + v) <= 0.0f)) {
        hr[v] = hi[v] = 0.0f;
        continue;
      }
      const int option = 0;
      const float unit = 1.0f;
      float value[2] = {};
      int status = 0;
      DUMFRF1(&option, &unit, &terms_[i].m, &terms_[i].k, &terms_[i].c, &omega_[v], value, &status);
      if (status != 0) return out.own(st::kInvalid);
      hr[v] = value[0];
      hi[v] = value[1];
    }
  }
  auto x = [&](int i, int input) { return p_[static_cast<long>(input - 1) * h_.na + i]; };
  auto usable = [&](int i) { return i < taken_ && terms_[i].m > 0.0f; };
  for (int v = 0; v < n; ++v) w2_[v] = accelerations_ ? 1.0f : w_[v] * w_[v];
  for (long k = 0; k < static_cast<long>(inputs_) * n; ++k) {
    sr_[k] = pair_input[k].real();
    si_[k] = pair_input[k].imag();
  }
  float* sums = factors_;
  float* differences = factors_ + inputs_;
  // Mode pairs: conj(H_i x_ia) S_c H_j x_jb, and the mirror term of a cross input.
  for (int i = 0; i < h_.na; ++i) {
    for (int j = i; j < h_.na; ++j) {
      float* acc = reinterpret_cast<float*>(acc_);
      if (usable(i) && usable(j)) {
        // g = w^2 conj(H_i) H_j once for the pair; then per input column
        // g (alpha S + beta conj(S)).
        for (int c = 0; c < inputs_; ++c) {
          const int a = a_[c], b = b_[c];
          const float alpha = x(i, a) * x(j, b);
          const float beta = a != b ? x(i, b) * x(j, a) : 0.0f;
          sums[c] = alpha + beta;
          differences[c] = alpha - beta;
        }
        const long at_i = static_cast<long>(i) * n, at_j = static_cast<long>(j) * n;
        vorsk::kernels::run_vectorised([&] {
          pair_spectrum(n, inputs_, hr_ + at_i, hi_ + at_i, hr_ + at_j, hi_ + at_j, w2_, sums, differences, sr_,
                        si_, g_, g_ + n, ar_, ai_);
        });
        for (int v = 0; v < n; ++v) {
          acc[2 * v] = ar_[v];
          acc[2 * v + 1] = ai_[v];
        }
      } else {
        std::fill_n(acc, 2 * n, 0.0f);
      }
      int p = 0, ii = i + 1, jj = j + 1;
      evn_pair_index(&h_.na, &ii, &jj, &p);
      if (out.callee(write_sub(memory_, kModalSpectra, row, n, p, 1, kComplex, acc_)) != 0) return out.code();
    }
  }
  if (!enforced_) return st::kOk;
  // Modes and enforced inputs: conj(H_i x_ia) S_c over the pairs (a, b), and
  // conj(H_i x_ia) conj(S_c) over the pairs (b, a), a != b.
  MatrixInfo m;
  if (out.callee(query_matrix(memory_, kModeInputSpectra, m)) != 0) return out.code();
  for (int i = 0; i < h_.na; ++i) {
    const float* hr = hr_ + static_cast<long>(i) * n;
    const float* hi = hi_ + static_cast<long>(i) * n;
    for (int input = 1; input <= records_; ++input) {
      const int column = i * records_ + input;
      if (column > m.columns) continue;
      std::fill_n(acc_, n, Complex(0.0f));
      if (usable(i)) {
        for (int c = 0; c < inputs_; ++c) {
          const int a = a_[c], b = b_[c];
          const Complex* s = s_ + static_cast<long>(c) * n;
          if (b == input) {
            const float xa = x(i, a);
            for (int v = 0; v < n; ++v) acc_[v] += std::conj(Complex(hr[v], hi[v]) * (xa * w_[v])) * s[v];
          } else if (a == input) {
            const float xb = x(i, b);
            for (int v = 0; v < n; ++v)
              acc_[v] += std::conj(Complex(hr[v], hi[v]) * (xb * w_[v])) * std::conj(s[v]);
          }
        }
      }
      if (out.callee(write_sub(memory_, kModeInputSpectra, row, n, column, 1, kComplex, acc_)) != 0)
        return out.code();
    }
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void EVNMODU(const int* context, int* memory, const int* event, int* inout, int* status) {
  Outcome out;
  if (*inout != 1) unit_responses(memory, context, *event, out);
  out.finish("EVNMODU", status);
}

void EVNMODR(const int* context, int* memory, const int* event, int* inout, int* status) {
  Outcome out;
  if (*inout != 1) {
    drop_matrix(memory, 105);
    drop_matrix(memory, 104);
    CrossSpectra(memory, context, *event).run(out);
  }
  out.finish("EVNMODR", status);
}

}  // extern "C"
