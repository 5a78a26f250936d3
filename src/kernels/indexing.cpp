// Positions of ids in the library's id lists.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"

extern "C" {

int evn_list_position(const int* list, const int* count, const int* value) {
  if (*count <= 0) return 0;
  // The first word of the list is its length; the ids follow it.
  const std::span<const int> ids(list + 1, static_cast<size_t>(*count));
  for (size_t p = 0; p < ids.size(); ++p)
    if (ids[p] == *value) return static_cast<int>(p);
  return *count;
}

void evn_pair_index(const int* n, const int* i, const int* j, int* k) {
  // The upper triangle with its diagonal, row after row: row i starts after
  // the n + (n - 1) + ... + (n - i + 2) pairs of the rows before it.
  *k = (*i - 1) * *n - *i * (*i - 1) / 2 + *j;
}

}  // extern "C"

namespace vorsk::kernels {

namespace {

// Lists shorter than this are searched as they are.
constexpr int kIndexedLength = 64;

// (id, position) of every entry of one list, by id; of equal ids the first.
struct ListIndex {
  const int* list = nullptr;
  int count = 0;
  std::vector<std::pair<int, int>> entries;

  void build(const int* l, int n) {
    list = l;
    count = n;
    entries.resize(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) entries[static_cast<size_t>(p)] = {l[p + 1], p};
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The indexed position of value, or -1.
  int find(int value) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), value,
                                     [](const auto& e, int v) { return e.first < v; });
    return it != entries.end() && it->first == value ? it->second : -1;
  }
};

ListIndex& list_index() {
  static ListIndex index;
  return index;
}

}  // namespace

int indexed_list_position(const int* list, int count, int value) {
  if (list == nullptr || count < kIndexedLength) return evn_list_position(list, &count, &value);
  ListIndex& index = list_index();
  if (index.list != list || index.count != count) index.build(list, count);
  const int p = index.find(value);
  if (p >= 0 && list[p + 1] == value) return p;
  // Not indexed, or the list changed under the index: the plain search
  // answers, and a list that holds the id now is indexed afresh.
  const int found = evn_list_position(list, &count, &value);
  if (found < count) index.build(list, count);
  return found;
}

void forget_list_index() {
  ListIndex& index = list_index();
  index.list = nullptr;
  index.count = 0;
  std::vector<std::pair<int, int>>().swap(index.entries);
}

}  // namespace vorsk::kernels
