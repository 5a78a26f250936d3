// Modal time response of 200 elastic modes over 100 000 steps under one force
// column, beside its reference in the same program: the bare stepper pass
// that yields displacement, velocity and acceleration of every mode (the
// single-mode stepper with all outputs, over the same modes, steps and load),
// timed by turns in each iteration. Both integration schemes; the store's
// cache holds the results. The first run, which takes the store's memory for
// the results, is reported apart with the cost of fresh memory beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"

namespace {

constexpr int kModes = 200;
constexpr int kSteps = 100000;
constexpr float kStep = 1e-4f;

float frequency(int i) { return 2.0f + 1.5f * static_cast<float>(i); }
float load_at(int r) { return std::sin(0.002f * static_cast<float>(r)) + 0.3f; }

struct TimeEvent {
  std::filesystem::path dir;
  std::string permanent, scratch;
  std::vector<int> event = std::vector<int>(428, 0);
  std::vector<int> mode_ints = std::vector<int>(20 * kModes, 0);
  std::vector<double> mode_reals = std::vector<double>(10 * kModes, 0.0);
  std::vector<int> force_ints = std::vector<int>(20, 0);
  std::vector<double> force_reals = std::vector<double>(10, 0.0);
  std::vector<float> work = std::vector<float>(1 << 21, 0.0f);
  std::vector<int> memory = std::vector<int>(1 << 26, 0);
  int status = 0;

  explicit TimeEvent(int scheme) {
    dir = std::filesystem::temp_directory_path() / ("vorsk-bench-modal-time-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    permanent = (dir / "event.sef").string();
    scratch = (dir / "event.spf").string();
    for (int i = 0; i < kModes; ++i) {
      mode_ints[20 * i] = 1;
      mode_ints[20 * i + 1] = 2;
      mode_ints[20 * i + 2] = i + 1;
      mode_reals[10 * i] = frequency(i);
      mode_reals[10 * i + 4] = 0.02;
      mode_reals[10 * i + 7] = 1.0;
    }
    force_reals[0] = 1.0;
    auto field = [&](int k) -> int& { return event[static_cast<size_t>(245 + k)]; };
    field(2) = 2;
    field(24) = kModes;
    field(26) = 1;
    field(28) = kModes;
    field(54) = kSteps;
    Xnvevdef = event.data();
    std::memcpy(Xihdfld3, event.data() + 246, sizeof Xihdfld3);
    const float end = kStep * kSteps;
    vorsk::set_float_field(Xihdfld4, 1, 0.0f);
    vorsk::set_float_field(Xihdfld4, 2, end);
    vorsk::set_float_field(Xihdfld4, 6, 0.0f);
    vorsk::set_float_field(Xihdfld4, 7, end);
    Xiopfld1[263] = scheme == 2 ? 1 : 0;
    Xia_nomod = mode_ints.data();
    Xra_nomod = mode_reals.data();
    Xia_dyfrc = force_ints.data();
    Xra_dyfrc = force_reals.data();
    Xprmhm_name = permanent.data();
    Xscrhm_name = scratch.data();
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    DSTINIT(&Xdstore_size);
    const int words = static_cast<int>(memory.size());
    DUHINIT(memory.data(), &words, &status);
    int mode = 0, method = 0, keep = 0, kind = 0;
    if (status == 0) DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
    const int rows = kSteps + 1, form = vorsk::store::kForm, real = 2, one = 1, modes = kModes;
    auto create = [&](int number, int columns) {
      if (status == 0) DUHCRE(memory.data(), &number, &real, &form, &rows, &columns, &status);
    };
    create(101, one);
    for (int number : {103, 104, 105}) create(number, modes);
    std::vector<float> load(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) load[static_cast<size_t>(r)] = load_at(r);
    int whole = 3, index = 0, start = 0, count = 0;
    if (status == 0) DUHWRIT(memory.data(), &vorsk::excitation::kForceMatrix, &whole, &index, &start, &count, &real,
                             load.data(), &status);
    const int p_rows = kModes, number = 202;
    if (status == 0) DUHCRE(memory.data(), &number, &real, &form, &p_rows, &one, &status);
    std::vector<float> p(kModes, 1.0f);
    if (status == 0) DUHWRIT(memory.data(), &number, &whole, &index, &start, &count, &real, p.data(), &status);
  }
  ~TimeEvent() {
    int close = 0, closed = 0;
    DUHCLOS(memory.data(), &close, &closed);
    Xnvevdef = nullptr;
    Xia_nomod = Xia_dyfrc = nullptr;
    Xra_nomod = Xra_dyfrc = nullptr;
    Xprmhm_name = Xscrhm_name = nullptr;
    Xiopfld1[263] = 0;
    Xdstore = nullptr;
    Xdstore_size = 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// The reference: one stepper pass per mode with all three outputs.
struct Reference {
  std::vector<float> load = std::vector<float>(kSteps + 1), x = load, v = load, a = load;
  Reference() {
    for (size_t r = 0; r < load.size(); ++r) load[r] = load_at(static_cast<int>(r));
  }
  int run(int scheme) {
    const int nt = kSteps, all = 7;
    const float h = kStep;
    int status = 0;
    for (int i = 0; i < kModes && status == 0; ++i) {
      const float w = 6.2831855f * frequency(i), m = 1.0f, k = w * w, c = 2.0f * 0.02f * std::sqrt(k * m);
      float xs = 0.0f, vs = 0.0f;
      (scheme == 1 ? DUMTEXA : DUMTNEW)(&m, &c, &k, &h, &nt, load.data(), &all, &xs, &vs, x.data(), v.data(),
                                        a.data(), &status);
      benchmark::DoNotOptimize(x.data());
    }
    benchmark::ClobberMemory();
    return status;
  }
};

// Each iteration: the modal time response, then its reference.
void BM_ModalTime(benchmark::State& state) {
  const int scheme = static_cast<int>(state.range(0));
  TimeEvent e(scheme);
  if (e.status != 0) {
    state.SkipWithError("the event could not be set up");
    return;
  }
  Reference reference;
  vorsk::bench::SideBySide ratios;
  const int number = 1;
  int inout = 0, status = 0, reference_status = 0;
  // The first run writes the results into a store that holds no tile of them
  // yet: the store's memory for them is taken, and touched, for the first
  // time. Beside it, the floor of that: the same bytes of fresh memory, in
  // blocks of one tile, filled once.
  const double first = vorsk::bench::seconds_of([&] {
    EVNMODT(Xlcbdb, e.memory.data(), &number, &inout, &status);
    benchmark::ClobberMemory();
  }).wall;
  const double first_reference = vorsk::bench::seconds_of([&] { reference_status = reference.run(scheme); }).wall;
  const double fresh = vorsk::bench::seconds_of([] {
    constexpr size_t kTile = 64 * 1024, kTiles = 3 * sizeof(float) * kModes * (kSteps + 1ull) / kTile;
    std::vector<std::unique_ptr<std::byte[]>> tiles(kTiles);
    for (auto& t : tiles) {
      t.reset(new std::byte[kTile]);
      std::memset(t.get(), 0, kTile);
      benchmark::DoNotOptimize(t.get());
    }
  }).wall;
  state.counters["first_ratio"] = first / first_reference;
  state.counters["first_beyond_fresh_memory_ratio"] = (first - fresh) / first_reference;
  state.counters["fresh_memory_ms"] = 1e3 * fresh;
  // The runs that follow write over the results' tiles.
  for (auto _ : state) {
    const auto ours = vorsk::bench::seconds_of([&] {
      EVNMODT(Xlcbdb, e.memory.data(), &number, &inout, &status);
      benchmark::ClobberMemory();
    });
    const auto plain = vorsk::bench::seconds_of([&] { reference_status = reference.run(scheme); });
    ratios.add(state, ours, plain);
  }
  if (status != 0) state.SkipWithError("the modal time response failed");
  if (reference_status != 0) state.SkipWithError("the stepper failed");
  ratios.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kModes) * kSteps);
}
BENCHMARK(BM_ModalTime)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
