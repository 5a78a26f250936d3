// Hypermatrix library: the recovery product, the operand copy before it and
// row-block streaming of a large matrix, each beside its plain reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#include "zorbin/zorbin.h"

namespace {

namespace fs = std::filesystem;

std::array<int, 3> name(int number) { return {0x4D525544, 0x20202020, number}; }

std::string temp_file(const std::string& leaf) {
  return (fs::temp_directory_path() / ("zorbin-bench-" + std::to_string(::getpid()) + "-" + leaf))
      .string();
}

// One context over its own memory array and one open file, removed at the end.
class Store {
 public:
  Store(int length, const std::string& leaf)
      : mem_(static_cast<std::size_t>(length)), path_(temp_file(leaf)) {
    int st = 0, four = 4, fifty = 50, zero = 0, one = 1;
    hminmf(mem_.data(), &length, &four, &fifty, &zero, &st);
    hmnewf(mem_.data(), &one, path_.c_str(), &zero, &zero, &unit_, &st);
    if (st != 0) std::abort();
  }
  ~Store() {
    int st = 0;
    hmclos_filename(mem_.data(), path_.c_str(), &st);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int create(int number, int type, int rows, int cols) {
    int st = 0, one = 1, form = 3, h = 0;
    const auto n = name(number);
    hmnewm(mem_.data(), n.data(), &one, &unit_, &type, &form, &rows, &cols, &h, &st);
    if (st != 0) std::abort();
    return h;
  }
  void kill(int number) {
    int st = 0, one = 1;
    const auto n = name(number);
    hmkilm(mem_.data(), n.data(), &one, &unit_, &st);
  }
  template <class T>
  void put(int h, int rows, int cols, const std::vector<T>& v) {
    int st = 0, first = 1;
    hmputs(mem_.data(), &h, &first, &rows, &first, &cols, v.data(), &rows, &st);
    if (st != 0) std::abort();
  }
  int* mem() { return mem_.data(); }
  int unit() const { return unit_; }
  const std::string& path() const { return path_; }

 private:
  std::vector<int> mem_;
  std::string path_;
  int unit_ = 0;
};

template <class T>
std::vector<T> random_values(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<T> v(n);
  for (auto& x : v) {
    if constexpr (std::is_same_v<T, float>)
      x = d(rng);
    else
      x = T(d(rng), d(rng));
  }
  return v;
}

// The recovery's shape: table A (6 x 200) times the multiplier B (2000 x 200) transposed.
constexpr int kRows = 6, kModes = 200, kPoints = 2000;

template <class T>
constexpr int type_of() {
  return std::is_same_v<T, float> ? 2 : 5;
}

template <class T>
void BM_RecoveryProduct(benchmark::State& state) {
  const bool out_of_core = state.range(0) == 1;
  const std::size_t data_bytes =
      sizeof(T) * static_cast<std::size_t>(kRows * kModes + kPoints * kModes + kRows * kPoints);
  // Out of core: a cache of a tenth of the data (never below the library's floor of four tiles).
  const int length = out_of_core ? static_cast<int>(data_bytes / 10 / 4) : 4000000;
  Store store(length, "product");
  const int type = type_of<T>();
  const int a = store.create(1, type, kRows, kModes);
  const int b = store.create(2, type, kPoints, kModes);
  const int c = store.create(3, type, kRows, kPoints);
  store.put(a, kRows, kModes, random_values<T>(kRows * kModes));
  store.put(b, kPoints, kModes, random_values<T>(kPoints * kModes));
  const int no = 0, yes = 1;
  for (auto _ : state) {
    int st = 0;
    hlmult(store.mem(), &a, &b, &c, &no, &yes, &no, &no, &st);
    if (st != 0) state.SkipWithError("hlmult failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows * kModes * kPoints);
}

#ifdef ZORBIN_HAVE_CBLAS
// The same product by one gemm call on in-core operands.
// Argument 1: OpenBLAS on one thread; 0: its default.
template <class T>
void BM_RecoveryProductBlas(benchmark::State& state) {
  const int saved = openblas_get_num_threads();
  if (state.range(0) == 1) openblas_set_num_threads(1);
  const auto a = random_values<T>(kRows * kModes);
  const auto b = random_values<T>(kPoints * kModes);
  std::vector<T> c(kRows * kPoints);
  for (auto _ : state) {
    if constexpr (std::is_same_v<T, float>) {
      cblas_sgemm(CblasColMajor, CblasNoTrans, CblasTrans, kRows, kPoints, kModes, 1.0f, a.data(),
                  kRows, b.data(), kPoints, 1.0f, c.data(), kRows);
    } else {
      const T one(1.0f);
      cblas_cgemm(CblasColMajor, CblasNoTrans, CblasTrans, kRows, kPoints, kModes, &one, a.data(),
                  kRows, b.data(), kPoints, &one, c.data(), kRows);
    }
    benchmark::DoNotOptimize(c.data());
  }
  openblas_set_num_threads(saved);
  state.SetItemsProcessed(state.iterations() * kRows * kModes * kPoints);
}
BENCHMARK(BM_RecoveryProductBlas<float>)->Arg(0)->Arg(1)->ArgName("one_thread");
BENCHMARK(BM_RecoveryProductBlas<std::complex<float>>)->Arg(0)->Arg(1)->ArgName("one_thread");

// The same product formed transposed, C' = B A' (M = 2000), in one call.
void BM_RecoveryProductBlasTransposed(benchmark::State& state) {
  using T = std::complex<float>;
  const auto a = random_values<T>(kRows * kModes);
  const auto b = random_values<T>(kPoints * kModes);
  std::vector<T> ct(kRows * kPoints);
  const T one(1.0f);
  for (auto _ : state) {
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasTrans, kPoints, kRows, kModes, &one, b.data(),
                kPoints, a.data(), kRows, &one, ct.data(), kPoints);
    benchmark::DoNotOptimize(ct.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kModes * kPoints);
}
BENCHMARK(BM_RecoveryProductBlasTransposed);
#endif
BENCHMARK(BM_RecoveryProduct<float>)->Arg(0)->Arg(1)->ArgName("out_of_core");
BENCHMARK(BM_RecoveryProduct<std::complex<float>>)->Arg(0)->Arg(1)->ArgName("out_of_core");

// A large product: a tall factor (60000 x 200) times a wide one (200 x 1000),
// complex single, added into C.
constexpr int kTall = 60000, kInner = 200, kWide = 1000;
constexpr std::size_t kLargeBytes =
    8 * (std::size_t{kTall} * kInner + std::size_t{kInner} * kWide + std::size_t{kTall} * kWide);

// Processor time of the calling thread.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Argument 0: every operand in the cache; 1: a cache of a tenth of the data.
// With CBLAS, each round times the product and then the same product by one
// cblas_cgemm on the operands in memory; the counters give the product's time
// over the cgemm's, median and range over the rounds.
void BM_LargeProduct(benchmark::State& state) {
  const bool out_of_core = state.range(0) == 1;
  const int length =
      static_cast<int>(out_of_core ? kLargeBytes / 10 / 4 : kLargeBytes / 4 + kLargeBytes / 40);
  Store store(length, "large");
  const int a = store.create(1, 5, kTall, kInner);
  const int b = store.create(2, 5, kInner, kWide);
  const int c = store.create(3, 5, kTall, kWide);
  using T = std::complex<float>;
  const auto av = random_values<T>(std::size_t{kTall} * kInner);
  const auto bv = random_values<T>(std::size_t{kInner} * kWide);
  store.put(a, kTall, kInner, av);
  store.put(b, kInner, kWide, bv);
  const int no = 0;
  int st = 0;
  hlmult(store.mem(), &a, &b, &c, &no, &no, &no, &no, &st);  // C's tiles exist from here on
#ifdef ZORBIN_HAVE_CBLAS
  std::vector<T> cv(std::size_t{kTall} * kWide);
  const T one(1.0f);
  const int saved = openblas_get_num_threads();
  openblas_set_num_threads(1);  // as the product runs it
  std::vector<double> ratios, cpu_ratios;
  {
    // The stored product against the same product by one cgemm: the count of
    // values that differ in any bit.
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, kTall, kWide, kInner, &one, av.data(), kTall,
                bv.data(), kInner, &one, cv.data(), kTall);
    std::vector<T> stored(cv.size());
    int first = 1, rows = kTall, cols = kWide;
    hmgets(store.mem(), &c, &first, &rows, &first, &cols, stored.data(), &rows, &st);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < cv.size(); ++i)
      differ += std::memcmp(&cv[i], &stored[i], sizeof(T)) != 0 ? 1 : 0;
    state.counters["differing_values"] = static_cast<double>(differ);
  }
#endif
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = thread_seconds();
    hlmult(store.mem(), &a, &b, &c, &no, &no, &no, &no, &st);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ours_cpu = thread_seconds() - cpu;
    if (st != 0) state.SkipWithError("hlmult failed");
    state.SetIterationTime(ours);
#ifdef ZORBIN_HAVE_CBLAS
    start = std::chrono::steady_clock::now();
    cpu = thread_seconds();
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, kTall, kWide, kInner, &one, av.data(), kTall,
                bv.data(), kInner, &one, cv.data(), kTall);
    benchmark::DoNotOptimize(cv.data());
    ratios.push_back(ours / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu_ratios.push_back(ours_cpu / (thread_seconds() - cpu));
#endif
  }
#ifdef ZORBIN_HAVE_CBLAS
  openblas_set_num_threads(saved);
  // Wall-clock ratios, and those of the thread's processor time (which leave
  // out the time the thread waits for a processor on a loaded machine).
  const auto report = [&](std::vector<double>& r, const std::string& name) {
    if (r.empty()) return;
    std::sort(r.begin(), r.end());
    const std::size_t n = r.size();
    state.counters[name] = n % 2 == 1 ? r[n / 2] : 0.5 * (r[n / 2 - 1] + r[n / 2]);
    state.counters[name + "_min"] = r.front();
    state.counters[name + "_max"] = r.back();
  };
  report(ratios, "ratio");
  report(cpu_ratios, "cpu_ratio");
#endif
  state.SetItemsProcessed(state.iterations() * int64_t{kTall} * kInner * kWide);
}
BENCHMARK(BM_LargeProduct)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("out_of_core")
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The transposed-operand copy that precedes the product: create a scratch
// matrix, copy the multiplier into it, delete it again.
void BM_OperandCopy(benchmark::State& state) {
  Store store(4000000, "copy");
  const int b = store.create(2, 5, kPoints, kModes);
  store.put(b, kPoints, kModes, random_values<std::complex<float>>(kPoints * kModes));
  const int code = 11;
  for (auto _ : state) {
    const int t = store.create(1009, 5, kPoints, kModes);
    int st = 0;
    hlcopm(store.mem(), &b, &t, &code, &st);
    if (st != 0) state.SkipWithError("hlcopm failed");
    store.kill(1009);
  }
  state.SetBytesProcessed(state.iterations() * kPoints * kModes * 8);
}
BENCHMARK(BM_OperandCopy);

// A 2000 x 20000 complex single matrix (320 MB) on disk, written once.
constexpr int kStreamRows = 2000, kStreamCols = 20000, kBlock = 32;

struct StreamFile {
  StreamFile() : store(4000000, "stream") {
    handle = store.create(1, 5, kStreamRows, kStreamCols);
    std::vector<std::complex<float>> column_block(static_cast<std::size_t>(kStreamRows) * 100);
    for (std::size_t i = 0; i < column_block.size(); ++i) column_block[i] = {float(i), -float(i)};
    for (int c = 1; c <= kStreamCols; c += 100) {
      int st = 0, first = 1, rows = kStreamRows, cols = 100;
      hmputs(store.mem(), &handle, &first, &rows, &c, &cols, column_block.data(), &rows, &st);
    }
    int st = 0;
    hmrelm(store.mem(), &handle, &st);
    // Reopen, so that the file holds every tile.
    int one = 1, unit = store.unit();
    hmremf(store.mem(), &unit, &st);
    hmoldf(store.mem(), &one, store.path().c_str(), &unit, &st);
    int type = 0, form = 0, rows = 0, cols = 0, attr = 1;
    const auto n = name(1);
    hmoldm(store.mem(), n.data(), &one, &unit, &attr, &type, &form, &rows, &cols, &handle, &st);
    if (st != 0) std::abort();
  }
  Store store;
  int handle = 0;
};

StreamFile& stream_file() {
  static StreamFile file;
  return file;
}

void BM_RowBlockStreaming(benchmark::State& state) {
  StreamFile& f = stream_file();
  std::vector<std::complex<float>> block(static_cast<std::size_t>(kBlock) * kStreamCols);
  for (auto _ : state) {
    for (int r = 1; r <= kStreamRows; r += kBlock) {
      int st = 0, rows = std::min(kBlock, kStreamRows - r + 1), first = 1, cols = kStreamCols,
          ld = kBlock;
      hmgets(f.store.mem(), &f.handle, &r, &rows, &first, &cols, block.data(), &ld, &st);
      if (st != 0) state.SkipWithError("hmgets failed");
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamRows} * kStreamCols * 8);
}
BENCHMARK(BM_RowBlockStreaming)->Unit(benchmark::kMillisecond);

// The plain sequential read of the same file, 1 MiB at a time.
void BM_SequentialFileRead(benchmark::State& state) {
  StreamFile& f = stream_file();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(f.store.path().c_str(), O_RDONLY);
    int64_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += got;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamRows} * kStreamCols * 8);
}
BENCHMARK(BM_SequentialFileRead)->Unit(benchmark::kMillisecond);

}  // namespace
