// Node functions of a frequency event through the function evaluator, side by
// side with the recovery calls it makes run alone: the evaluator's own cost
// (header reads, the component, the record appended to the AFU file) is the
// ratio of the two. BM_NodeFunctions runs on a stand-in recovery (a plain
// loop), BM_NodeFunctionsRecovered on the library's own (EVNRSPN over a
// modal file); the latter's counter "ratio" is the evaluator's best time over
// the recoveries' best time, with the median and range of the per-iteration
// ratios beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

#ifdef VORSK_BENCH_RECOVERY_FIXTURE
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#endif

namespace {

constexpr int kModes = 100;
constexpr int kFrequencies = 2000;
constexpr int kNodes = 2000;

// Stand-in of the deterministic recovery of a node: Σk φk(row) Hk(f) over 100
// modes into matrix 999 (6 complex rows, one column per frequency), with the
// per-mode table and the modal responses held in memory.
struct Modal {
  std::vector<float> shapes;     // 6 x modes per node pattern
  std::vector<float> responses;  // modes x frequencies complex
  std::vector<float> result;     // 6 x frequencies complex
  Modal() : shapes(6 * kModes), responses(2 * static_cast<size_t>(kModes) * kFrequencies), result(12 * kFrequencies) {
    for (int k = 0; k < kModes; ++k) {
      for (int r = 0; r < 6; ++r) shapes[static_cast<size_t>(r * kModes + k)] = std::sin(0.1f * (k + 1) * (r + 1));
      for (int f = 0; f < kFrequencies; ++f) {
        const size_t at = 2 * (static_cast<size_t>(f) * kModes + k);
        responses[at] = 1.0f / (1.0f + k + 0.01f * f);
        responses[at + 1] = 0.5f / (2.0f + k + 0.02f * f);
      }
    }
  }
};
Modal& modal() {
  static Modal m;
  return m;
}

void recovery(const int*, int* memory, const int*, const void*, const int*, const int*, const int* id, const int*,
              const int*, const int*, const int*, const int*, const int*, const int*, const double*,
              const int* matrix, int* rows, int* status) {
  Modal& m = modal();
  const float scale = 1.0f + 0.001f * static_cast<float>(*id);
  for (int f = 0; f < kFrequencies; ++f) {
    const float* h = m.responses.data() + 2 * static_cast<size_t>(f) * kModes;
    for (int r = 0; r < 6; ++r) {
      const float* phi = m.shapes.data() + static_cast<size_t>(r) * kModes;
      double re = 0.0, im = 0.0;
      for (int k = 0; k < kModes; ++k) {
        re += static_cast<double>(phi[k]) * h[2 * k];
        im += static_cast<double>(phi[k]) * h[2 * k + 1];
      }
      m.result[12 * static_cast<size_t>(f) + 2 * r] = static_cast<float>(re) * scale;
      m.result[12 * static_cast<size_t>(f) + 2 * r + 1] = static_cast<float>(im) * scale;
    }
  }
  const int type = vorsk::store::kComplexSingle, form = vorsk::store::kForm, six = 6, columns = kFrequencies, one = 1;
  DUHCRE(memory, matrix, &type, &form, &six, &columns, status);
  if (*status == 0) DUHWRSM(memory, matrix, &one, &six, &one, &columns, &type, m.result.data(), status);
  *rows = 6;
}

struct Evaluation {
  std::filesystem::path dir;
  std::string permanent, scratch, afu;
  std::vector<int> memory = std::vector<int>(1 << 24, 0);
  std::vector<float> work = std::vector<float>(1 << 24, 0.0f);
  int offset = 0;
  int status = 0;

  Evaluation() {
    dir = std::filesystem::temp_directory_path() / ("vorsk-bench-functions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    permanent = (dir / "f.sef").string();
    scratch = (dir / "f.spf").string();
    afu = (dir / "f.afu").string();
    Xprmhm_name = permanent.data();
    Xscrhm_name = scratch.data();
    Xafu_output = afu.data();
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    DSTINIT(&Xdstore_size);
    int words = static_cast<int>(memory.size()), mode = 0, method = 0, keep = 0, kind = 0;
    DUHINIT(memory.data(), &words, &status);
    if (status == 0) DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
    Xanalmsk = 3;
    Xihdfld3[1] = 3;
    Xihdfld3[51] = 1;
    Xevalmsk = 11;
    const int store_file = -1, on = 1;
    tq_set_option_field(1, 61, &store_file);
    tq_set_option_field(1, 51, &on);
    vorsk::set_float_field(Xiopfld2, 51, 1.0f);
    Xielmid = 0;  // node functions: no element current, as the function driver sets
    vorsk::requests::recovery_seam().deterministic = &recovery;
    // One header per node: displacement, component 0, 2000 even frequencies.
    const int one = 1;
    int size = kNodes * vorsk::requests::kHeaderBlockWords;
    DSTALLO(&one, &size, &offset, &status);
    for (int i = 0; i < kNodes && status == 0; ++i) {
      int* h = vorsk::requests::store_ints(offset) + i * vorsk::requests::kHeaderBlockWords;
      const int fkind = 12, quantity = 1, spacing = 1, id = i + 1, component = 0, zero = 0, points = kFrequencies;
      const float position[3] = {}, first = 1.0f, step = 1.0f;
      int f70 = 0, f71 = 0;
      DUFHDCR(&fkind, h, &quantity, &spacing, &id, &component, position, &zero, &zero, &points, &first, &step, &f70,
              &f71, h, h + 128, &zero, &zero, nullptr, &status);
    }
  }
  ~Evaluation() {
    vorsk::requests::reset_recovery_seam();
    int close = 0, closed = 0;
    DUHCLOS(memory.data(), &close, &closed);
    Xafu_output = nullptr;
    Xprmhm_name = Xscrhm_name = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_NodeFunctions(benchmark::State& state) {
  Evaluation e;
  if (e.status != 0) return state.SkipWithError("the set-up failed");
  int status = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(e.afu);
    Xrecord_eval_index = 0;
    state.ResumeTiming();
    const int context = 0, type = 1, event = 0;
    int count = kNodes;
    EVNEFUN(&context, e.memory.data(), &type, &event, &count, &e.offset, &status);
    benchmark::DoNotOptimize(status);
  }
  if (status != 0) state.SkipWithError("the evaluation failed");
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_NodeFunctions)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same recovery calls alone (matrix 999 deleted before each, as the evaluator does).
void BM_NodeFunctionsRecoveryAlone(benchmark::State& state) {
  Evaluation e;
  if (e.status != 0) return state.SkipWithError("the set-up failed");
  int status = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kNodes && status == 0; ++i) {
      const int number = 999, keep = 0, zero = 0, context = 0, event = 0, code = 1;
      int ignored = 0, rows = 0, scratch = 0;
      const double cosines = 0.0;
      DUHKIL(e.memory.data(), &number, &keep, &ignored);
      recovery(&context, e.memory.data(), &event, nullptr, &code, &zero, &i, &scratch, &scratch, &zero, &zero,
               &scratch, &scratch, &scratch, &cosines, &number, &rows, &status);
    }
    benchmark::DoNotOptimize(status);
  }
  if (status != 0) state.SkipWithError("the recovery failed");
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_NodeFunctionsRecoveryAlone)->Unit(benchmark::kMillisecond)->Iterations(2);


// ---- on the library's recovery ------------------------------------------------------------

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of every thread of the process, in seconds.
double process_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The toolkit looks for its installation folder (PMRX_BASE_DIR with a
// pmstructures folder), as a host has it; without one every node-axes query
// would report the missing installation. Made for the run when none is set.
struct InstallationFolder {
  std::filesystem::path made;
  InstallationFolder() {
    if (std::getenv("PMRX_BASE_DIR") != nullptr) return;
    std::error_code error;
    made = std::filesystem::temp_directory_path(error) / ("vorsk-bench-install-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made / "pmstructures", error);
    if (error) {
      made.clear();
      return;
    }
    ::setenv("PMRX_BASE_DIR", made.c_str(), 1);
  }
  ~InstallationFolder() {
    if (made.empty()) return;
    ::unsetenv("PMRX_BASE_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  }
};

// A frequency event over `nodes` grids with kModes modes and kFrequencies
// lines, its modal responses written into the store, and one displacement
// function header (component 0) per grid on the work store.
struct RecoveredEvaluation {
  explicit RecoveredEvaluation(int nodes) : fixture(model(nodes), 1 << 24, 1 << 22) {
    event.header3(2) = 3;
    event.header3(3) = 1;
    for (int k = 1; k <= kModes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.01f});
    }
    event.header3(24) = event.header3(28) = event.header3(7) = kModes;
    event.header3(52) = 1;
    event.header3(54) = kFrequencies - 1;
    event.floats[0] = 0.5f;
    event.floats[1] = 0.5f * static_cast<float>(kFrequencies);
    event.int_options[50] = 1;   // displacement
    event.int_options[60] = -1;  // records to the file only
    event.float_options[50] = 1.0f;
    if (fixture.status() != 0) return;
    fixture.select(event, 11, 5);
    std::vector<float> hz(kFrequencies), q(2 * static_cast<size_t>(kFrequencies) * kModes);
    for (int i = 0; i < kFrequencies; ++i) hz[static_cast<size_t>(i)] = 0.5f * (i + 1);
    for (size_t i = 0; i < q.size(); ++i) q[i] = 0.001f * static_cast<float>(i % 991) - 0.4f;
    if (!write(100, 2, kFrequencies, 1, hz.data()) || !write(103, 5, kFrequencies, kModes, q.data())) return;
    afu = (std::filesystem::temp_directory_path() / ("vorsk-bench-recovered-" + std::to_string(::getpid()) + ".afu"))
              .string();
    Xafu_output = afu.data();
    const int one = 1;
    int size = nodes * vorsk::requests::kHeaderBlockWords, status = 0;
    DSTALLO(&one, &size, &offset, &status);
    for (int i = 0; i < nodes && status == 0; ++i) {
      int* h = vorsk::requests::store_ints(offset) + i * vorsk::requests::kHeaderBlockWords;
      const int fkind = 12, quantity = 1, spacing = 1, id = i + 1, component = 0, zero = 0, points = kFrequencies;
      const float position[3] = {}, first = 0.5f, step = 0.5f;
      int f70 = 0, f71 = 0;
      DUFHDCR(&fkind, h, &quantity, &spacing, &id, &component, position, &zero, &zero, &points, &first, &step, &f70,
              &f71, h, h + 128, &zero, &zero, nullptr, &status);
    }
    // Every output point, as the function creators leave it, and no element
    // current, as the function driver sets for node functions (an element
    // evaluator run before, such as the peaks, leaves its last element).
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    Xielmid = 0;
    ok = status == 0;
  }
  ~RecoveredEvaluation() {
    Xafu_output = nullptr;
    std::error_code ignored;
    if (!afu.empty()) std::filesystem::remove(afu, ignored);
  }
  static quillet::ModalModel model(int nodes) {
    quillet::ModalModel m;
    for (int i = 0; i < nodes; ++i) m.grids.push_back({i + 1, 0, 0, 1.0 * (i % 50), 1.0 * (i / 50), 0});
    vorsk::test::add_plain_modes(m, kModes);
    return m;
  }
  bool write(int number, int type, int rows, int columns, const float* values) {
    return fixture.write(number, type, rows, columns, values) == 0;
  }
  InstallationFolder installation;
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
  std::string afu;
  int offset = 0;
  bool ok = false;
};

// EVNEFUN over the node functions beside the EVNRSPN calls it makes, both on
// the library's recovery. Each iteration times the recoveries alone and the
// evaluator, taking turns at going first; the counter "ratio" is the
// evaluator's best time over the recoveries' best time, "median", "low" and
// "high" those of the ratios of the iterations; "cpu" the median of the
// iterations' ratios of processor time (all threads of the process), which
// shows how much of the gain is work done beside the recoveries rather than
// work saved.
void BM_NodeFunctionsRecovered(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  RecoveredEvaluation run(nodes);
  if (!run.ok) return state.SkipWithError("set-up failed");
  int* memory = run.fixture.memory();
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  double best_reference = 1e30, best_evaluator = 1e30;
  std::vector<double> ratios, cpu_ratios;
  double reference_cpu = 0.0, evaluator_cpu = 0.0;
  int context = 0, event = 0;
  // The recoveries alone; false when one failed.
  auto recoveries = [&](double& seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_seconds();
    int code = 1, selector = 0, scratch = 0, rows = 0, status = 0;
    const int result = 999, keep = 0;
    const double cosines[9] = {};
    for (int id = 1; id <= nodes; ++id) {
      DUHKIL(memory, &result, &keep, &status);
      EVNRSPN(&context, memory, &event, nullptr, &code, &selector, &id, &scratch, &scratch, &scratch, &scratch,
              &scratch, &scratch, &scratch, cosines, &result, &rows, &status);
      if (status != 0) return false;
    }
    DUHKIL(memory, &result, &keep, &status);
    seconds = seconds_since(t0);
    reference_cpu = process_seconds() - cpu0;
    return true;
  };
  // The evaluator onto a new function file; false when it failed.
  auto evaluation = [&](double& seconds) {
    std::error_code ignored;
    std::filesystem::remove(run.afu, ignored);
    Xrecord_eval_index = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_seconds();
    const int type = 1;
    int count = nodes, status = 0;
    EVNEFUN(&context, memory, &type, &event, &count, &run.offset, &status);
    seconds = seconds_since(t0);
    evaluator_cpu = process_seconds() - cpu0;
    return status == 0 && count == nodes;
  };
  // The two take turns at going first, so that neither gains from the order.
  bool reference_first = true;
  for (auto _ : state) {
    double reference = 0.0, evaluator = 0.0;
    const bool done = reference_first ? recoveries(reference) && evaluation(evaluator)
                                      : evaluation(evaluator) && recoveries(reference);
    if (!done) return state.SkipWithError("EVNRSPN or EVNEFUN failed");
    reference_first = !reference_first;
    state.SetIterationTime(evaluator);
    best_reference = std::min(best_reference, reference);
    best_evaluator = std::min(best_evaluator, evaluator);
    ratios.push_back(evaluator / reference);
    cpu_ratios.push_back(evaluator_cpu / reference_cpu);
  }
  state.counters["ratio"] = best_evaluator / best_reference;
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) {
    const size_t n = ratios.size();
    state.counters["median"] = n % 2 == 1 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    state.counters["low"] = ratios.front();
    state.counters["high"] = ratios.back();
    std::sort(cpu_ratios.begin(), cpu_ratios.end());
    state.counters["cpu"] = n % 2 == 1 ? cpu_ratios[n / 2] : 0.5 * (cpu_ratios[n / 2 - 1] + cpu_ratios[n / 2]);
  }
  TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
}
BENCHMARK(BM_NodeFunctionsRecovered)->Arg(2000)->Arg(20)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace
