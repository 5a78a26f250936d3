// Conversion of a stored event's excitation into the OP2 units: a complex
// force matrix of many frequency points, copied and converted column by column.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "grafel/grafel.h"
#include "store/store.hpp"

namespace {

void BM_StoredForcesToOp2Units(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  constexpr int kForces = 4;
  const auto dir = std::filesystem::temp_directory_path() / ("vorsk-bench-units-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string permanent = (dir / "event.sef").string(), scratch = (dir / "event.spf").string();
  Xprmhm_name = permanent.data();
  Xscrhm_name = scratch.data();
  // One copy of the force matrix plus 65536 spare floats; for example, 4096 rows give 4 x 4096 x 4
  // + 65536 = 131072.
  const int work_words = 4 * rows * kForces + (1 << 16);
  std::vector<float> work(static_cast<size_t>(work_words));
  Xdstore = work.data();
  Xdstore_size = work_words;
  DSTINIT(&work_words);
  const int memory_words = 1 << 22;
  std::vector<int> memory(memory_words, 0);
  int status = 0, mode = 0, keep = 0;
  DUHINIT(memory.data(), &memory_words, &status);
  // The zero in mode is passed for each of the option arguments.
  DUHOPINI(memory.data(), &mode, &mode, Xhmscrn, Xhmscrf, &keep, &mode, &status);

  // Forces on degrees of freedom 1-4 of an event in millimetres.
  std::vector<int> event(428, 0), ints(20 * kForces, 0);
  std::vector<double> reals(10 * kForces, 0.0);
  // The offset 246 is there because Xihdfld3 receives event[246..345], so these become Xihdfld3[1]
  // = 3 and Xihdfld3[25] = kForces.
  event[246 + 1] = 3;
  event[246 + 25] = kForces;
  // Word 1 of each 20-word force record takes the degree of freedom k + 1.
  for (int k = 0; k < kForces; ++k) ints[static_cast<size_t>(20 * k + 1)] = k + 1;
  Xnvevdef = event.data();
  std::copy_n(event.begin() + 246, 100, Xihdfld3);
  // This is set only in the copy; event itself keeps zero there.
  Xihdfld3[60] = 1;
  Xia_dyfrc = ints.data();
  Xra_dyfrc = reals.data();
  GRAFEL_op2_unit_s metres{1, 15, 8};
  Xop2flut = &metres;
  int number = 101, type = vorsk::store::kComplexSingle, form = vorsk::store::kForm, columns = kForces;
  DUHCRE(memory.data(), &number, &type, &form, &rows, &columns, &status);
  std::vector<float> values(static_cast<size_t>(2 * rows * kForces), 1.5f);
  // Mode 3 with zero index, start and count writes the whole rows x 4 matrix in one call.
  int whole = 3, zero = 0, count = 0;
  DUHWRIT(memory.data(), &number, &whole, &zero, &zero, &count, &type, values.data(), &status);

  // The matrix number is read back after the loop: a completed conversion leaves 10101 here.
  IHMFRC_1 = 101;
  for (auto _ : state) {
    int event_number = 0;
    EVNEXTCVT(memory.data(), &event_number, &status);
    benchmark::DoNotOptimize(status);
  }
  if (status != 0 || IHMFRC_1 != 10101) state.SkipWithError("the conversion failed");
  // Counts each force value once, for example 4096 x 4 = 16384 in each iteration.
  state.SetItemsProcessed(state.iterations() * rows * kForces);

  // The store is closed before the globals are cleared, because they point into this function's
  // local vectors.
  int close = 0;
  DUHCLOS(memory.data(), &close, &status);
  Xnvevdef = nullptr;
  Xia_dyfrc = nullptr;
  Xra_dyfrc = nullptr;
  Xop2flut = nullptr;
  Xdstore = nullptr;
  Xdstore_size = 0;
  Xprmhm_name = Xscrhm_name = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
// Run with 4096 and 65536 frequency points.
BENCHMARK(BM_StoredForcesToOp2Units)->Arg(1 << 12)->Arg(1 << 16);

}  // namespace
