// A small host for the modal-file tests: opens an OP2 file as the host does,
// runs the set-up on it and keeps everything it hands out until the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "test_host.hpp"
#include "vorsk/state.h"

namespace vorsk::test {

struct ModalSetup {
  OP2_file_control_s* host = nullptr;  // the host's own opening of the file
  OP2_file_control_s* control[3] = {nullptr, nullptr, nullptr};
  int* connection_dofs = nullptr;
  int* loading_dofs = nullptr;
  int modes = -1, kind1 = -1, kind2 = -1, kind3 = -1;
  int* grid_ids = nullptr;
  OP2_ele_info_s* elements = nullptr;
  OP2_grid_point_list_s* grid_list = nullptr;
  OP2_node_datab_info_s* node_info = nullptr;
  int grid_count = -1, node_info_count = -1;
  TQ_OP2_rec_pos_num_s* index = nullptr;
  int status = -1;

  ModalSetup() = default;
  ModalSetup(const ModalSetup&) = delete;
  ModalSetup& operator=(const ModalSetup&) = delete;

  // Opens the file for the host (0 or the library's status).
  int open(const std::string& path) { return OP2_open_output2_file(path.c_str(), 1, &host); }

  int run(const std::string& path, std::vector<int> element_ids = {}, int extra_element = 0) {
    return run(path, element_ids.data(), static_cast<int>(element_ids.size()), extra_element);
  }
  int run(const std::string& path, const int* element_ids, int element_count, int extra_element) {
    int unused12 = 0;
    OP2_element_index_s* unused18 = nullptr;
    status = OP2_reader_sol(path.c_str(), nullptr, &control[0], &control[1], &control[2],
                            &connection_dofs, &loading_dofs, &modes, &kind1, &kind2, &kind3,
                            &unused12, 0, element_ids, element_count, extra_element, &grid_ids, &unused18, &elements, &grid_list, &node_info,
                            &grid_count, &node_info_count, &index);
    return status;
  }

  // Binds what the evaluation reads, as the entry does.
  void bind(int selected_elements) const {
    Xpfcptr1 = control[0];
    Xpfcptr2 = control[1];
    Xpfcptr3 = control[2];
    Xeleinfo = elements;
    Xnmevlem = selected_elements;
    Xgridlist = grid_list;
    Xlengpl = grid_count;
  }

  ~ModalSetup() {
    Xpfcptr1 = Xpfcptr2 = Xpfcptr3 = nullptr;
    Xeleinfo = nullptr;
    Xnmevlem = 0;
    Xgridlist = nullptr;
    Xlengpl = 0;
    for (OP2_file_control_s* c : control) OP2_close_output2_file(c);
    OP2_close_output2_file(host);
    SM_free(connection_dofs);
    SM_free(loading_dofs);
    SM_free(grid_ids);
    SM_free(elements);
    SM_free(grid_list);
    SM_free(node_info);
    OP2_rec_pos_num_free(&index);
  }
};

}  // namespace vorsk::test
