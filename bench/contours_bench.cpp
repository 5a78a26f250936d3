// Contour evaluators against the recoveries they make, in one program.
// BM_DisplacementContourRecovered: a displacement contour of 142 x 142 grids
// (20 164), 100 modes, 200 lines, on the library's recovery (EVNRSPN), beside
// the EVNRSPN calls alone. BM_DisplacementContour and BM_ShellStressPeaks
// (stress peaks of 2 000 shells over 200 points) use a stand-in recovery on
// the recovery seam that forms the per-mode table of the item (6 x 100) times
// the modal response (100 x 200) by a plain loop into matrix 999, so that the
// evaluator's own share shows. Each iteration times the recoveries alone, then
// the evaluator; the counter "ratio" is the median over the iterations of
// the evaluator's time over the recoveries' time in the same iteration, with
// "ratio_min" and "ratio_max" their range. The displacement contours run
// with the in-memory contour writer (second argument 1) and without it (0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

#ifdef VORSK_BENCH_RECOVERY_FIXTURE
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#endif

namespace {

constexpr int kModes = 100;
constexpr int kPoints = 200;
constexpr int kRows = 6;

// Built once on first use and shared by every call: entry c * kModes + m is mode m at point c,
// with values cycling at period 997 from -0.3 to 0.696.
std::vector<float>& modal_response() {
  static std::vector<float> q = [] {
    std::vector<float> v(static_cast<size_t>(kModes) * kPoints);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001f * static_cast<float>(i % 997) - 0.3f;
    return v;
  }();
  return q;
}

// Table of the item times the modal response, into matrix `result`.
void recover(int* memory, int id, int point, const int* result, int* rows, int* status) {
  // Both buffers are static, so every call reuses them instead of allocating.
  static std::vector<float> table(static_cast<size_t>(kRows) * kModes), out(static_cast<size_t>(kRows) * kPoints);
  for (int m = 0; m < kModes; ++m)
    for (int r = 0; r < kRows; ++r) table[static_cast<size_t>(m * kRows + r)] = 0.01f * static_cast<float>((id + point + r + m) % 13);
  const std::vector<float>& q = modal_response();
  // Column c of out holds the six values at point c: the sum over modes m of table column m times
  // q(c, m).
  for (int c = 0; c < kPoints; ++c) {
    float* y = &out[static_cast<size_t>(c * kRows)];
    for (int r = 0; r < kRows; ++r) y[r] = 0.0f;
    for (int m = 0; m < kModes; ++m) {
      const float qm = q[static_cast<size_t>(c * kModes + m)];
      const float* t = &table[static_cast<size_t>(m * kRows)];
      for (int r = 0; r < kRows; ++r) y[r] += t[r] * qm;
    }
  }
  int type = vorsk::store::kRealSingle, form = vorsk::store::kForm, rows_made = kRows, columns = kPoints;
  // Creates result as a 6 x 200 real matrix; callers kill 999 before each call so it is created
  // anew.
  DUHCRE(memory, result, &type, &form, &rows_made, &columns, status);
  // On a failed create it returns with rows left as given.
  if (*status != 0) return;
  const int whole = 3, zero = 0;
  int count = 0;
  // Mode 3 with start and count zero writes the whole matrix from out in one call; rows is set to
  // kRows whatever the write's status.
  DUHWRIT(memory, result, &whole, &zero, &zero, &count, &type, out.data(), status);
  *rows = kRows;
}

// Has the parameter list of the recovery seam's deterministic entry; it reads only memory, id,
// point, result, rows and status, and a null point counts as point 0.
void stand_in(const int*, int* memory, const int*, const void*, const int*, const int*, const int* id, const int*,
              const int* point, const int*, const int*, const int*, const int*, const int*, const double*,
              const int* result, int* rows, int* status) {
  recover(memory, *id, point != nullptr ? *point : 0, result, rows, status);
}

// Owns one store for a benchmark: a per-process temporary folder, the store array of 1 << 24 ints
// and a float work array of 1 << 22 published through Xdstore. The constructor opens the store;
// the destructor closes it, clears the globals and removes the folder.
struct Store {
  std::filesystem::path dir;
  std::string permanent, scratch;
  std::vector<int> memory;
  std::vector<float> work;
  Store() : memory(1 << 24, 0), work(1 << 22, 0.0f) {
    dir = std::filesystem::temp_directory_path() / ("vorsk-bench-contours-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    permanent = (dir / "c.sef").string();
    scratch = (dir / "c.spf").string();
    // Raw pointers into the member strings, so the Store must outlive every store call.
    Xprmhm_name = permanent.data();
    Xscrhm_name = scratch.data();
    int words = static_cast<int>(memory.size()), status = 0, mode = 0, method = 0, keep = 0, kind = 0;
    DUHINIT(memory.data(), &words, &status);
    DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    int size = Xdstore_size;
    DSTINIT(&size);
  }
  ~Store() {
    int mode = 0, status = 0;
    DUHCLOS(memory.data(), &mode, &status);
    Xprmhm_name = Xscrhm_name = nullptr;
    Xdstore = nullptr;
    Xdstore_size = 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Drops matrix number with keep 0; the benchmarks call it before each recover so matrix 999 is
  // created anew.
  void kill(int number) {
    const int keep = 0;
    int status = 0;
    DUHKIL(memory.data(), &number, &keep, &status);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Evaluator over reference, one ratio per iteration: the median and range.
class Ratios {
 public:
  void add(double evaluator, double reference) { ratios_.push_back(evaluator / reference); }
  void report(benchmark::State& state) {
    if (ratios_.empty()) return;
    std::sort(ratios_.begin(), ratios_.end());
    const size_t n = ratios_.size();
    // Median: 5 sorted ratios give index 2, while 4 give the mean of indices 1 and 2.
    state.counters["ratio"] = n % 2 == 1 ? ratios_[n / 2] : 0.5 * (ratios_[n / 2 - 1] + ratios_[n / 2]);
    state.counters["ratio_min"] = ratios_.front();
    state.counters["ratio_max"] = ratios_.back();
  }

 private:
  std::vector<double> ratios_;
};

// Times EVNERSP over `nodes` node ids at kPoints points with stand_in as the recovery; second
// argument 0 also replaces the write seam with one that writes nothing and returns 0, so the
// evaluator runs without the contour writer.
void BM_DisplacementContour(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  Store store;
  vorsk::requests::recovery_seam().deterministic = &stand_in;
  if (state.range(1) == 0) {
    vorsk::requests::recovery_seam().write = [](OP2_file_control_s*, OP2_file_control_s*, TQ_OP2_add_data_s*,
                                                const OP2_ele_info_s*, const float*, const int*, int*, const int*,
                                                const int*, const int*, const int*, const int*,
                                                const int*) { return 0; };
  }
  Xndatyp = vorsk::store::kRealSingle;
  Xanalmsk = 2;
  Xihdfld3[1] = 2;
  Xihdfld3[51] = 1;
  Xihdfld3[53] = kPoints - 1;
  vorsk::set_float_field(Xihdfld4, 1, 0.0f);
  vorsk::set_float_field(Xihdfld4, 2, 1.0f);
  const int in_memory = 1, even = 2;
  // Option field 300 is 1 in both variants; they differ only in the write seam set above.
  tq_set_option_field(1, 300, &in_memory);
  tq_set_option_field(1, 36, &even);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
  tq_contour_result_create(&Xcontour_result);
  TQ_OP2_add_data_s* data = nullptr;
  op2_add_data_create(&data);
  data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  OP2_init_virtual_IDENT148(data->ident);
  // Xop2wtpm points at data, so both are released together in the teardown.
  Xop2wtpm = data;
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  TQ_SOLVE_callback_data.total = nodes;

  // flags marks all 200 points as selected, and numbers gives them as 1 to 200.
  std::vector<int> ids(static_cast<size_t>(nodes)), flags(kPoints, 1), numbers(kPoints);
  for (int i = 0; i < nodes; ++i) ids[static_cast<size_t>(i)] = i + 1;
  for (int k = 0; k < kPoints; ++k) numbers[static_cast<size_t>(k)] = k + 1;
  Ratios ratios;
  // Each iteration first times the recoveries alone, one recover per node at point 0, then times
  // EVNERSP; only the evaluator's time becomes the iteration time, and the pair goes to ratios.
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nodes; ++i) {
      store.kill(999);
      int rows = 0, status = 0;
      const int result = 999;
      recover(store.memory.data(), ids[static_cast<size_t>(i)], 0, &result, &rows, &status);
    }
    // Drops the last recovered matrix so EVNERSP starts with no matrix 999 in the store.
    store.kill(999);
    const double reference = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    const int context = 0, kind = 1, event = 0, n = kPoints, none = 0;
    int status = 0;
    EVNERSP(&context, store.memory.data(), &kind, &event, &n, flags.data(), numbers.data(), nullptr, &none,
            ids.data(), &nodes, &status);
    const double evaluator = seconds_since(t0);
    if (status != 0) state.SkipWithError("EVNERSP failed");
    state.SetIterationTime(evaluator);
    ratios.add(evaluator, reference);
  }
  ratios.report(state);
  // Restores the default recovery and writer so later benchmarks do not inherit stand_in or the
  // no-op write.
  vorsk::requests::reset_recovery_seam();
  TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  OP2_wrt_param_free(data);
  Xop2wtpm = nullptr;
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
  const int off = 0;
  tq_set_option_field(1, 300, &off);
}
// 20,000 nodes with the contour writer, then without, five iterations each.
BENCHMARK(BM_DisplacementContour)->Args({20000, 1})->Args({20000, 0})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Times EVNEVPK over `shells` quads with stand_in recovering and the write seam always a no-op,
// against a reference of eight recovers per shell.
void BM_ShellStressPeaks(benchmark::State& state) {
  const int shells = static_cast<int>(state.range(0));
  Store store;
  vorsk::requests::recovery_seam().deterministic = &stand_in;
  vorsk::requests::recovery_seam().write = [](OP2_file_control_s*, OP2_file_control_s*, TQ_OP2_add_data_s*,
                                              const OP2_ele_info_s*, const float*, const int*, int*, const int*,
                                              const int*, const int*, const int*, const int*, const int*) { return 0; };
  // The evaluation state this benchmark sets, given back at its end so that
  // benchmarks after it in the same run start as they would alone.
  const int analysis = Xanalmsk, kind_field = Xihdfld3[1];
  Xanalmsk = 3;
  Xihdfld3[1] = 3;
  // Option field 232 gets the value named all and is set to 0 at the end, not to the value it had
  // before.
  const int all = 11111110;
  tq_set_option_field(1, 232, &all);
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  TQ_SOLVE_callback_data.total = shells;
  std::vector<OP2_ele_info_s> table(static_cast<size_t>(shells));
  std::vector<int> ids(static_cast<size_t>(shells));
  // Same element pattern as the quad writer benchmark: ids 1 to shells, nodes e + 1 to e + 4,
  // neighbours sharing three nodes.
  for (int e = 0; e < shells; ++e) {
    OP2_ele_info_s& info = table[static_cast<size_t>(e)];
    info.id = ids[static_cast<size_t>(e)] = e + 1;
    info.type = 33;
    info.dimension = 2;
    info.node_count = info.corner_count = 4;
    for (int k = 0; k < 4; ++k) info.nodes[k] = info.corners[k] = e + k + 1;
  }
  // Xeleinfo points into table, so it is cleared before table is destroyed at the end of the
  // function.
  Xeleinfo = table.data();
  Xnmevlem = shells;
  Ratios ratios;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Four corners times two layers gives eight recovers per shell, 16,000 per iteration for 2,000
    // shells; the point passed is the corner's node id, so both layers repeat the same inputs.
    for (int e = 0; e < shells; ++e)
      for (int p = 0; p < 4; ++p)
        for (int layer = 0; layer < 2; ++layer) {
          store.kill(999);
          int rows = 0, status = 0;
          const int result = 999;
          recover(store.memory.data(), ids[static_cast<size_t>(e)], table[static_cast<size_t>(e)].corners[p], &result,
                  &rows, &status);
        }
    store.kill(999);
    const double reference = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    // One point (n = 1), with only the first of the four flags set.
    const int context = 0, kind = 3, event = 0, n = 1, flags[4] = {1, 0, 0, 0};
    int status = 0;
    EVNEVPK(&context, store.memory.data(), &kind, &event, &n, flags, ids.data(), &shells, &status);
    const double evaluator = seconds_since(t0);
    if (status != 0) state.SkipWithError("EVNEVPK failed");
    state.SetIterationTime(evaluator);
    ratios.add(evaluator, reference);
  }
  ratios.report(state);
  vorsk::requests::reset_recovery_seam();
  TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  // The saved Xanalmsk and Xihdfld3[1] go back after the globals pointing into local data are
  // cleared.
  Xeleinfo = nullptr;
  Xnmevlem = 0;
  Xanalmsk = analysis;
  Xihdfld3[1] = kind_field;
  const int none = 0;
  tq_set_option_field(1, 232, &none);
}
BENCHMARK(BM_ShellStressPeaks)->Arg(2000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- on the library's recovery ------------------------------------------------------------

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

// A frequency event over a grid of side x side grids with `modes` modes and
// `lines` lines, its modal responses written into the store.
struct RecoveryRun {
  // The fixture gets the model and store sizes 1 << 24 and 1 << 22; each mode k gets one event
  // record with 2 and k in ints 1 and 2 and 1 + k as its first float, e.g. mode 3 gives 4.0.
  RecoveryRun(int side, int modes, int lines) : fixture(model(side, modes), 1 << 24, 1 << 22) {
    event.header3(2) = 3;
    event.header3(3) = 1;
    for (int k = 1; k <= modes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.01f});
    }
    // Header fields 24, 28 and 7 all give the mode count, and field 54 gives lines - 1 = 199.
    event.header3(24) = event.header3(28) = event.header3(7) = modes;
    event.header3(52) = 1;
    event.header3(54) = lines - 1;
    event.floats[0] = 0.5f;
    // The float range 0.5 to 0.5 * lines = 100 matches the line frequencies written into hz below.
    event.floats[1] = 0.5f * static_cast<float>(lines);
    event.int_options[35] = 2;    // the abscissa of even steps
    event.int_options[299] = 1;   // contours in memory
    // A failed fixture leaves ok false, which the benchmark turns into a skip.
    if (fixture.status() != 0) return;
    std::vector<float> hz(static_cast<size_t>(lines)), q(2 * static_cast<size_t>(lines) * modes);
    for (int i = 0; i < lines; ++i) hz[static_cast<size_t>(i)] = 0.5f * (i + 1);
    // q holds 2 * lines * modes = 40,000 floats cycling at period 991; the same values go into
    // matrices 103, 104 and 105.
    for (size_t i = 0; i < q.size(); ++i) q[i] = 0.001f * static_cast<float>(i % 991) - 0.4f;
    // Matrix 100 holds the line frequencies 0.5, 1.0, ..., 100.0 as type 2 in one column; && stops
    // at the first failed write, and ok is true only when all four return 0.
    ok = write(100, 2, lines, 1, hz.data()) && write(103, 5, lines, modes, q.data()) &&
         write(104, 5, lines, modes, q.data()) && write(105, 5, lines, modes, q.data());
  }
  // Builds side * side grids in a plane, grid (i, j) with id i * side + j + 1 at x = j and y = i;
  // side 142 gives 20,164 grids.
  static quillet::ModalModel model(int side, int modes) {
    quillet::ModalModel m;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) m.grids.push_back({i * side + j + 1, 0, 0, 1.0 * j, 1.0 * i, 0});
    vorsk::test::add_plain_modes(m, modes);
    return m;
  }
  bool write(int number, int type, int rows, int columns, const float* values) {
    return fixture.write(number, type, rows, columns, values) == 0;
  }
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
  bool ok = false;
};

// EVNERSP of a displacement contour beside the EVNRSPN calls it makes, both
// on the library's recovery; argument 1 with the in-memory writer, 0 without.
void BM_DisplacementContourRecovered(benchmark::State& state) {
  // The same ratio as BM_DisplacementContour but on the library's recovery: each iteration calls
  // EVNRSPN once per grid into 999, then EVNERSP over all grids and lines.
  const int side = static_cast<int>(state.range(0)), modes = 100, lines = 200;
  RecoveryRun run(side, modes, lines);
  if (!run.ok) return state.SkipWithError("set-up failed");
  run.fixture.select(run.event, 1, 5);
  int* memory = run.fixture.memory();
  if (state.range(1) == 0) {
    vorsk::requests::recovery_seam().write = [](OP2_file_control_s*, OP2_file_control_s*, TQ_OP2_add_data_s*,
                                                const OP2_ele_info_s*, const float*, const int*, int*, const int*,
                                                const int*, const int*, const int*, const int*,
                                                const int*) { return 0; };
  }
  tq_contour_result_create(&Xcontour_result);
  TQ_OP2_add_data_s* data = nullptr;
  op2_add_data_create(&data);
  data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  OP2_init_virtual_IDENT148(data->ident);
  Xop2wtpm = data;
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  const int nodes = side * side;
  TQ_SOLVE_callback_data.total = nodes;
  std::vector<int> ids(static_cast<size_t>(nodes)), flags(lines, 1), numbers(lines);
  for (int i = 0; i < nodes; ++i) ids[static_cast<size_t>(i)] = i + 1;
  for (int k = 0; k < lines; ++k) numbers[static_cast<size_t>(k)] = k + 1;
  Ratios ratios;
  for (auto _ : state) {
    // Reset at the start of every iteration so each pair of timings begins from the same values.
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    auto t0 = std::chrono::steady_clock::now();
    // One zero int fills all seven scratch arguments, and the nine direction cosines are zero.
    int context = 0, event = 0, code = 1, selector = 0, scratch = 0, rows = 0, status = 0;
    const int result = 999, keep = 0;
    const double cosines[9] = {};
    // Each grid's recovery drops 999 first; any failed EVNRSPN ends the benchmark with no ratios
    // reported.
    for (const int id : ids) {
      DUHKIL(memory, &result, &keep, &status);
      EVNRSPN(&context, memory, &event, nullptr, &code, &selector, &id, &scratch, &scratch, &scratch, &scratch,
              &scratch, &scratch, &scratch, cosines, &result, &rows, &status);
      if (status != 0) return state.SkipWithError("EVNRSPN failed");
    }
    // Drops the last result so EVNERSP starts without matrix 999.
    DUHKIL(memory, &result, &keep, &status);
    const double reference = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    const int kind = 1, n = lines, none = 0;
    EVNERSP(&context, memory, &kind, &event, &n, flags.data(), numbers.data(), nullptr, &none, ids.data(), &nodes,
            &status);
    const double evaluator = seconds_since(t0);
    if (status != 0) return state.SkipWithError("EVNERSP failed");
    state.SetIterationTime(evaluator);
    ratios.add(evaluator, reference);
  }
  ratios.report(state);
  vorsk::requests::reset_recovery_seam();
  TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  Xop2wtpm = nullptr;
  OP2_wrt_param_free(data);
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
}
// 142 x 142 = 20,164 grids with and without the contour writer, and 20 x 20 = 400 grids with it.
BENCHMARK(BM_DisplacementContourRecovered)
    ->Args({142, 1})
    ->Args({142, 0})
    ->Args({20, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
