// OP2 reading against the physical floor: a synthetic 100 000-grid, 50-mode
// eigenvector file written by our writer; open and read every eigenvector
// (whole-vector reads), the evaluation path (set-up, then DURDOP2 per grid
// and mode), each as a ratio to one plain read() of the whole file into one
// buffer, measured in the same program; resident memory after open and after
// every vector is read.
//
// Steady state: the *Steady benchmarks. First read in a fresh process: run
// the binary once per benchmark, e.g.
//   vorsk_bench --benchmark_filter=BM_Op2FirstPlainRead
//   vorsk_bench --benchmark_filter=BM_Op2FirstOpenAndReadVectors
// (each does one timed iteration; the file is written before the clock runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/op2.h"

namespace {

constexpr int kGrids = 100000;
constexpr int kModes = 50;
constexpr double kVectorMiB = static_cast<double>(kGrids) * kModes * 6 * 4 / (1 << 20);

// The synthetic file, removed when the program ends (the object owns its name).
class SyntheticFile {
 public:
  SyntheticFile() {
    path_ = (std::filesystem::temp_directory_path() / ("quillet-bench-" + std::to_string(::getpid()) + ".op2"))
                .string();
    quillet::Writer w;
    w.open(path_, false);
    w.header("BENCH");
    w.begin_table("GEOM1", {101, 0, 0, 8, 0, 0, 0});
    w.record(quillet::pack_text("GEOM1", 2));
    std::vector<int32_t> grids{4501, 45, 1};
    for (int g = 1; g <= kGrids; ++g) {
      const int32_t e[8] = {g, 0, quillet::as_word(static_cast<float>(g)), 0, 0, 0, 0, 0};
      grids.insert(grids.end(), e, e + 8);
    }
    w.record(grids);
    w.end_table();
    w.begin_table("OUGV1", {101, 0, 0, 0, 0, 0, 1});
    w.record(quillet::pack_text("OUGV1", 2));
    std::vector<int32_t> data(static_cast<size_t>(kGrids) * 8);
    for (int m = 1; m <= kModes; ++m) {
      std::array<int32_t, 146> ident{};
      ident[0] = 21;
      ident[1] = 7;
      ident[3] = 1;
      ident[4] = m;
      ident[5] = quillet::as_word(100.0f * static_cast<float>(m));
      ident[8] = 1;
      ident[9] = 8;
      w.record(ident);
      for (int g = 0; g < kGrids; ++g) {
        int32_t* e = &data[static_cast<size_t>(g) * 8];
        e[0] = 10 * (g + 1) + 1;
        e[1] = 1;
        for (int c = 0; c < 6; ++c) e[2 + c] = quillet::as_word(static_cast<float>(m + g + c));
      }
      w.record(data);
    }
    w.end_table();
    ok_ = w.close();
    if (ok_) bytes_ = std::filesystem::file_size(path_);
  }
  ~SyntheticFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  SyntheticFile(const SyntheticFile&) = delete;
  SyntheticFile& operator=(const SyntheticFile&) = delete;
  const std::string& path() const { return path_; }
  size_t bytes() const { return bytes_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  size_t bytes_ = 0;
  bool ok_ = false;
};

SyntheticFile& synthetic() {
  static SyntheticFile file;
  return file;
}

// Resident memory of the process now (MiB).
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The floor: one read() of the whole file into one buffer.
bool plain_read(const std::string& path, char* buffer, size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(fd, buffer + done, bytes - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return done == bytes;
}

// Seconds of the fastest of a few plain reads (the floor of the ratios).
double floor_seconds() {
  static const double seconds = [] {
    std::vector<char> buffer(synthetic().bytes());
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      plain_read(synthetic().path(), buffer.data(), buffer.size());
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }();
  return seconds;
}

// Opens the file and reads every eigenvector into the caller's array.
bool open_and_read_vectors(std::vector<float>& vectors) {
  OP2_file_control_s* c = nullptr;
  if (OP2_open_output2_file(synthetic().path().c_str(), 1, &c) != 0) return false;
  bool ok = true;
  for (int m = 1; m <= kModes && ok; ++m)
    ok = OP2_read_nodal_vector(c, 0, m, vectors.data() + static_cast<size_t>(m - 1) * kGrids * 6, kGrids) == 0;
  OP2_close_output2_file(c);
  return ok;
}

void report_ratio(benchmark::State& state, double seconds_per_iteration) {
  state.counters["ratio_to_plain_read"] = seconds_per_iteration / floor_seconds();
  state.counters["file_MiB"] = static_cast<double>(synthetic().bytes()) / (1 << 20);
}

void BM_Op2PlainReadSteady(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  std::vector<char> buffer(synthetic().bytes());
  for (auto _ : state) {
    if (!plain_read(synthetic().path(), buffer.data(), buffer.size())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(synthetic().bytes()) * state.iterations());
}
BENCHMARK(BM_Op2PlainReadSteady)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Op2OpenAndReadVectorsSteady(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  std::vector<float> vectors(static_cast<size_t>(kGrids) * kModes * 6);
  double seconds = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!open_and_read_vectors(vectors)) state.SkipWithError("read failed");
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(vectors.data());
  }
  report_ratio(state, seconds);
}
BENCHMARK(BM_Op2OpenAndReadVectorsSteady)->Unit(benchmark::kMillisecond)->UseRealTime();

// The evaluation path: the host opens the file, the set-up runs, then one
// DURDOP2 per grid and mode.
void BM_Op2EvaluationPathSteady(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  const std::string& path = synthetic().path();
  double seconds = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OP2_file_control_s* host = nullptr;
    OP2_open_output2_file(path.c_str(), 1, &host);
    OP2_file_control_s* control[3] = {nullptr, nullptr, nullptr};
    int *connection = nullptr, *loading = nullptr, *grid_ids = nullptr;
    int modes = 0, k1 = 0, k2 = 0, k3 = 0, unused12 = 0, grid_count = 0, info_count = 0;
    OP2_element_index_s* unused18 = nullptr;
    OP2_ele_info_s* elements = nullptr;
    OP2_grid_point_list_s* grid_list = nullptr;
    OP2_node_datab_info_s* info = nullptr;
    TQ_OP2_rec_pos_num_s* index = nullptr;
    const int setup = OP2_reader_sol(path.c_str(), nullptr, &control[0], &control[1], &control[2], &connection,
                                     &loading, &modes, &k1, &k2, &k3, &unused12, 0, nullptr, 0, 0, &grid_ids,
                                     &unused18, &elements, &grid_list, &info, &grid_count, &info_count, &index);
    if (setup != 0 || modes != kModes || grid_count != kGrids) state.SkipWithError("set-up failed");
    std::array<float, 16> values{};
    const int kind = 0, read_mode = 1, element = 0, data_type = 2;
    int count = 0, status = 0;
    double sum = 0.0;
    for (int record = 1; record <= modes; ++record) {
      for (int grid = 0; grid < grid_count; ++grid) {
        DURDOP2(control[0], &record, &kind, &read_mode, &grid, &element, &data_type, &count, values.data(), nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
        sum += values[0];
      }
    }
    benchmark::DoNotOptimize(sum);
    for (OP2_file_control_s* c : control) OP2_close_output2_file(c);
    OP2_close_output2_file(host);
    SM_free(connection);
    SM_free(loading);
    SM_free(grid_ids);
    SM_free(elements);
    SM_free(grid_list);
    SM_free(info);
    OP2_rec_pos_num_free(&index);
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  report_ratio(state, seconds);
  state.SetItemsProcessed(state.iterations() * kModes * kGrids);
}
BENCHMARK(BM_Op2EvaluationPathSteady)->Unit(benchmark::kMillisecond)->UseRealTime();

// First reads of a fresh process (run each alone): a new buffer or array,
// as a program that reads the file once has.
void BM_Op2FirstPlainRead(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[synthetic().bytes()]);
    if (!plain_read(synthetic().path(), buffer.get(), synthetic().bytes())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.get());
  }
}
BENCHMARK(BM_Op2FirstPlainRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Op2FirstOpenAndReadVectors(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  const double before = resident_mib();
  double after = 0.0;
  for (auto _ : state) {
    std::unique_ptr<float[]> vectors(new float[static_cast<size_t>(kGrids) * kModes * 6]);
    OP2_file_control_s* c = nullptr;
    if (OP2_open_output2_file(synthetic().path().c_str(), 1, &c) != 0) return state.SkipWithError("open failed");
    for (int m = 1; m <= kModes; ++m)
      OP2_read_nodal_vector(c, 0, m, vectors.get() + static_cast<size_t>(m - 1) * kGrids * 6, kGrids);
    after = resident_mib();
    OP2_close_output2_file(c);
    benchmark::DoNotOptimize(vectors.get());
  }
  state.counters["resident_all_read_MiB"] = after - before;
  state.counters["vectors_MiB"] = kVectorMiB;
}
BENCHMARK(BM_Op2FirstOpenAndReadVectors)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Resident memory: after open (the index), and with every vector read into
// the caller's arrays; and the process's peak.
void BM_Op2ResidentMemory(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  double after_open = 0.0, after_reads = 0.0;
  for (auto _ : state) {
    const double before = resident_mib();
    std::vector<float> vectors(static_cast<size_t>(kGrids) * kModes * 6, 0.0f);
    const double with_array = resident_mib();
    OP2_file_control_s* c = nullptr;
    if (OP2_open_output2_file(synthetic().path().c_str(), 1, &c) != 0) return state.SkipWithError("open failed");
    after_open = resident_mib() - with_array;
    for (int m = 1; m <= kModes; ++m)
      OP2_read_nodal_vector(c, 0, m, vectors.data() + static_cast<size_t>(m - 1) * kGrids * 6, kGrids);
    after_reads = resident_mib() - before;
    OP2_close_output2_file(c);
  }
  state.counters["resident_after_open_MiB"] = after_open;
  state.counters["resident_all_read_MiB"] = after_reads;
  state.counters["vectors_MiB"] = kVectorMiB;
  state.counters["ratio_all_read_to_vectors"] = after_reads / kVectorMiB;
  state.counters["peak_process_MiB"] = peak_mib();
}
BENCHMARK(BM_Op2ResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Per-grid reads: every 97th grid of every mode.
void BM_Op2NodalReads(benchmark::State& state) {
  if (!synthetic().ok()) return state.SkipWithError("file not written");
  OP2_file_control_s* c = nullptr;
  if (OP2_open_output2_file(synthetic().path().c_str(), 1, &c) != 0) return state.SkipWithError("open failed");
  float v[6];
  float sum = 0.0f;
  for (auto _ : state) {
    for (int m = 1; m <= kModes; ++m)
      for (int g = 0; g < kGrids; g += 97) {
        OP2_read_nodal_results(c, g, 0, m, v);
        sum += v[0];
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kModes * ((kGrids + 96) / 97));
  OP2_close_output2_file(c);
}
BENCHMARK(BM_Op2NodalReads);

}  // namespace
