// Frequency recovery of every grid as the contour evaluator asks for it:
// per grid delete the result matrix, recover the displacement through
// EVNRSPN and read the result back. Beside it, in the same run, the
// reference: the same products (6 x modes) x (modes x lines) complex by one
// CBLAS cgemm per grid (a plain loop without CBLAS) with every operand in
// memory. The counter vs_reference is the recovery time over the reference
// time (1.43 is 70 % of the reference rate). With a small store, the
// recovery reads the modal responses from the file: reading_vs_reference is
// the time to read the same bytes plainly (64 KiB at a time, from the
// system's file cache) over the reference's time, rest_vs_reference the rest.
//
// Arguments: grid side (side x side grids), modes, lines, recovery variant,
// line step (2: every second line), store memory (0 in core, 1 a tenth of
// the data the run touches, at least four tiles). The /small runs are for CI.
#include <benchmark/benchmark.h>

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <random>
#include <vector>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

using C = std::complex<float>;
constexpr int kResult = 999;
constexpr long kTileWords = 64 * 1024 / 4;

struct Size {
  int side, modes, lines;
  int grids() const { return side * side; }
};

quillet::ModalModel grid_model(const Size& s) {
  quillet::ModalModel m;
  for (int i = 0; i < s.side; ++i)
    for (int j = 0; j < s.side; ++j) m.grids.push_back({i * s.side + j + 1, 0, 0, 1.0 * j, 1.0 * i, 0});
  vorsk::test::add_plain_modes(m, s.modes);
  return m;
}

// A frequency event of `modes` active set-2 modes over a model, with its
// modal responses written into the store.
struct Run {
  Run(const Size& s, int memory_words) : size(s), fixture(grid_model(s), memory_words, 1 << 22) {
    event.header3(2) = 3;
    for (int k = 1; k <= s.modes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.01f});
    }
    event.header3(24) = event.header3(28) = event.header3(7) = s.modes;
    if (fixture.status() != 0) return;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> hz(static_cast<size_t>(s.lines));
    for (int i = 0; i < s.lines; ++i) hz[static_cast<size_t>(i)] = 0.5f * (i + 1);
    std::vector<float> q(2 * static_cast<size_t>(s.lines) * s.modes);
    for (float& x : q) x = u(random);
    ok = write(100, 2, s.lines, 1, hz.data()) && write(103, 5, s.lines, s.modes, q.data()) &&
         write(104, 5, s.lines, s.modes, q.data()) && write(105, 5, s.lines, s.modes, q.data());
  }
  bool write(int number, int type, int rows, int columns, const float* values) {
    return fixture.write(number, type, rows, columns, values) == 0;
  }
  Size size;
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
  bool ok = false;
};

// The reference: per grid, (6 x modes) x (modes x points) complex with every
// operand in memory, one CBLAS cgemm (a plain loop without CBLAS) per product
// the recovery sums (variant 1: the modal displacement; variant 2: the modal
// velocity, the velocity over the circular frequency and the acceleration).
class Reference {
 public:
  Reference(const Size& s, int points, int products)
      : size_(s), points_(points), products_(products),
        shapes_(static_cast<size_t>(6) * s.grids() * s.modes * products),
        q_(static_cast<size_t>(s.modes) * points * products), x_(static_cast<size_t>(6) * points) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (C& v : shapes_) v = {u(random), 0.0f};
    for (C& v : q_) v = {u(random), u(random)};
  }
  // Seconds for grids [first, last).
  double run(int first, int last) {
    const auto start = std::chrono::steady_clock::now();
    for (int g = first; g < last; ++g) {
      for (int t = 0; t < products_; ++t) {
        const C* a = shapes_.data() + (static_cast<size_t>(g) * products_ + t) * 6 * size_.modes;
        const C* q = q_.data() + static_cast<size_t>(t) * size_.modes * points_;
#ifdef ZORBIN_HAVE_CBLAS
        const C one(1.0f), beta(t == 0 ? 0.0f : 1.0f);
        cblas_cgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 6, points_, size_.modes, &one, a, 6, q,
                    size_.modes, &beta, x_.data(), 6);
#else
        for (int p = 0; p < points_; ++p)
          for (int r = 0; r < 6; ++r) {
            C sum(0.0f);
            for (int k = 0; k < size_.modes; ++k) sum += a[k * 6 + r] * q[static_cast<size_t>(p) * size_.modes + k];
            x_[static_cast<size_t>(p) * 6 + r] = t == 0 ? sum : x_[static_cast<size_t>(p) * 6 + r] + sum;
          }
#endif
      }
      benchmark::DoNotOptimize(x_.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  Size size_;
  int points_, products_;
  std::vector<C> shapes_, q_, x_;
};

// Bytes the process has read through system calls so far.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// The floor of the file's own reading: the same bytes read by 64 KiB (one
// tile) from a file the system holds in memory.
class PlainReads {
 public:
  PlainReads() {
    path_ = std::filesystem::temp_directory_path() / ("vorsk-bench-reads-" + std::to_string(::getpid()));
    std::vector<char> block(kPiece, 'x');
    {
      std::ofstream out(path_, std::ios::binary);
      for (size_t i = 0; i < kPieces; ++i) out.write(block.data(), kPiece);
    }
    fd_ = ::open(path_.c_str(), O_RDONLY);
    buffer_.resize(kPiece);
  }
  ~PlainReads() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // Seconds to read `bytes`.
  double read(long long bytes) {
    const auto start = std::chrono::steady_clock::now();
    for (long long done = 0, i = 0; done < bytes && fd_ >= 0; done += kPiece, ++i) {
      const ssize_t got = ::pread(fd_, buffer_.data(), kPiece, static_cast<off_t>((i % kPieces) * kPiece));
      if (got <= 0) break;
    }
    benchmark::DoNotOptimize(buffer_.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024, kPieces = 64;
  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The reference runs on one thread, as the products of the store do.
class SingleThreadedBlas {
 public:
#if defined(ZORBIN_HAVE_CBLAS) && defined(OPENBLAS_VERSION)
  SingleThreadedBlas() : saved_(openblas_get_num_threads()) { openblas_set_num_threads(1); }
  ~SingleThreadedBlas() { openblas_set_num_threads(saved_); }

 private:
  int saved_;
#endif
};

void BM_FrequencyRecovery(benchmark::State& state) {
  const Size size{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                  static_cast<int>(state.range(2))};
  const int variant = static_cast<int>(state.range(3)), step = static_cast<int>(state.range(4));
  const bool small_store = state.range(5) == 1;
  const int points = (size.lines - 1) / step + 1;
  // What one grid's recovery touches in the store: the modal responses it
  // multiplies (and 2006 for variant 2, the restricted copy for a step), its
  // table and result.
  const long touched_words = 2L * size.lines * size.modes * (variant == 2 ? 4 : 1 + (step > 1 ? 1 : 0)) +
                             2L * 6 * size.modes + 2L * 6 * points;
  const long memory_words = small_store ? std::max(touched_words / 10, 4 * kTileWords) : 1L << 24;
  auto run = std::make_unique<Run>(size, static_cast<int>(memory_words));
  if (!run->ok) return state.SkipWithError("set-up failed");
  run->event.header3(3) = variant;
  run->fixture.select(run->event, 1, 5);
  Xirdpnt[0] = step == 1 ? -1 : 1;
  Xirdpnt[1] = step == 1 ? -1 : size.lines;
  Xirdpnt[2] = step;
  std::vector<float> values(2 * 6 * static_cast<size_t>(points));
  int context = 0, event = 0, code = 1, selector = 0, node_count = 0, result_class = 0, option = 0, v = 0;
  int result = kResult, rows = 0, status = 0, keep = 0;
  std::vector<int> nodes(8, 0);
  double cosines[9] = {};
  // The two run by turns over chunks of grids, so that both see the same
  // load of the machine.
  Reference reference(size, points, variant == 2 ? 3 : 1);
  PlainReads plain_reads;
  const SingleThreadedBlas serial;
  constexpr int kChunk = 100;
  double seconds = 0, reference_seconds = 0, reading_seconds = 0;
  long long read_bytes = 0;
  // What reading the count itself adds to it.
  const long long probe_start = bytes_read(), probe = bytes_read() - probe_start;
  for (auto _ : state) {
    double iteration = 0;
    for (int first = 1; first <= size.grids(); first += kChunk) {
      const int last = std::min(first + kChunk, size.grids() + 1);
      const long long read_before = bytes_read();
      const auto start = std::chrono::steady_clock::now();
      for (int id = first; id < last; ++id) {
        DUHKIL(run->fixture.memory(), &result, &keep, &status);
        EVNRSPN(&context, run->fixture.memory(), &event, nullptr, &code, &selector, &id, &node_count, nodes.data(),
                &result_class, &option, &v, &v, &v, cosines, &result, &rows, &status);
        if (status != 0 || rows != 6) return state.SkipWithError("EVNRSPN failed");
        const int whole = 3, zero = 0, type = 5;
        int count = 0;
        DUHREAD(run->fixture.memory(), &result, &whole, &zero, &zero, &count, &type, values.data(), &status);
        if (status != 0 || count != 6 * points) return state.SkipWithError("result read failed");
      }
      iteration += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long long bytes = std::max(0LL, bytes_read() - read_before - probe);
      read_bytes += bytes;
      reference_seconds += reference.run(first - 1, last - 1);
      reading_seconds += plain_reads.read(bytes);
    }
    seconds += iteration;
    state.SetIterationTime(iteration);
  }
  state.counters["reference_s"] = reference_seconds / static_cast<double>(state.iterations());
  state.counters["vs_reference"] = seconds / reference_seconds;
  // The part of the time that is the file's own reading (the same bytes read
  // plainly, beside it), and the rest against the reference.
  state.counters["read_MB_per_grid"] = 1e-6 * static_cast<double>(read_bytes) /
                                       (static_cast<double>(state.iterations()) * size.grids());
  state.counters["reading_vs_reference"] = reading_seconds / reference_seconds;
  state.counters["rest_vs_reference"] = (seconds - reading_seconds) / reference_seconds;
  state.SetItemsProcessed(state.iterations() * size.grids());
  Xirdpnt[0] = Xirdpnt[1] = -1;
}

// Full size: 100 x 100 grids (60 000 rows), 200 modes, 1 000 lines.
BENCHMARK(BM_FrequencyRecovery)
    ->Name("FrequencyRecovery")
    ->ArgNames({"side", "modes", "lines", "variant", "step", "small_store"})
    ->Args({100, 200, 1000, 1, 1, 0})
    ->Args({100, 200, 1000, 1, 1, 1})
    ->Args({100, 200, 1000, 2, 1, 0})
    ->Args({100, 200, 1000, 2, 1, 1})
    ->Args({100, 200, 1000, 1, 2, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FrequencyRecovery)
    ->Name("FrequencyRecovery/small")
    ->ArgNames({"side", "modes", "lines", "variant", "step", "small_store"})
    ->Args({10, 20, 100, 1, 1, 0})
    ->Args({10, 20, 100, 1, 1, 1})
    ->Args({10, 20, 100, 2, 2, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

#endif
