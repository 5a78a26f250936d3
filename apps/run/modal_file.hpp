// The modal file: takes the path of a modal OP2 file and the elements whose
// results the requests read; gives the file set up for evaluations as the
// library's hosts set it up (OP2_reader_sol), with its grids, connection
// degrees of freedom, elements, natural frequencies and generalized masses.
// A file that cannot serve is refused with why (RunError, exit 1).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "vorsk/vorsk.h"

namespace vorsk::run {

// The modal file set up for evaluations (owns everything OP2_reader_sol hands out).
class ModalFile {
 public:
  ModalFile(const std::filesystem::path& path, const std::vector<int>& element_ids);
  ~ModalFile();
  ModalFile(const ModalFile&) = delete;
  ModalFile& operator=(const ModalFile&) = delete;

  std::vector<int> grids() const;  // grid ids in grid-list order
  std::vector<int> connection_dofs() const;
  std::vector<int> elements() const;  // element ids of the model
  std::set<int> shells() const;       // ids of its shell elements (two stress fibres)
  std::set<int> bars() const;         // ids of its bars and beams (four stress points, C to F)
  const std::vector<float>& frequencies() const { return frequencies_; }
  const std::vector<float>& masses() const { return masses_; }
  // The modes' numbers, in the file's order (any order of frequency).
  const std::vector<int>& numbers() const { return numbers_; }
  int modes() const { return modes_; }

  OP2_file_control_s* control[3] = {nullptr, nullptr, nullptr};
  int* connection_dofs_ = nullptr;
  int* loading_dofs_ = nullptr;
  int modes_ = 0, kind1_ = 0, kind2_ = 0, kind3_ = 0;
  int* grid_ids_ = nullptr;
  OP2_ele_info_s* elements_ = nullptr;
  OP2_grid_point_list_s* grid_list_ = nullptr;
  OP2_node_datab_info_s* node_info_ = nullptr;
  int grid_count_ = 0, node_info_count_ = 0;
  TQ_OP2_rec_pos_num_s* index_ = nullptr;

 private:
  void release();
  OP2_file_control_s* host_ = nullptr;
  std::string path_;  // once set up: the file the library's toolkit may hold open
  std::vector<float> frequencies_, masses_;
  std::vector<int> numbers_;
};
}  // namespace vorsk::run
