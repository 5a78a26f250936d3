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

}  // extern "C"
