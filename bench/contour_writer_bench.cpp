// The contour writer over many elements: quad stresses at a few steps, from
// the result matrix into the in-memory contour result; and complex node
// displacements at many steps, into the output file or into memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace {

// Store matrix number that both benchmarks create, fill and pass to op2_write_result_datablocks.
constexpr int kMatrix = 2005;
// Each element column of the quad matrix has kNodes * kSteps * kValues = 4 * 4 * 6 = 96 rows, and
// the write call is told kSteps steps.
constexpr int kSteps = 4;
constexpr int kValues = 6;
constexpr int kNodes = 4;

// Builds a fresh store in a per-process temporary folder, fills matrix kMatrix with one constant
// column per element and an element table of quads, then times only op2_write_result_datablocks
// with both file controls null, so each iteration rewrites the same results into the one in-memory
// contour result.
void BM_ContourWriterQuadStress(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / ("vorsk-bench-contour-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string permanent = (dir / "c.sef").string(), scratch = (dir / "c.spf").string();
  // The store keeps these raw pointers into the two strings, so the strings must outlive every
  // store call; both globals are cleared at the end before the strings go away.
  Xprmhm_name = permanent.data();
  Xscrhm_name = scratch.data();
  // The store's working array of 1 << 24 = 16,777,216 ints, its size passed to DUHINIT as words.
  std::vector<int> memory(1 << 24, 0);
  int words = static_cast<int>(memory.size()), status = 0, mode = 0, method = 0, keep = 0, kind = 0;
  DUHINIT(memory.data(), &words, &status);
  DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);

  const int rows = kNodes * kSteps * kValues, type = vorsk::store::kRealSingle, form = vorsk::store::kForm;
  int number = kMatrix;
  DUHCRE(memory.data(), &number, &type, &form, &rows, &elements, &status);
  std::vector<float> column(static_cast<size_t>(rows), 1.5f);
  // Column mode 2 with start 1 and count rows writes all 96 values of one column; columns are
  // numbered from 1, so j runs from 1 to elements.
  int column_mode = 2, start = 1, count = rows;
  for (int j = 1; j <= elements; ++j)
    DUHWRIT(memory.data(), &number, &column_mode, &j, &start, &count, &type, column.data(), &status);

  std::vector<OP2_ele_info_s> table(static_cast<size_t>(elements));
  std::vector<int> ids(static_cast<size_t>(elements));
  // Element e gets id e + 1 and nodes e + 1 to e + 4, corners the same; element 0 has nodes 1-4
  // and element 1 has nodes 2-5, so neighbours share three nodes.
  for (int e = 0; e < elements; ++e) {
    OP2_ele_info_s& info = table[static_cast<size_t>(e)];
    info.id = ids[static_cast<size_t>(e)] = e + 1;
    info.type = 33;
    info.dimension = 2;
    info.node_count = info.corner_count = kNodes;
    for (int k = 0; k < kNodes; ++k) info.nodes[k] = info.corners[k] = e + k + 1;
  }
  // The element count global is set for the write and put back to 0 after the loop.
  Xnmevlem = elements;
  const int in_memory = 1;
  // Option field 300 is set to 1 before the contour result is created, and set back to 0 at the
  // end so later benchmarks start without it.
  tq_set_option_field(1, 300, &in_memory);
  tq_contour_result_create(&Xcontour_result);
  TQ_OP2_add_data_s* data = nullptr;
  op2_add_data_create(&data);
  // The write call gets data with an ident block allocated by SM_alloc and initialized before use.
  data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  OP2_init_virtual_IDENT148(data->ident);
  // One abscissa per step, four values to match step_count.
  const std::vector<float> steps = {0.0f, 1.0f, 2.0f, 3.0f};
  const int step_count = kSteps, analysis = 1, evaluation = 1, stress = 2;

  // Items counted per iteration are elements times steps, e.g. 20,000 elements give 80,000.
  for (auto _ : state) {
    const int result = op2_write_result_datablocks(nullptr, nullptr, data, table.data(), steps.data(), &step_count,
                                                   memory.data(), &number, &analysis, &evaluation, &stress, &elements,
                                                   ids.data());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * elements * kSteps);

  // Teardown frees data and the contour result, clears the globals that point at them, then closes
  // the store, and only then clears the file names and removes the folder.
  OP2_wrt_param_free(data);
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
  Xnmevlem = 0;
  const int off = 0;
  tq_set_option_field(1, 300, &off);
  int close_mode = 0;
  DUHCLOS(memory.data(), &close_mode, &status);
  Xprmhm_name = Xscrhm_name = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ContourWriterQuadStress)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Complex displacements of `nodes` nodes at 100 steps of a frequency event,
// written into an output file (second argument 0) or into memory (1).
void BM_ContourWriterNodes(benchmark::State& state) {
  // Each node column holds steps * values = 600 complex rows; the second argument picks memory (1)
  // or the output file (0).
  const int nodes = static_cast<int>(state.range(0)), steps = 100, values = 6;
  const bool in_memory = state.range(1) == 1;
  const auto dir = std::filesystem::temp_directory_path() / ("vorsk-bench-contour-nodes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string permanent = (dir / "c.sef").string(), scratch = (dir / "c.spf").string();
  const std::string output = (dir / "out.op2").string();
  Xprmhm_name = permanent.data();
  Xscrhm_name = scratch.data();
  std::vector<int> memory(1 << 24, 0);
  int words = static_cast<int>(memory.size()), status = 0, mode = 0, method = 0, keep = 0, kind = 0;
  DUHINIT(memory.data(), &words, &status);
  DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);

  const int rows = steps * values, type = vorsk::store::kComplexSingle, form = vorsk::store::kForm;
  int number = kMatrix;
  DUHCRE(memory.data(), &number, &type, &form, &rows, &nodes, &status);
  // Complex single takes two floats per row, so the buffer holds 2 * rows = 1,200 floats.
  std::vector<float> column(2 * static_cast<size_t>(rows));
  int column_mode = 2, start = 1, count = rows;
  for (int j = 1; j <= nodes; ++j) {
    // Values depend on the node and the position, e.g. node 2 at index 3 gives 2.003, so no two
    // columns are equal.
    for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<float>(j) + 0.001f * static_cast<float>(i);
    DUHWRIT(memory.data(), &number, &column_mode, &j, &start, &count, &type, column.data(), &status);
  }
  std::vector<int> ids(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) ids[static_cast<size_t>(i)] = i + 1;
  std::vector<float> abscissa(static_cast<size_t>(steps));
  // Abscissa 1, 2, ..., 100, one per step.
  for (int s = 0; s < steps; ++s) abscissa[static_cast<size_t>(s)] = 1.0f + static_cast<float>(s);
  // Option field 300 follows the argument, and the contour result exists only in memory mode; the
  // teardown frees it under the same test.
  const int on = in_memory ? 1 : 0;
  tq_set_option_field(1, 300, &on);
  if (in_memory) tq_contour_result_create(&Xcontour_result);
  const int step_count = steps, analysis = 3, evaluation = 1, displacement = 1;

  // Every iteration deletes the output file, opens it again through OP2_writer_general_infor_sol,
  // writes the datablocks, then closes and frees, so opening and closing fall inside the timed
  // part.
  for (auto _ : state) {
    OP2_file_control_s* file = nullptr;
    TQ_OP2_add_data_s* data = nullptr;
    std::vector<int> ints(300, 0);
    std::vector<float> floats(200, 0.0f);
    // The last of the 300 ints carries the same flag as option field 300.
    ints[299] = on;
    std::filesystem::remove(output);
    if (OP2_writer_general_infor_sol(output.c_str(), nullptr, &file, &data, "title", "label", ints.data(),
                                     floats.data(), 1, 0) != 0)
      return state.SkipWithError("no output file");
    const int result = op2_write_result_datablocks(file, nullptr, data, nullptr, abscissa.data(), &step_count,
                                                   memory.data(), &number, &analysis, &evaluation, &displacement,
                                                   &nodes, ids.data());
    // The file is closed and data freed before the result is checked, so an error stop still
    // releases both.
    OP2_close_output2_file(file);
    OP2_wrt_param_free(data);
    if (result != 0) return state.SkipWithError("write failed");
  }
  // E.g. 20,000 nodes give 2,000,000 items per iteration.
  state.SetItemsProcessed(state.iterations() * nodes * steps);

  if (in_memory) TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
  const int off = 0;
  tq_set_option_field(1, 300, &off);
  int close_mode = 0;
  DUHCLOS(memory.data(), &close_mode, &status);
  Xprmhm_name = Xscrhm_name = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
// 20,000 nodes, first into the file then into memory, three fixed iterations each.
BENCHMARK(BM_ContourWriterNodes)->Args({20000, 0})->Args({20000, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
