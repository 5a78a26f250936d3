// A scripted recovery and a capturing contour writer on the recovery seam:
// the recovery writes matrix 999 (or a value block) from a formula of the
// item, the point, the row and the column, answers scripted statuses, and
// records what each call was handed; the writer keeps matrix 2005 and the id
// list as the evaluator handed them over.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "requests_fixture.hpp"

namespace vorsk::test {

struct RecoveryCall {
  int code, selector, id, point, component = 0, coordinates = 0, output = 0;
  int layer_field, beam_field;  // option fields 64 and 83 during the call
};

struct ScriptedRecovery {
  int rows = 6;      // V of the deterministic recovery
  int columns = 1;   // columns of 999
  int data_type = 2;
  // Value of row r, column c (both from 1) of the recovery of (id, point).
  std::function<float(int id, int point, int r, int c)> value = [](int id, int point, int r, int c) {
    return static_cast<float>(id * 1000 + point * 100 + r * 10 + c);
  };
  // Statuses by (id, point); point 0 stands for every point of the id.
  std::map<std::pair<int, int>, int> statuses;
  std::vector<RecoveryCall> calls;

  struct Written {
    int point_count = 0, form = 0, kind = 0;
    std::vector<int> ids;
    std::vector<float> abscissa;
    int rows = 0, columns = 0;
    std::vector<float> matrix;  // matrix 2005 column after column (real single)
    float at(int row, int column) const { return matrix[static_cast<size_t>((column - 1) * rows + row - 1)]; }
  };
  std::vector<Written> written;
  bool pass_to_writer = false;

  int status_of(int id, int point) const {
    if (auto it = statuses.find({id, point}); it != statuses.end()) return it->second;
    if (auto it = statuses.find({id, 0}); it != statuses.end()) return it->second;
    return 0;
  }
};

ScriptedRecovery& script();
// Puts the scripted routines into the seam; the test fixture restores it.
void use_scripted_recovery(int* memory);

}  // namespace vorsk::test
