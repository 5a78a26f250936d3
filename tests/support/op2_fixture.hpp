// A small modal OP2 model written through the library's writer: a few grids
// in rotated, cylindrical and spherical systems (some with CD != 0), shells,
// bars, a beam, a rod, a spring and a solid, 3 normal modes, one enforced
// motion (connection DOF 13) and one force (loading DOF 52), a load set (7),
// element results, grid point forces and a static subcase.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace vorsk::test {

// An element-table entry whose corners are its nodes.
inline OP2_ele_info_s element_entry(int id, int type, int dimension, const std::vector<int>& nodes) {
  OP2_ele_info_s e{};
  e.id = id;
  e.type = type;
  e.dimension = dimension;
  e.node_count = e.corner_count = static_cast<int>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) e.nodes[i] = e.corners[i] = nodes[i];
  return e;
}

struct SmallModal {
  static constexpr int kModes = 3;
  static constexpr int kConnectionDof = 13;
  static constexpr int kLoadingDof = 52;
  static constexpr int kLoadSet = 7;
  // Nodal value of a record: number (mode, DOF code or label), kind, grid and component (0-5).
  static float nodal(int kind, int number, int grid, int component) {
    return static_cast<float>(kind * 1000 + number * 100 + grid) + 0.125f * static_cast<float>(component + 1);
  }
  // Element result word w (1-based, after the key) of an element in a mode for a code.
  static float element(int code, int mode, int element_id, int word) {
    return static_cast<float>(code * 10000 + mode * 1000 + element_id) + 0.25f * static_cast<float>(word);
  }
  static float eigenvalue(int mode) { return 1.0e4f * static_cast<float>(mode * mode); }
  static float generalized_mass(int mode) { return 0.5f + static_cast<float>(mode); }
};

// The model. Without own_tables it holds only what a normal-modes solution
// writes: no connection or loading DOFs, load sets, effective masses, static
// subcase or tables of those kinds.
quillet::ModalModel small_modal_model(bool own_tables = true);

// The small model as recovery reads it: its modes numbered 1, 3 and 5 (file
// positions 1-3), each with element results (codes 17, 22, 27, 32) and grid
// point forces of the quad (code 12); the ct, at, da and ea records with
// their element results (codes 18-31) and grid point forces (13-16), and the
// static subcase with element results (codes 40-43). Every value follows the
// rules of SmallModal with the record's number (mode number, DOF code, label;
// 1 for the static subcase).
struct RecoveryModal {
  static constexpr int kModeNumbers[3] = {1, 3, 5};
  static constexpr int kQuad = 101;
  static constexpr int kBar = 201;
  static constexpr int kRod = 202;
  static constexpr int kBeam = 203;
  static constexpr int kHexa = 301;
  static constexpr int kSpring = 401;  // forces and energy only
};
quillet::ModalModel recovery_modal_model();

// Writes the model into path; returns the writer's status.
int write_small_modal_file(const std::string& path, size_t chunk_words = 0);

}  // namespace vorsk::test
