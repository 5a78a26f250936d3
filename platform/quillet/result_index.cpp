// Element indexes of the element-result codes: per parsed file and code, the
// ids of the elements that the code's records hold, in increasing order, and
// the position of each. Built on first use and kept while the parsed file lives.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal.hpp"
#include "quillet/result_index.h"

namespace {

using quillet::FileData;

struct CodeIndex {
  std::vector<int> ids;                   // by position
  std::unordered_map<int, int> position;  // id -> position
};

// The indexes of one parsed file; `owner` tells a live file from a new one
// that happens to reuse the address of a freed one.
struct FileIndexes {
  std::weak_ptr<FileData> owner;
  std::map<int, std::shared_ptr<const CodeIndex>> codes;
};

std::mutex g_mutex;
std::unordered_map<const FileData*, FileIndexes> g_indexes;

std::shared_ptr<const CodeIndex> build(const FileData& data, int code) {
  const quillet::ElementKind* kind = data.element_kind(code);
  if (kind == nullptr) return nullptr;
  auto index = std::make_shared<CodeIndex>();
  for (const auto& record : kind->entries) {
    for (const auto& entry : record) index->ids.push_back(entry.first);
  }
  std::sort(index->ids.begin(), index->ids.end());
  index->ids.erase(std::unique(index->ids.begin(), index->ids.end()), index->ids.end());
  index->position.reserve(index->ids.size());
  for (size_t i = 0; i < index->ids.size(); ++i) index->position.emplace(index->ids[i], static_cast<int>(i));
  return index;
}

// The index of a code of the control's file, or null when there is none.
std::shared_ptr<const CodeIndex> code_index(const OP2_file_control_s* control, int code) {
  if (control == nullptr || control->state == nullptr || !control->state->data) return nullptr;
  const std::shared_ptr<FileData>& data = control->state->data;
  std::lock_guard lock(g_mutex);
  FileIndexes& file = g_indexes[data.get()];
  if (file.owner.lock() != data) {
    // Forget the indexes of files that are gone (and of the freed file at this address).
    std::erase_if(g_indexes, [](const auto& item) { return item.second.owner.expired(); });
    FileIndexes& fresh = g_indexes[data.get()];
    fresh = FileIndexes{data, {}};
    auto built = build(*data, code);
    fresh.codes.emplace(code, built);
    return built;
  }
  auto it = file.codes.find(code);
  if (it == file.codes.end()) it = file.codes.emplace(code, build(*data, code)).first;
  return it->second;
}

}  // namespace

extern "C" {

int OP2_ask_result_element_count(OP2_file_control_s* control, int code) {
  return quillet::guarded([&]() -> int {
    const auto index = code_index(control, code);
    return index ? static_cast<int>(index->ids.size()) : 0;
  });
}

int OP2_ask_result_element_id(OP2_file_control_s* control, int code, int position, int* element_id) {
  return quillet::guarded([&]() -> int {
    const auto index = code_index(control, code);
    if (!index) return QUILLET_E_NO_RECORDS;
    if (element_id == nullptr || position < 0 || static_cast<size_t>(position) >= index->ids.size()) {
      return QUILLET_E_ARGUMENT;
    }
    *element_id = index->ids[static_cast<size_t>(position)];
    return 0;
  });
}

int OP2_ask_result_element_position(OP2_file_control_s* control, int code, int element_id, int* position) {
  return quillet::guarded([&]() -> int {
    const auto index = code_index(control, code);
    if (!index) return QUILLET_E_NO_RECORDS;
    if (position == nullptr) return QUILLET_E_ARGUMENT;
    const auto it = index->position.find(element_id);
    if (it == index->position.end()) return QUILLET_E_NOT_FOUND;
    *position = it->second;
    return 0;
  });
}

}  // extern "C"
