// Per-mode tables as the evaluators ask for them, one item per call: the
// table of one grid (EVNENMT) for every grid of a 10 000-grid, 200-mode
// file, and the element table of one shell node (EVNENM1) for every shell
// node; beside them the product that consumes a table, (6 x 200) x
// (200 x 1000) complex, by one CBLAS cgemm (or a plain loop without CBLAS).
#include <benchmark/benchmark.h>

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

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

constexpr int kSide = 100;  // kSide x kSide grids in the xy plane
constexpr int kGrids = kSide * kSide;
constexpr int kModes = 200;
constexpr int kShellRows = 10;  // quads over the first rows of grids
constexpr int kPoints = 1000;   // output points of the consuming product
constexpr int kTable = 1011;

// Grid ids run from 1 row by row, so (0,0) gives 1, (1,0) gives 101 and (99,99) gives 10000, the
// range BM_NodeTable walks.
int grid_id(int i, int j) { return i * kSide + j + 1; }

quillet::ModalModel synthetic_model() {
  quillet::ModalModel m;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) m.grids.push_back({grid_id(i, j), 0, 0, 1.0 * j, 1.0 * i, 0});
  m.properties = {{1, 1, 1, -1, 0.1f}};
  // Float fields are stored as their bit patterns in the integer record, which is then padded with
  // zeros to 12 words.
  std::vector<int32_t> mat1{1, quillet::as_word(2.1e11f), 0, quillet::as_word(0.3f), quillet::as_word(7850.0f)};
  mat1.resize(12, 0);
  m.materials = {{1, 2, mat1}};
  int id = 0;
  // Element ids count from 1 row by row, 99 quads a row, so the 10 rows give 990 elements, each
  // touching grid rows i and i + 1.
  for (int i = 0; i < kShellRows; ++i)
    for (int j = 0; j + 1 < kSide; ++j)
      m.elements.push_back({++id, 33, 1, {grid_id(i, j), grid_id(i, j + 1), grid_id(i + 1, j + 1), grid_id(i + 1, j)}});
  for (int mode = 1; mode <= kModes; ++mode) {
    // Mode k sits at k + 1 Hz; mode 1 gives 2 Hz, about 12.566 rad/s and an eigenvalue of about
    // 157.9.
    const float hz = 1.0f + mode;
    const float radians = 6.2831855f * hz;
    m.lama.push_back({1.0f * mode, 1.0f * mode, radians * radians, radians, hz, 1.0f, radians * radians});
    quillet::ModalModel::NodalRecord r{mode, radians * radians, {}, {}};
    for (const auto& g : m.grids) {
      r.grids.push_back(g.id);
      r.values.push_back({1.0f * g.id, 1.0f * mode, 0.5f, 0.25f, 0.125f, 2.0f});
    }
    m.nodal[0].push_back(std::move(r));
    quillet::ModalModel::ElementRecord stress{17, mode, radians * radians, 33, 17, {}};
    for (const auto& e : m.elements) {
      // Each element entry is one integer word, 10 × id + 1, followed by 16 float words, 17 in
      // all; element 1 in mode 1 gives 11, then 2.01 to 2.16.
      stress.entries.push_back(10 * e.id + 1);
      for (int w = 1; w < 17; ++w) stress.entries.push_back(quillet::as_word(1.0f * e.id + 0.01f * w + mode));
    }
    m.element_results.push_back(std::move(stress));
  }
  return m;
}

// The file set up once, with a frequency event of kModes active set-2 modes.
struct Setup {
  // Each of the kModes records carries 2 in ints[1] and its 1-based mode index in ints[2]; the
  // header counts are then set to match.
  Setup() : fixture(synthetic_model(), 1 << 22, 1 << 22) {
    event.header3(2) = 3;
    event.header3(3) = 1;
    for (int k = 1; k <= kModes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.0f});
    }
    event.header3(24) = kModes;
    event.header3(28) = kModes;
    event.header3(7) = kModes;
  }
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
};

// The function-local static builds the large model once, on first use, and both table benchmarks
// share it.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_NodeTable(benchmark::State& state) {
  Setup& s = setup();
  if (s.fixture.status() != 0) return state.SkipWithError("set-up failed");
  // Each benchmark calls select with its own arguments before its loop, because the shared Setup
  // keeps whatever the last benchmark chose.
  s.fixture.select(s.event, 11, 5);
  int flag = 0, event = 0, quantity = 15, component = 1, matrix = kTable, columns = 0, rows = 0, status = 0;
  int grid = 0;
  for (auto _ : state) {
    int id = grid + 1;
    EVNENMT(&flag, s.fixture.memory(), &event, &quantity, &component, &id, &matrix, &columns, &rows, &status);
    // One table column per mode is expected, so any other column count counts as a failure.
    if (status != 0 || columns != kModes) return state.SkipWithError("EVNENMT failed");
    // The grid index wraps from 9999 back to 0, so the ids cycle 1 to 10000.
    grid = (grid + 1) % kGrids;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeTable)->Unit(benchmark::kMicrosecond);

void BM_ShellNodeTable(benchmark::State& state) {
  Setup& s = setup();
  if (s.fixture.status() != 0) return state.SkipWithError("set-up failed");
  s.fixture.select(s.event, 11, 5, 11);
  int flag = 0, event = 0, quantity = 15, component = 2, matrix = kTable, columns = 0, rows = 0, status = 0;
  int nodes = 4;
  const int shells = kShellRows * (kSide - 1);
  int item = 0;
  for (auto _ : state) {
    // item cycles over all 3960 (element, corner) pairs; item 5 gives element 2, corner 1, i = 0,
    // j = 1 and node grid_id(0, 2) = 3.
    const int element = item / 4 + 1, corner = item % 4;
    const int i = (element - 1) / (kSide - 1), j = (element - 1) % (kSide - 1);
    const int corners[4] = {grid_id(i, j), grid_id(i, j + 1), grid_id(i + 1, j + 1), grid_id(i + 1, j)};
    int id = element, node = corners[corner];
    // The current element and node are handed to the fixture before each call.
    s.fixture.publish_element(id, node);
    EVNENM1(&flag, s.fixture.memory(), &event, &quantity, &component, &id, &nodes, &node, nullptr, &matrix, &columns,
            &rows, &status);
    if (status != 0 || columns != kModes) return state.SkipWithError("EVNENM1 failed");
    item = (item + 1) % (4 * shells);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShellNodeTable)->Unit(benchmark::kMicrosecond);

// The product that consumes one node's table: (6 x 200) x (200 x 1000) complex.
void BM_ConsumingProduct(benchmark::State& state) {
  using C = std::complex<float>;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // All three matrices are column-major: a is 6 × 200, b is 200 × 1000 and c is 6 × 1000.
  std::vector<C> a(6 * kModes), b(kModes * kPoints), c(6 * kPoints);
  for (C& x : a) x = {u(random), u(random)};
  for (C& x : b) x = {u(random), u(random)};
#ifdef ZORBIN_HAVE_CBLAS
  // BLAS is held to one thread during the timed loop and restored after it, so the product is
  // timed single-threaded.
  const int saved = openblas_get_num_threads();
  openblas_set_num_threads(1);
  const C one(1.0f), zero(0.0f);
  for (auto _ : state) {
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 6, kPoints, kModes, &one, a.data(), 6, b.data(), kModes,
                &zero, c.data(), 6);
    benchmark::DoNotOptimize(c.data());
  }
  openblas_set_num_threads(saved);
#else
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p)
      for (int r = 0; r < 6; ++r) {
        C sum(0.0f);
        // The indices follow the same column-major layout as the cgemm call, so both paths compute
        // the same c.
        for (int k = 0; k < kModes; ++k) sum += a[static_cast<size_t>(k * 6 + r)] * b[static_cast<size_t>(p * kModes + k)];
        c[static_cast<size_t>(p * 6 + r)] = sum;
      }
    benchmark::DoNotOptimize(c.data());
  }
#endif
  // One item is counted per complete product.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsumingProduct)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
