// Positions of ids in the library's id lists.
#include <span>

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
