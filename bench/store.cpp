// Reading and writing numbered matrices through the store: by column, by
// row and whole, with and without a change of precision.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "store/store.hpp"

namespace {

namespace s = vorsk::store;

// A store with both files in a temporary directory; the matrix under test is
// a points x functions matrix in the permanent file.
class BenchStore {
 public:
  // Length in ints of memory_, passed by address to DUHINIT as the size of the memory array.
  static constexpr int kMemoryWords = 1 << 24;  // 64 MiB of cache
  // Length in floats of work_, given both to DSTINIT and to Xdstore_size.
  static constexpr int kWorkWords = 1 << 22;

  // The globals set here point into members of this object, so they stay valid only while it
  // lives; the destructor clears them for that reason.
  BenchStore() {
    // The process id in the directory name keeps separate benchmark processes from sharing the
    // same two files.
    dir_ = std::filesystem::temp_directory_path() / ("vorsk-bench-store-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    permanent_ = (dir_ / "bench.sef").string();
    scratch_ = (dir_ / "bench.spf").string();
    // These are pointers into the member strings' buffers, so permanent_ and scratch_ must not be
    // changed afterwards.
    Xprmhm_name = permanent_.data();
    Xscrhm_name = scratch_.data();
    work_.assign(kWorkWords, 0.0f);
    Xdstore = work_.data();
    Xdstore_size = kWorkWords;
    DSTINIT(&kWorkWords);
    memory_.assign(kMemoryWords, 0);
    int status = 0, mode = 0, method = 0, keep = 0, kind = 0;
    DUHINIT(memory_.data(), &kMemoryWords, &status);
    DUHOPINI(memory_.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
  }
  // DUHCLOS runs first, while memory_ still exists. The error_code overload of remove_all reports
  // a failure there instead of throwing from a destructor.
  ~BenchStore() {
    int mode = 0, status = 0;
    DUHCLOS(memory_.data(), &mode, &status);
    Xdstore = nullptr;
    Xdstore_size = 0;
    Xprmhm_name = Xscrhm_name = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int* mem() { return memory_.data(); }

  // Creates matrix 103 and fills it column by column.
  void fill(int type, int rows, int columns) {
    int number = 103, form = s::kForm, status = 0;
    DUHCRE(mem(), &number, &type, &form, &rows, &columns, &status);
    // Sized for rows complex double values (two doubles each), so it is large enough for either
    // stored type; for example, 4000 rows give 8000 doubles.
    std::vector<double> column(static_cast<size_t>(rows) * 2, 1.0);
    // Mode 2 with index j addresses column j, from row 1 over all rows, as the column benchmarks
    // use it.
    int mode = 2, start = 1, count = rows;
    for (int j = 1; j <= columns; ++j) DUHWRIT(mem(), &number, &mode, &j, &start, &count, &type, column.data(), &status);
  }

 private:
  // Holds the two store files, and is removed whole by the destructor.
  std::filesystem::path dir_;
  std::string permanent_, scratch_;
  std::vector<float> work_;
  std::vector<int> memory_;
};

// Each benchmark works on 4000 x 200 = 800000 values.
constexpr int kPoints = 4000;
constexpr int kFunctions = 200;

// range(0): stored type, range(1): the caller's type (complex single or double).
void BM_StoreReadColumns(benchmark::State& state) {
  // A fresh store is built and filled on every run, outside the timed loop.
  BenchStore store;
  const int stored = static_cast<int>(state.range(0));
  int type = static_cast<int>(state.range(1));
  store.fill(stored, kPoints, kFunctions);
  // Sized for complex double, the larger of the caller's two types.
  std::vector<double> column(kPoints * 2);
  int number = 103, mode = 2, start = 1, count = kPoints, status = 0;
  for (auto _ : state) {
    for (int j = 1; j <= kFunctions; ++j) {
      // status is overwritten on every call, so the check after the loop sees only the last read.
      DUHREAD(store.mem(), &number, &mode, &j, &start, &count, &type, column.data(), &status);
    }
    benchmark::DoNotOptimize(column.data());
  }
  if (status != 0) state.SkipWithError("read failed");
  // The bytes are counted in the caller's type, so reading a complex double matrix as single
  // counts the same bytes as reading a single one.
  state.SetBytesProcessed(state.iterations() * int64_t{kPoints} * kFunctions * s::words_per_value(type) * 4);
}
// The pairs are (stored, caller): the first has no change of precision, and the second converts
// double to single.
BENCHMARK(BM_StoreReadColumns)
    ->Args({s::kComplexSingle, s::kComplexSingle})
    ->Args({s::kComplexDouble, s::kComplexSingle})
    ->Unit(benchmark::kMillisecond);

void BM_StoreReadRows(benchmark::State& state) {
  BenchStore store;
  int type = s::kComplexSingle;
  store.fill(type, kPoints, kFunctions);
  // One row holds kFunctions complex single values, which is 400 floats.
  std::vector<float> row(kFunctions * 2);
  // Mode 1 with index i reads row i across all count = 200 columns.
  int number = 103, mode = 1, start = 1, count = kFunctions, status = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kPoints; ++i) {
      DUHREAD(store.mem(), &number, &mode, &i, &start, &count, &type, row.data(), &status);
    }
    benchmark::DoNotOptimize(row.data());
  }
  if (status != 0) state.SkipWithError("read failed");
  // 8 bytes for each complex single value: 4000 x 200 x 8 = 6,400,000 bytes in each iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{kPoints} * kFunctions * 8);
}
BENCHMARK(BM_StoreReadRows)->Unit(benchmark::kMillisecond);

// range(0): stored type; the caller writes complex single.
void BM_StoreWriteColumns(benchmark::State& state) {
  BenchStore store;
  // The caller always writes complex single, so with a stored kComplexDouble each value changes
  // precision on the way in.
  const int stored = static_cast<int>(state.range(0));
  store.fill(stored, kPoints, kFunctions);
  std::vector<float> column(kPoints * 2, 0.5f);
  int number = 103, mode = 2, start = 1, count = kPoints, type = s::kComplexSingle, status = 0;
  for (auto _ : state) {
    for (int j = 1; j <= kFunctions; ++j) {
      DUHWRIT(store.mem(), &number, &mode, &j, &start, &count, &type, column.data(), &status);
    }
  }
  if (status != 0) state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * int64_t{kPoints} * kFunctions * 8);
}
BENCHMARK(BM_StoreWriteColumns)->Arg(s::kComplexSingle)->Arg(s::kComplexDouble)->Unit(benchmark::kMillisecond);

void BM_StoreReadWhole(benchmark::State& state) {
  BenchStore store;
  int type = s::kComplexSingle;
  store.fill(type, kPoints, kFunctions);
  std::vector<float> all(static_cast<size_t>(kPoints) * kFunctions * 2);
  // The matrix is read whole, so index, start and count are left at zero; range(0) picks
  // whole-read mode 3 or 4.
  int number = 103, mode = static_cast<int>(state.range(0)), index = 0, start = 0, count = 0, status = 0;
  for (auto _ : state) {
    DUHREAD(store.mem(), &number, &mode, &index, &start, &count, &type, all.data(), &status);
    benchmark::DoNotOptimize(all.data());
  }
  if (status != 0) state.SkipWithError("read failed");
  state.SetBytesProcessed(state.iterations() * int64_t{kPoints} * kFunctions * 8);
}
BENCHMARK(BM_StoreReadWhole)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
