// Element frames from node coordinates and the scan for the elements of a node.
#include <benchmark/benchmark.h>

#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "vorsk/geometry.h"

namespace {

// Frames of 20-node hexahedra (reordering and face centroids) and of shells.
void element_frames(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const int nodes = type == 67 ? 20 : 4;
  std::vector<float> xyz(static_cast<size_t>(nodes) * 3);
  for (int i = 0; i < nodes * 3; ++i) xyz[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 11) * 0.25f;
  float frame[3][3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(VORSK_UTILS_ask_elem_to_bas_cstm(type, 2, nodes, xyz.data(), frame));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(element_frames)->Arg(67)->Arg(33);

// Elements of a node over a model of many four-node shells.
void element_list_of_node(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<OP2_ele_info_s> records(static_cast<size_t>(count));
  std::vector<int> ids(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    OP2_ele_info_s& e = records[static_cast<size_t>(k)];
    e.id = ids[static_cast<size_t>(k)] = k + 1;
    e.node_count = 4;
    for (int n = 0; n < 4; ++n) e.nodes[n] = (k + n * 7) % (count / 2 + 1) + 1;
  }
  OP2_file_control_s control{};
  control.element_count = count;
  control.element_ids = ids.data();
  control.element_records = records.data();
  for (auto _ : state) {
    int n = 0;
    int* list = nullptr;
    VORSK_UTILS_get_element_list_of_node(&control, 5, &n, &list);
    benchmark::DoNotOptimize(n);
    SM_free(list);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(element_list_of_node)->Arg(100000);

}  // namespace
