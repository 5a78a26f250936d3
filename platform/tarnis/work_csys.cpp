// The working coordinate system of the work part: none until a host sets one.
#include <algorithm>
#include <array>

#include "tarnis/tarnis.h"

namespace {

// Tags of the one system and its matrix (fixed: the session holds at most one).
constexpr TARNIS_entity_t kCsysTag = 1;
constexpr TARNIS_entity_t kMatrixTag = 2;

struct WorkCsys {
  bool set = false;
  std::array<double, 3> origin{};
  std::array<double, 9> matrix{};
};

WorkCsys wcs;

}  // namespace

extern "C" {

TARNIS_entity_t ES_find_wcs_in_part(TARNIS_part_t part) {
  return wcs.set && part > 0 && part == CONTEXT_ask_work_part() ? kCsysTag : 0;
}

TARNIS_entity_t ES_ask_matrix_tag_of_entity(TARNIS_entity_t entity) {
  return wcs.set && entity == kCsysTag ? kMatrixTag : 0;
}

int ES_ask_csys_origin(TARNIS_entity_t csys, double origin[3]) {
  if (!wcs.set || csys != kCsysTag || origin == nullptr) return 1;
  std::copy(wcs.origin.begin(), wcs.origin.end(), origin);
  return 0;
}

int ES_ask_data_of_matrix(TARNIS_entity_t matrix, double data[9]) {
  if (!wcs.set || matrix != kMatrixTag || data == nullptr) return 1;
  std::copy(wcs.matrix.begin(), wcs.matrix.end(), data);
  return 0;
}

void TARNIS_set_work_csys(const double origin[3], const double matrix[9]) {
  if (origin == nullptr || matrix == nullptr) {
    wcs = WorkCsys{};
    return;
  }
  wcs.set = true;
  std::copy(origin, origin + 3, wcs.origin.begin());
  std::copy(matrix, matrix + 9, wcs.matrix.begin());
}

}  // extern "C"
