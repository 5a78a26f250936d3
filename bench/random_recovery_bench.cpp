// Random recovery as the random contour evaluator asks for it: one EVNRSPR
// call per grid and component (PSD and RMS outputs) over a 10 000-grid,
// 200-mode file and 1 000 frequency lines, three coherent force inputs (six
// pairs). Beside it the product the excitation-PSD method rests on, the
// transfer functions of the three inputs at one row, (1 000 x 200) x
// (200 x 3) complex, by one CBLAS cgemm (a plain loop without CBLAS).
// Variants: the work store cut so that a block holds a tenth of the lines
// with the store's memory array holding a tenth of matrix 203; the modal
// methods (stored and on-demand cross-PSDs) at 50 modes. The /small run
// (400 grids, 40 modes, 200 lines) is for CI.
#include <benchmark/benchmark.h>

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

constexpr int kSide = 100;
constexpr int kModes = 200;
constexpr int kLines = 1000;
constexpr int kInputs = 3;
constexpr int kOut = 2100;

quillet::ModalModel synthetic_model(int side, int modes) {
  quillet::ModalModel m;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) m.grids.push_back({i * side + j + 1, 0, 0, 1.0 * j, 1.0 * i, 0});
  for (int mode = 1; mode <= modes; ++mode) {
    const float radians = 6.2831855f * (1.0f + mode);
    quillet::ModalModel::NodalRecord r{mode, radians * radians, {}, {}};
    for (const auto& g : m.grids) {
      r.grids.push_back(g.id);
      const float s = std::sin(0.01f * static_cast<float>(g.id * mode));
      r.values.push_back({s, 0.5f * s, std::cos(0.02f * static_cast<float>(g.id + mode)), 0.0f, 0.0f, 0.0f});
    }
    m.nodal[0].push_back(std::move(r));
  }
  return m;
}

void put(int* memory, int number, int type, int rows, int columns, const void* values) {
  int status = 0;
  const int form = 3, first = 1;
  DUHCRE(memory, &number, &type, &form, &rows, &columns, &status);
  DUHWRSM(memory, &number, &first, &rows, &first, &columns, &type, values, &status);
}

// A random event of `modes` active modes and three force inputs, with the
// stage matrices of the method written into the store.
struct Setup {
  explicit Setup(int memory_words, int side = kSide, int modes = kModes, int lines = kLines)
      : fixture(synthetic_model(side, modes), memory_words, 1 << 22), grids(side * side), lines(lines) {}

  void write(int modes, int method) {
    event = vorsk::test::EventInput{};
    event.header3(2) = 4;
    event.header3(3) = 1;
    event.header3(11) = method;
    for (int k = 1; k <= modes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.0f});
    }
    for (int a = 0; a < kInputs; ++a) event.add_record(std::vector<int>(20, 1), {});
    event.header3(24) = modes;
    event.header3(28) = modes;
    event.header3(7) = modes;
    event.header3(26) = kInputs;
    fixture.select(event, 21, 2);
    IHMFRC_1 = 101;
    IHMACC_1 = 102;
    IHMDIS_1 = 110;
    IHMCDI_1 = 303;
    int* m = fixture.memory();
    std::vector<float> f(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) f[static_cast<size_t>(i)] = 1.0f + 0.25f * static_cast<float>(i);
    put(m, 100, 2, lines, 1, f.data());
    const std::vector<int> pairs = {1, 1, 1, 2, 1, 3, 2, 2, 2, 3, 3, 3};
    put(m, 310, 1, 2, 6, pairs.data());
    std::vector<float> S;
    for (int p = 0; p < 6; ++p)
      for (int i = 0; i < lines; ++i) {
        const bool diagonal = pairs[2 * p] == pairs[2 * p + 1];
        S.push_back(diagonal ? 1.0f : 0.3f);
        S.push_back(diagonal ? 0.0f : 0.1f);
      }
    put(m, 101, 5, lines, 6, S.data());
    std::vector<float> P;
    for (int a = 0; a < kInputs; ++a)
      for (int k = 0; k < modes; ++k) P.push_back(std::cos(0.1f * static_cast<float>(k + 7 * a)));
    put(m, 202, 2, modes, kInputs, P.data());
    std::vector<float> H;
    for (int k = 0; k < modes; ++k)
      for (int i = 0; i < lines; ++i) {
        const std::complex<float> h = 1.0f / std::complex<float>(1.0f + k - 0.01f * i, 0.05f);
        H.push_back(h.real());
        H.push_back(h.imag());
      }
    put(m, 203, 5, lines, modes, H.data());
    if (method == 0) {
      const int count = modes * (modes + 1) / 2;
      std::vector<int> mode_pairs;
      for (int i = 1; i <= modes; ++i)
        for (int j = i; j <= modes; ++j) mode_pairs.insert(mode_pairs.end(), {i, j});
      put(m, 311, 1, 2, count, mode_pairs.data());
      std::vector<float> spectra(static_cast<size_t>(2) * lines * count, 0.5f);
      put(m, 103, 5, lines, count, spectra.data());
    }
  }
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
  int grids;
  int lines;
};

// Leaves `target` words of the work store free while it lives.
class ShortWorkStore {
 public:
  explicit ShortWorkStore(long target) {
    DSTMARK(&mark_);
    const long free_words = vorsk::recovery::free_work_words();
    if (free_words > target) {
      const int one = 1;
      int size = static_cast<int>(free_words - target), offset = 0, status = 0;
      DSTALLO(&one, &size, &offset, &status);
    }
  }
  ~ShortWorkStore() { DSTREL(&mark_); }

 private:
  int mark_ = 0;
};

void run_grids(benchmark::State& state, Setup& s) {
  if (s.fixture.status() != 0) return state.SkipWithError("set-up failed");
  int flag = 0, event = 0, code = 1, conversion = 0, element = 0, points = 0, element_class = 0, selection = 0;
  int option = 0, matrix = kOut, rows = 0, status = 0, grid = 0;
  float direction[3] = {0, 0, 0}, rms[8];
  for (auto _ : state) {
    int node = grid + 1;
    for (int output : {1, 21}) {
      for (int component = 1; component <= 3; ++component) {
        EVNRSPR(&flag, s.fixture.memory(), &event, &code, &conversion, &output, &element, &points, &node,
                &element_class, &selection, &component, &option, &matrix, rms, direction, &rows, &status);
        if (status != 0) return state.SkipWithError("EVNRSPR failed");
      }
    }
    grid = (grid + 1) % s.grids;
  }
  state.SetItemsProcessed(6 * state.iterations());  // calls
}

void BM_RandomExcitationPsd(benchmark::State& state) {
  static Setup s(1 << 22);
  s.write(kModes, 2);
  run_grids(state, s);
}
BENCHMARK(BM_RandomExcitationPsd)->Unit(benchmark::kMicrosecond);

void BM_RandomExcitationPsdSmall(benchmark::State& state) {
  static Setup s(1 << 20, 20, 40, 200);
  s.write(40, 2);
  run_grids(state, s);
}
BENCHMARK(BM_RandomExcitationPsdSmall)->Name("RandomExcitationPsd/small")->Unit(benchmark::kMicrosecond);

void BM_RandomExcitationPsdShortStores(benchmark::State& state) {
  // The memory array holds about a tenth of matrix 203 (2 x 1000 x 200 words).
  static Setup s(2 * kLines * kModes / 10 + 60000);
  s.write(kModes, 2);
  // A block of a tenth of the lines: (2 x 200 + 2 x 3 + 2) words a line.
  const ShortWorkStore short_store(4000 + (kLines / 10) * (2 * kModes + 2 * kInputs + 2) + 64 + 20000);
  run_grids(state, s);
}
BENCHMARK(BM_RandomExcitationPsdShortStores)->Unit(benchmark::kMicrosecond);

void BM_RandomModalMethods(benchmark::State& state) {
  static Setup s(1 << 23);
  s.write(50, static_cast<int>(state.range(0)));
  run_grids(state, s);
}
BENCHMARK(BM_RandomModalMethods)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The transfer functions of three inputs at one row: (1000 x m) x (m x 3) complex.
void BM_TransferProductReference(benchmark::State& state) {
  using C = std::complex<float>;
  const int modes = static_cast<int>(state.range(0));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<C> a(static_cast<size_t>(kLines) * modes), b(static_cast<size_t>(modes) * kInputs),
      c(static_cast<size_t>(kLines) * kInputs);
  for (C& x : a) x = {u(random), u(random)};
  for (C& x : b) x = {u(random), u(random)};
#ifdef ZORBIN_HAVE_CBLAS
  const int saved = openblas_get_num_threads();
  openblas_set_num_threads(1);
  const C one(1.0f), zero(0.0f);
  for (auto _ : state) {
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, kLines, kInputs, modes, &one, a.data(), kLines, b.data(),
                modes, &zero, c.data(), kLines);
    benchmark::DoNotOptimize(c.data());
  }
  openblas_set_num_threads(saved);
#else
  for (auto _ : state) {
    for (int j = 0; j < kInputs; ++j)
      for (int i = 0; i < kLines; ++i) {
        C sum(0.0f);
        for (int k = 0; k < modes; ++k)
          sum += a[static_cast<size_t>(k) * kLines + i] * b[static_cast<size_t>(j) * modes + k];
        c[static_cast<size_t>(j) * kLines + i] = sum;
      }
    benchmark::DoNotOptimize(c.data());
  }
#endif
  state.SetItemsProcessed(state.iterations());  // products
}
BENCHMARK(BM_TransferProductReference)->Arg(kModes)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
