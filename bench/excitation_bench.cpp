// Excitation synthesis, each beside its reference in the same program:
// - spectral lines on 10 000 points with 1 000 lines and 4 extra points per
//   interval, against the interpolation alone over the same output intervals;
// - the frequency synthesis of 8 functions of 200 000 points on their own
//   points, against reading each function once and writing its column once,
//   the two timed by turns in each iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "grafel/grafel.h"
#include "marnu/marnu.h"
#include "model/model.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"

namespace {

// The input has 10 000 points and the event 1 000 lines, so the merged grid has 11 000 points; the
// constructor then sizes the output for 4 extra points in each of its 10 999 intervals: 10 999 × 4
// + 11 000 = 54 996 points.
constexpr int kInputPoints = 10000;
constexpr int kLines = 1000;
constexpr int kExtra = 4;
constexpr int kScheme = 1;

// The event state of the spectral-line benchmarks: 1 000 active elastic modes.
struct LineEvent {
  // The event record is 428 words, but only the block from index 246 onward is copied into
  // Xihdfld3; ints and reals hold 20 and 10 words per line.
  std::vector<int> event = std::vector<int>(428, 0);
  std::vector<int> ints = std::vector<int>(20 * kLines, 0);
  std::vector<double> reals = std::vector<double>(10 * kLines, 0.0);
  std::vector<float> work = std::vector<float>(1 << 20, 0.0f);
  std::vector<float> x, values;
  int capacity = 0;

  LineEvent() {
    // Line k sits at 1.5 + 10k, so lines run from 1.5 to 9 991.5, each halfway between two input
    // abscissas (1.0 to 10 000.0); none falls on an input point.
    for (int k = 0; k < kLines; ++k) {
      ints[20 * k] = 1;
      ints[20 * k + 1] = 2;
      reals[10 * k] = 1.5 + 10.0 * k;
    }
    // Both fields are set before the copy into Xihdfld3, so they appear there at indices 6 and 23;
    // setting them after the copy would leave Xihdfld3 without them.
    event[246 + 6] = kLines;
    event[246 + 23] = kLines;
    // These globals point into vectors owned by this object and are valid only while it lives; the
    // destructor resets them to null and zero.
    Xnvevdef = event.data();
    std::memcpy(Xihdfld3, event.data() + 246, sizeof Xihdfld3);
    Xia_nomod = ints.data();
    Xra_nomod = reals.data();
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    // DSTINIT runs after Xdstore and Xdstore_size are set, since it is given the size of that work
    // area.
    DSTINIT(&Xdstore_size);
    // Values are stored as two floats per point, so values holds 20 000 floats for the 10 000
    // abscissas.
    for (int i = 0; i < kInputPoints; ++i) {
      x.push_back(1.0f + static_cast<float>(i));
      values.push_back(1.0f + 0.001f * static_cast<float>(i));
      values.push_back(0.5f);
    }
    const int n = kInputPoints + kLines;
    capacity = (n - 1) * kExtra + n;
  }
  ~LineEvent() {
    Xnvevdef = nullptr;
    Xia_nomod = nullptr;
    Xra_nomod = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
  }
};

// EVNADSP writes its output values back into y, so each iteration first restores the input values
// and resets counter; only the last iteration's status and count are checked.
void BM_SpectralLines(benchmark::State& state) {
  LineEvent e;
  std::vector<float> x_out(static_cast<size_t>(e.capacity)), y(2 * static_cast<size_t>(e.capacity));
  const int flag = 0, event = 1, n = kInputPoints, extra = kExtra, scheme = kScheme;
  int count = 0, status = 0;
  for (auto _ : state) {
    std::copy(e.values.begin(), e.values.end(), y.begin());
    int counter = 0;
    EVNADSP(&flag, &event, e.x.data(), &counter, x_out.data(), y.data(), &n, &extra, &e.capacity, &count, &scheme,
            &status);
    benchmark::DoNotOptimize(y.data());
  }
  if (status != 0) state.SkipWithError("the line insertion failed");
  // Items are the output points the insertion reported, not the input points.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SpectralLines)->Unit(benchmark::kMicrosecond);

// The interpolation of the same output points, interval by interval, between
// the merged points the insertion found.
void BM_SpectralLinesReference(benchmark::State& state) {
  LineEvent e;
  std::vector<float> x_out(static_cast<size_t>(e.capacity)), y(2 * static_cast<size_t>(e.capacity));
  const int flag = 0, event = 1, n = kInputPoints, extra = kExtra, scheme = kScheme;
  int count = 0, status = 0, counter = 0;
  std::copy(e.values.begin(), e.values.end(), y.begin());
  // One untimed insertion supplies the output abscissas and values; the timed loop then repeats
  // only the interpolation between them.
  EVNADSP(&flag, &event, e.x.data(), &counter, x_out.data(), y.data(), &n, &extra, &e.capacity, &count, &scheme,
          &status);
  // Interval ends: every (kExtra + 1)-th output point.
  std::vector<float> ends_x, ends_y;
  // If the insertion fills its capacity of 54 996 points, this keeps indices 0, 5, …, 54 995: 11
  // 000 interval ends, one per merged point.
  for (int i = 0; i < count; i += kExtra + 1) {
    ends_x.push_back(x_out[i]);
    ends_y.push_back(y[2 * i]);
    ends_y.push_back(y[2 * i + 1]);
  }
  std::vector<float> out(2 * static_cast<size_t>(e.capacity));
  for (auto _ : state) {
    std::copy(e.values.begin(), e.values.end(), y.begin());
    for (size_t i = 1; i < ends_x.size(); ++i) {
      // Interval i fills the kExtra points after its left end: for i = 1, at = 1, so points 1 to 4
      // lie between ends 0 and 5.
      const size_t at = (i - 1) * (kExtra + 1) + 1;
      DULINT5(&ends_x[i - 1], &ends_x[i], &ends_y[2 * (i - 1)], &ends_y[2 * i], &x_out[at], &out[2 * at], &extra,
              &scheme, &status);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Only the status of the last interpolation call is checked.
  if (status != 0) state.SkipWithError("the interpolation failed");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SpectralLinesReference)->Unit(benchmark::kMicrosecond);

constexpr int kFunctions = 8;
// 8 functions of 200 000 points give 1.6 million points per synthesis.
constexpr int kPoints = 200000;

// A frequency event of 8 forces, each with a function of 200 000 points in
// one function file, set up once on a store in a scratch directory.
struct SynthesisEvent {
  std::filesystem::path dir;
  std::string permanent, scratch, file;
  std::vector<int> event = std::vector<int>(428, 0);
  std::vector<int> ints = std::vector<int>(20 * kFunctions, 0);
  std::vector<double> reals = std::vector<double>(10 * kFunctions, 0.0);
  std::vector<ADF_file_rec_s> references;
  std::vector<float> work = std::vector<float>(1 << 20, 0.0f);
  std::vector<int> memory = std::vector<int>(1 << 22, 0);
  GRAFEL_op2_unit_s metres{1, 15, 8};
  int status = 0;

  SynthesisEvent() {
    // The process id makes the directory unique to each run; the destructor removes it with all
    // its files.
    dir = std::filesystem::temp_directory_path() / ("vorsk-bench-excitation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    permanent = (dir / "event.sef").string();
    scratch = (dir / "event.spf").string();
    file = (dir / "input.afu").string();
    MRN_AFU_create_empty_afu(file.c_str());
    std::vector<float> x(kPoints), y(kPoints);
    // The abscissas run 0, 0.5, …, 99 999.5.
    for (int i = 0; i < kPoints; ++i) x[i] = 0.5f * static_cast<float>(i);
    for (int k = 1; k <= kFunctions; ++k) {
      // Function k takes k plus a sawtooth of period 1 000: for k = 3 and i = 1 234, y = 3 + 0.234
      // = 3.234.
      for (int i = 0; i < kPoints; ++i) y[i] = static_cast<float>(k) + 1e-3f * static_cast<float>(i % 1000);
      MRN_adf_header_s h;
      MRN_AFU_init_adf_header(&h);
      h.ints[3] = k;
      h.control[4] = 1;
      h.control[11] = 2;
      h.control[13] = kPoints;
      MRN_AFU_add_record(file.c_str(), -1, &h, x.data(), y.data(), kPoints, 0, 0);
      ints[20 * (k - 1) + 16] = 1;
      ints[20 * (k - 1) + 19] = k;
      reals[10 * (k - 1)] = 1.0;
      // Every force refers to the same function file.
      references.push_back({file.c_str(), -1, 0, nullptr});
    }
    // field(k) is event[245 + k], so field(1) is the first word copied into Xihdfld3 and field k
    // lands at Xihdfld3[k − 1].
    auto field = [&](int k) -> int& { return event[static_cast<size_t>(245 + k)]; };
    field(2) = 3;
    field(26) = kFunctions;
    field(41) = field(42) = field(43) = -1;
    field(52) = 1;
    field(53) = 5;
    field(54) = kPoints - 1;
    Xnvevdef = event.data();
    std::memcpy(Xihdfld3, event.data() + 246, sizeof Xihdfld3);
    vorsk::set_float_field(Xihdfld4, 1, 0.0f);
    // The float fields run from 0 to 0.5 × 199 999 = 99 999.5, matching the first and last
    // abscissas of the functions.
    vorsk::set_float_field(Xihdfld4, 2, 0.5f * static_cast<float>(kPoints - 1));
    Xia_dyfrc = ints.data();
    Xra_dyfrc = reals.data();
    Xafu_input = references.data();
    Xop2flut = &metres;
    Xprmhm_name = permanent.data();
    Xscrhm_name = scratch.data();
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    DSTINIT(&Xdstore_size);
    const int words = static_cast<int>(memory.size());
    DUHINIT(memory.data(), &words, &status);
    const int number = 1;
    int modal = 0;
    // EVNEXCF runs only after a successful DUHINIT; a nonzero status makes the benchmark skip.
    if (status == 0) EVNEXCF(Xlcbdb, memory.data(), &number, &modal, &status);
  }
  ~SynthesisEvent() {
    int close = 0, closed = 0;
    // The store is closed before the globals are cleared and before its files are removed with the
    // directory.
    DUHCLOS(memory.data(), &close, &closed);
    Xnvevdef = nullptr;
    Xia_dyfrc = nullptr;
    Xra_dyfrc = nullptr;
    Xafu_input = nullptr;
    Xop2flut = nullptr;
    Xprmhm_name = Xscrhm_name = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Each iteration: the synthesis, then its reference (each function read once
// as a whole and its column written once, the frequency list written once).
void BM_FrequencySynthesis(benchmark::State& state) {
  SynthesisEvent e;
  if (e.status != 0) {
    state.SkipWithError("the set-up failed");
    return;
  }
  // The list holds the same abscissas as the functions, so the reference writes the same frequency
  // column the synthesis does.
  std::vector<float> values(2 * static_cast<size_t>(kPoints)), list(kPoints);
  for (int i = 0; i < kPoints; ++i) list[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i);
  // The columns the synthesis writes: the frequency list and each function.
  auto reference = [&] {
    int status = 0;
    {
      const int first = 1, column = 1, type = vorsk::store::kRealSingle, mode = 2;
      int n = kPoints;
      // The frequency list goes into column 1 of the abscissa matrix as one write of 200 000 real
      // values.
      DUHWRIT(e.memory.data(), &vorsk::excitation::kAbscissaMatrix, &mode, &column, &first, &n, &type, list.data(),
              &status);
    }
    // The loop stops at the first failing read or write, and that status is returned.
    for (int k = 1; k <= kFunctions && status == 0; ++k) {
      const int first = 1, type = vorsk::store::kComplexSingle, part = 2, number = 101, mode = 2;
      int n = kPoints;
      // Each function is read whole into values, two floats per point, then written as column k of
      // matrix 101.
      afu_read_excitation_function(&k, &first, &n, &type, values.data(), &part, &status, &e.metres, e.file.c_str());
      if (status == 0) DUHWRIT(e.memory.data(), &number, &mode, &k, &first, &n, &type, values.data(), &status);
    }
    benchmark::DoNotOptimize(status);
    return status;
  };
  vorsk::bench::SideBySide ratios;
  const int flag = 0, event = 1, extra = 0;
  int status = 0, reference_status = 0;
  for (auto _ : state) {
    // Each iteration always times the synthesis before the reference, and ratios.add receives both
    // times.
    const auto ours = vorsk::bench::seconds_of([&] {
      EVNSYNF(&flag, e.memory.data(), &event, &extra, &status);
      benchmark::DoNotOptimize(status);
    });
    const auto plain = vorsk::bench::seconds_of([&] { reference_status = reference(); });
    ratios.add(state, ours, plain);
  }
  if (status != 0) state.SkipWithError("the synthesis failed");
  if (reference_status != 0) state.SkipWithError("the reference failed");
  ratios.report(state);
  // Each iteration counts 8 × 200 000 = 1.6 million points.
  state.SetItemsProcessed(state.iterations() * kFunctions * kPoints);
}
// The iteration count is fixed at 21.
BENCHMARK(BM_FrequencySynthesis)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
