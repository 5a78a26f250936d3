// Modal frequency response of many modes over many lines, beside a plain
// complex multiply-add pass of the same shape; and the modal cross-spectra
// of method 0 per line, mode pair and input column.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "store/store.hpp"

namespace {

// Both benchmarks below share this shape: kModes × kLines complex values each iteration.
constexpr int kModes = 200;
constexpr int kLines = 10000;

// A store with its files in a temporary directory, a work store, and an
// event of `modes` elastic modes (10, 11, ... Hz) with `forces` force records.
class BenchEvent {
 public:
  // The directory name carries the process id, so concurrent runs keep separate store files;
  // `memory_words` sizes the store's int memory, and the 1<<22 floats of `work_` become the work
  // store.
  BenchEvent(int modes, int forces, int crosses, int memory_words)
      : dir_(std::filesystem::temp_directory_path() / ("vorsk-bench-modal-" + std::to_string(::getpid()))),
        memory_(static_cast<size_t>(memory_words), 0),
        work_(1 << 22),
        event_(428, 0),
        ints_(static_cast<size_t>(20 * modes), 0),
        reals_(static_cast<size_t>(10 * modes), 0.0) {
    // The directory must exist before its file names are published and the store is opened on
    // them.
    std::filesystem::create_directories(dir_);
    permanent_ = (dir_ / "event.sef").string();
    scratch_ = (dir_ / "event.spf").string();
    // The globals point into strings owned by this object, so the destructor clears them before
    // those strings go away.
    Xprmhm_name = permanent_.data();
    Xscrhm_name = scratch_.data();
    const int work_words = static_cast<int>(work_.size());
    Xdstore = work_.data();
    Xdstore_size = work_words;
    // DSTINIT runs only after Xdstore and Xdstore_size point at `work_`.
    DSTINIT(&work_words);
    int status = 0, mode = 0, keep = 0;
    DUHINIT(memory_.data(), &memory_words, &status);
    DUHOPINI(memory_.data(), &mode, &mode, Xhmscrn, Xhmscrf, &keep, &mode, &status);
    // `ok_` takes the status left after opening; `matrix` later ANDs in each later status.
    ok_ = status == 0;
    // field(k) addresses event_[245 + k]; for example, field(7) is event_[252].
    auto field = [&](int k) -> int& { return event_[static_cast<size_t>(245 + k)]; };
    field(2) = 3;
    field(3) = 1;
    field(7) = modes;
    field(24) = modes;
    field(26) = forces;
    field(28) = modes;
    field(30) = crosses;
    // Each mode has 20 ints and 10 doubles; mode k gets 10 + k at real slot 0, so 200 modes run
    // from 10 to 209.
    for (int k = 0; k < modes; ++k) {
      ints_[static_cast<size_t>(20 * k)] = 1;
      ints_[static_cast<size_t>(20 * k + 1)] = 2;
      ints_[static_cast<size_t>(20 * k + 2)] = k + 1;
      reals_[static_cast<size_t>(10 * k)] = 10.0 + k;
      reals_[static_cast<size_t>(10 * k + 4)] = 0.02;
      reals_[static_cast<size_t>(10 * k + 7)] = 1.0;
    }
    Xnvevdef = event_.data();
    // Copies event_[246..345], i.e. field(1) to field(100), into Xihdfld3. The fields must be set
    // before this copy, since later edits to `event_` do not reach it.
    std::copy_n(event_.begin() + 246, 100, Xihdfld3);
    Xia_nomod = ints_.data();
    Xra_nomod = reals_.data();
  }
  // The store is closed first, while the file-name globals still point at live strings; then the
  // globals are cleared and the directory is removed.
  ~BenchEvent() {
    int close = 0, status = 0;
    DUHCLOS(memory_.data(), &close, &status);
    Xnvevdef = nullptr;
    Xia_nomod = nullptr;
    Xra_nomod = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
    Xprmhm_name = Xscrhm_name = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }
  int* memory() { return memory_.data(); }
  // Creates matrix `number` and writes it whole from `values`; a null `values` only creates it,
  // leaving an empty output matrix for the routine under test.
  void matrix(int number, int type, int rows, int columns, const void* values) {
    int form = vorsk::store::kForm, status = 0;
    DUHCRE(memory(), &number, &type, &form, &rows, &columns, &status);
    int whole = 3, zero = 0, count = 0;
    if (values != nullptr) DUHWRIT(memory(), &number, &whole, &zero, &zero, &count, &type, values, &status);
    ok_ = ok_ && status == 0;
  }

 private:
  std::filesystem::path dir_;
  std::string permanent_, scratch_;
  std::vector<int> memory_;
  std::vector<float> work_;
  std::vector<int> event_, ints_;
  std::vector<double> reals_;
  bool ok_ = false;
};

// Frequencies start at 1 and step by 0.05; for n = 10000 the last is 1 + 0.05 × 9999 = 500.95.
std::vector<float> lines(int n) {
  std::vector<float> f(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) f[static_cast<size_t>(v)] = 1.0f + 0.05f * static_cast<float>(v);
  return f;
}

void BM_ModalFrequencyResponse(benchmark::State& state) {
  BenchEvent e(kModes, 1, 0, 1 << 23);
  const auto f = lines(kLines);
  std::vector<float> force(2 * kLines, 1.0f), participation(kModes, 0.5f);
  e.matrix(100, vorsk::store::kRealSingle, kLines, 1, f.data());
  e.matrix(101, vorsk::store::kComplexSingle, kLines, 1, force.data());
  e.matrix(202, vorsk::store::kRealSingle, kModes, 1, participation.data());
  e.matrix(103, vorsk::store::kComplexSingle, kLines, kModes, nullptr);
  // Matrices 100, 101 and 202 are inputs, and 103 (kLines × kModes) receives the response.
  if (!e.ok()) return state.SkipWithError("set-up failed");
  const int event = 1, selector = 0, type = 0;
  int inout = 0, status = 0;
  for (auto _ : state) {
    EVNMODF(Xlcbdb, e.memory(), &event, &inout, &selector, &type, &status);
    benchmark::DoNotOptimize(status);
  }
  // Only the status of the last iteration is checked.
  if (status != 0) state.SkipWithError("the modal response failed");
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(BM_ModalFrequencyResponse)->Unit(benchmark::kMillisecond);

// The reference: out[i][j] += h[i][j] x[j], complex single, written plainly.
void BM_PlainComplexMultiplyAdd(benchmark::State& state) {
  // Row i of `h` and `out` holds mode i, and `x` is shared by all modes; `out` is never reset, so
  // it accumulates across iterations.
  std::vector<std::complex<float>> h(static_cast<size_t>(kModes) * kLines, {0.5f, 0.25f});
  std::vector<std::complex<float>> out(h.size()), x(kLines, {1.0f, -0.5f});
  for (auto _ : state) {
    for (size_t i = 0; i < kModes; ++i)
      for (size_t j = 0; j < kLines; ++j) out[i * kLines + j] += h[i * kLines + j] * x[j];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(BM_PlainComplexMultiplyAdd)->Unit(benchmark::kMillisecond);

// Method 0: lines x mode pairs x input columns (two forces and their cross).
void BM_ModalCrossSpectra(benchmark::State& state) {
  const int modes = static_cast<int>(state.range(0)), n = 2000, inputs = 3;
  // For 20 modes this gives 210 pairs; for 60 it gives 1830.
  const int pairs = modes * (modes + 1) / 2;
  BenchEvent e(modes, 2, 1, 1 << 24);
  const auto f = lines(n);
  std::vector<float> psd(static_cast<size_t>(2 * n * inputs), 1.0f), participation(static_cast<size_t>(2 * modes), 0.5f);
  // A 2 × 3 integer matrix; read by columns, it gives the pairs (1,1), (2,2) and (1,2).
  const std::vector<int> list = {1, 1, 2, 2, 1, 2};
  e.matrix(100, vorsk::store::kRealSingle, n, 1, f.data());
  e.matrix(101, vorsk::store::kComplexSingle, n, inputs, psd.data());
  e.matrix(310, vorsk::store::kInteger, 2, inputs, list.data());
  e.matrix(202, vorsk::store::kRealSingle, modes, 2, participation.data());
  e.matrix(103, vorsk::store::kComplexSingle, n, pairs, nullptr);
  e.matrix(311, vorsk::store::kInteger, 2, pairs, nullptr);
  if (!e.ok()) return state.SkipWithError("set-up failed");
  const int event = 1;
  int inout = 0, status = 0;
  for (auto _ : state) {
    EVNMODR(Xlcbdb, e.memory(), &event, &inout, &status);
    benchmark::DoNotOptimize(status);
  }
  if (status != 0) state.SkipWithError("the cross-spectra failed");
  // For 20 modes: 2000 × 210 × 3 = 1 260 000 items per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * pairs * inputs);
}
BENCHMARK(BM_ModalCrossSpectra)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
