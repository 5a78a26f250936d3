// The modal file: takes the path of a modal OP2 file and the requested
// elements; gives the file set up for evaluations (see modal_file.hpp).
#include "modal_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include "errors.hpp"
#include "korba/korba.h"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace vorsk::run {
namespace {

// Why the eigenvalue table of a modal file cannot be read: the file holds
// none (no LAMA block), or one that does not serve its modes; and whether
// the file ends without the end-of-file mark (a second end key after its last
// block), as a file of a solver run that did not finish does.
std::string eigenvalue_table_fault(const std::filesystem::path& path) {
  std::string why = "its eigenvalue table (frequencies, generalized masses) cannot be read";
  try {
    quillet::Container file;
    if (file.load(path.string()) != 0) return why;
    const auto& tables = file.tables();
    if (std::none_of(tables.begin(), tables.end(), [](const quillet::Table& t) { return t.name == "LAMA"; }))
      why = "it holds no eigenvalue table (LAMA block: the modes' frequencies and generalized masses)";
    // The end key: a Fortran record of one word 0, framed by its length 4.
    std::ifstream in(path, std::ios::binary);
    std::array<int32_t, 3> end{};
    const bool marked = in.seekg(file.data_end()) &&
                        in.read(reinterpret_cast<char*>(end.data()), sizeof end) && end[1] == 0 && end[0] == end[2] &&
                        (end[0] == 4 || end[0] == static_cast<int32_t>(__builtin_bswap32(4u)));
    if (!marked)
      why += "; the file is incomplete: it ends without the end-of-file mark (the run that wrote it stopped, or the "
             "file was cut short)";
  } catch (const std::exception&) {
  }
  return why;
}

}  // namespace

ModalFile::ModalFile(const std::filesystem::path& path, const std::vector<int>& element_ids) {
  if (!std::filesystem::is_regular_file(path)) {
    throw RunError("the modal file " + path.string() + " does not exist", kBadInput);
  }
  if (OP2_open_output2_file(path.c_str(), 1, &host_) != 0) {
    throw RunError(path.string() + ": not a readable OP2 file", kBadInput);
  }
  int unused12 = 0;
  OP2_element_index_s* unused18 = nullptr;
  const int status = OP2_reader_sol(path.c_str(), nullptr, &control[0], &control[1], &control[2], &connection_dofs_,
                                    &loading_dofs_, &modes_, &kind1_, &kind2_, &kind3_, &unused12, 0,
                                    element_ids.data(), static_cast<int>(element_ids.size()), 0, &grid_ids_, &unused18,
                                    &elements_, &grid_list_, &node_info_, &grid_count_, &node_info_count_, &index_);
  if (status != 0) {
    const std::string why = status == 3800011   ? "it holds no normal modes"
                            : status == 3800012 ? "its mode shapes do not match its eigenvalue table"
                            : status == 3800013 ? "it gives no grid list: no GEOM1 block (GRID entries), GPDT or BGPDT "
                                                  "block places its grids; write the model's geometry with the modes"
                                                : "set-up status " + std::to_string(status);
    release();
    throw RunError(path.string() + ": cannot be used as a modal file: " + why, kBadInput);
  }
  path_ = path.string();
  frequencies_.assign(static_cast<size_t>(modes_), 0.0f);
  masses_.assign(static_cast<size_t>(modes_), 1.0f);
  if (modes_ > 0 && OP2_read_modal_prop_for_fortran(control[0], &modes_, masses_.data(), frequencies_.data()) != 0) {
    release();
    throw RunError(path.string() + ": " + eigenvalue_table_fault(path), kBadInput);
  }
  // The set-up holds the file's numbers of its modes; the 1, 2, ... of
  // their places where it gives none.
  const OP2_file_control_s* modes = control[0];
  if (modes != nullptr && modes->mode_numbers != nullptr && modes->mode_count == modes_) {
    numbers_.assign(modes->mode_numbers, modes->mode_numbers + modes_);
  } else {
    for (int k = 1; k <= modes_; ++k) numbers_.push_back(k);
  }
}

ModalFile::~ModalFile() { release(); }

namespace {

// Whether the library's toolkit finds its installation folder; without it the
// toolkit never starts, and any call to it reports the installation error.
bool toolkit_installed() {
  const char* base = std::getenv("PMRX_BASE_DIR");
  std::error_code error;
  return base != nullptr && std::filesystem::is_directory(std::filesystem::path(base) / "pmstructures", error);
}

}  // namespace

void ModalFile::release() {
  for (OP2_file_control_s*& c : control) {
    OP2_close_output2_file(c);
    c = nullptr;
  }
  OP2_close_output2_file(host_);
  host_ = nullptr;
  // The library keeps the toolkit's reader of the model (the file mapped) for
  // later evaluations; this host keeps nothing between runs.
  if (!path_.empty() && toolkit_installed()) TQ_ZMK_close_file(path_.c_str());
  path_.clear();
  SM_free(connection_dofs_);
  SM_free(loading_dofs_);
  SM_free(grid_ids_);
  SM_free(elements_);
  SM_free(grid_list_);
  SM_free(node_info_);
  connection_dofs_ = loading_dofs_ = grid_ids_ = nullptr;
  elements_ = nullptr;
  grid_list_ = nullptr;
  node_info_ = nullptr;
  OP2_rec_pos_num_free(&index_);
  index_ = nullptr;
}

std::vector<int> ModalFile::grids() const {
  if (grid_ids_ == nullptr) return {};
  return std::vector<int>(grid_ids_ + 1, grid_ids_ + 1 + grid_ids_[0]);
}

std::vector<int> ModalFile::elements() const {
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_ids == nullptr) return {};
  return std::vector<int>(c->element_ids, c->element_ids + c->element_count);
}

std::set<int> ModalFile::shells() const {
  std::set<int> out;
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_records == nullptr) return out;
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if (info.dimension == 2) out.insert(info.id);
  return out;
}

std::set<int> ModalFile::bars() const {
  std::set<int> out;
  const OP2_file_control_s* c = control[0];
  if (c == nullptr || c->element_records == nullptr) return out;
  // Element types 2 and 69 (beams) and 34 (bars) of the file, of one dimension.
  for (const OP2_ele_info_s& info : std::span(c->element_records, static_cast<size_t>(std::max(c->element_count, 0))))
    if ((info.type == 2 || info.type == 34 || info.type == 69) && info.dimension != 2) out.insert(info.id);
  return out;
}

std::vector<int> ModalFile::connection_dofs() const {
  if (connection_dofs_ == nullptr) return {};
  return std::vector<int>(connection_dofs_, connection_dofs_ + kind1_);
}
}  // namespace vorsk::run
