// Per-mode shapes of random recovery: the value of the requested component
// that each mode (or each enforced-motion input) gives at every result row
// of one node or element, built from the per-mode table of the point.
#include <algorithm>
#include <array>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::recovery::Report;

// Handle of the per-mode table that the table builders fill and DUHRESM reads; the guard in
// EVNRSR3 kills it on every exit.
constexpr int kTable = 1001;

// Chosen from the result code, the family decides the axis table, the point layout and how each
// row value is computed.
enum class Family { kNodal, kStress, kStrain, kForce, kShell };

// Axis (matrix row, from 0) of components 1 .. n of an axis table.
constexpr std::array<int, 6> kNodalAxes = {0, 1, 2, 0, 1, 2};
// Tensor components 4-6 take axes 0, 0 and 1, so their direction comes from the first or second
// matrix row.
constexpr std::array<int, 6> kTensorAxes = {0, 1, 2, 0, 0, 1};
constexpr std::array<int, 12> kShellFunctionAxes = {0, 1, 2, 0, 0, 1, 0, 1, 2, 0, 0, 1};
constexpr std::array<int, 8> kShellAxes = {0, 1, 0, 0, 1, 0, 0, 1};
// Position in the packed tensor (xx, xy, yy, xz, yz, zz) of components 1-6.
constexpr std::array<int, 6> kTensorSlot = {0, 2, 5, 1, 3, 4};
// Shell resultants of function evaluations: value (from 1; 0 none) of
// components 1-6 of the first and second group.
constexpr std::array<int, 6> kShellGroup1 = {1, 2, 0, 3, 7, 8};
// A zero entry yields a zero row, because the shell branch of the mode loop writes 0 for slot 0.
constexpr std::array<int, 6> kShellGroup2 = {4, 5, 0, 6, 0, 0};

// Reads the global Xevalmsk; when true, it switches the shell axis table, raises the last valid
// shell component to 12 and maps components through the shell groups.
bool function_evaluation() { return Xevalmsk == 11 || Xevalmsk == 16; }

// Axis of a component for the family, or -1 when the table has none.
int axis_of(Family family, int conversion, int option, int component) {
  // Component 0 and negative components give -1, so the direction helpers leave the caller's
  // direction untouched.
  if (component < 1) return -1;
  const auto pick = [component](const auto& table) {
    // Components past the table give -1; for example tensor component 11 against the six-entry
    // table.
    return component <= static_cast<int>(table.size()) ? table[static_cast<size_t>(component - 1)] : -1;
  };
  switch (family) {
    case Family::kNodal: return pick(kNodalAxes);
    case Family::kStress:
    case Family::kStrain: return pick(kTensorAxes);
    // Forces use the tensor axes only for option -3 with conversion 0; otherwise components 4-6
    // repeat axes 0-2 for the second triple.
    case Family::kForce: return option == -3 && conversion == 0 ? pick(kTensorAxes) : pick(kNodalAxes);
    case Family::kShell: return function_evaluation() ? pick(kShellFunctionAxes) : pick(kShellAxes);
  }
  return -1;
}

struct Matrix3 {
  // Stays identity until DUNDINF or DUELINT fills it; the rows are the system axes used by row_dot
  // and set_direction_row.
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Row k times v.
  float row_dot(int k, const float* v) const { return m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2]; }
};

}  // namespace

// Builds the caller's matrix of mode shapes, with one row per result row and one column per mode.
// The work runs in order: pick the family from the result code, set up the coordinate system and
// direction, read the per-mode table, lay out points and rows, then evaluate each mode. Every
// early return leaves its status in `status` through `report`.
extern "C" void EVNRSR3(const int* context, int* memory, const int* code, const int* event, const int* conversion,
                        const int* set, const int* element_id, const int* element_points, const int* node_id,
                        const int* element_class, const int* selection, const int* component, const int* option,
                        const float* /*frequencies*/, const int* normal_modes, const int* enforced_inputs,
                        const int* /*frequency_count*/, float* direction, const int* matrix, int* rows, int* points,
                        int* status) {
  const Report report("EVNRSR3", status);
  int table = kTable;
  struct TableGuard {
    int* memory;
    // Runs on every return, including error returns before any table was built, and after success.
    ~TableGuard() { vorsk::store::kill_matrix(memory, kTable, false); }
  } table_guard{memory};

  Family family{};
  switch (*code) {
    case 1: case 11: case 21: case 31: family = Family::kNodal; break;
    case 2: family = Family::kStress; break;
    case 4: family = Family::kStrain; break;
    case 5: family = Family::kForce; break;
    case 6: family = Family::kShell; break;
    // Code 3 is rejected as invalid, while any other unknown code is reported as an unsupported
    // result type.
    case 3: report.own(st::kInvalid); return;
    default: report.own(st::kResultType); return;
  }
  // Set 1 asks for all modes and set 2 for enforced inputs; the choice also fixes which caller
  // count the mode count must match.
  if (*set != 1 && *set != 2) {
    report.own(st::kInvalid);
    return;
  }
  const int conv = *conversion, opt = *option, comp = *component;
  const bool tensor = family == Family::kStress || family == Family::kStrain;
  const int tensor_kind = family == Family::kStress ? 2 : 3;

  // ---- coordinate system and direction ----
  Matrix3 transform;
  bool have_matrix = false;
  // Copies matrix row `axis` into the caller's direction; axis -1 keeps what the caller passed.
  const auto set_direction_row = [&](int axis) {
    if (axis < 0) return;
    for (int k = 0; k < 3; ++k) direction[k] = transform.m[3 * axis + k];
  };
  const auto set_unit_direction = [&](int axis) {
    if (axis < 0) return;
    for (int k = 0; k < 3; ++k) direction[k] = k == axis ? 1.0f : 0.0f;
  };
  // Marks the matrix as fetched even when DUNDINF fails, but callers return on a nonzero status,
  // so `transformed` is never reached with a bad matrix.
  const auto nodal_matrix = [&]() {
    const int request = 7, unused = 0;
    int code_status = 0;
    DUNDINF(context, &request, &unused, node_id, transform.m, &code_status);
    have_matrix = true;
    return code_status;
  };
  // `which` is 2 for option -2 and 3 for option -3; the query also returns the element's point
  // count, which the force layout reuses.
  const auto element_matrix = [&](int which, int& node_count) {
    int dimension = 0, code_status = 0;
    DUELINT(context, nullptr, &which, element_id, node_id, &node_count, &dimension, nullptr, nullptr, transform.m,
            &code_status);
    have_matrix = true;
    return code_status;
  };
  int element_nodes = -1;  // the element's point count when a query gave it
  const int axis = axis_of(family, conv, opt, comp);
  if (family == Family::kNodal) {
    // Nodal results accept only conversion 0 with option -1 (node system) or 0 (basic); the
    // direction vector is left as given.
    if (conv != 0 || (opt != -1 && opt != 0)) {
      report.own(st::kInvalid);
      return;
    }
    if (opt == -1)
      if (const int s = nodal_matrix(); s != 0) {
        report.callee(s);
        return;
      }
  } else if (tensor && comp == 0) {
    // Component 0 is the direction of the caller: no system is taken.
  } else if ((tensor || family == Family::kShell) && conv == 1) {
    // Component 11 writes all six tensor values per point, so the matrix is fetched but no single
    // direction applies and it is zeroed.
    if (tensor && comp == 11) {
      if (const int s = nodal_matrix(); s != 0) {
        report.callee(s);
        return;
      }
      std::fill_n(direction, 3, 0.0f);
    } else if (opt == -1) {
      if (const int s = nodal_matrix(); s != 0) {
        report.callee(s);
        return;
      }
      set_direction_row(axis);
    } else if (opt == 0) {
      set_unit_direction(axis);
    } else {
      report.own(st::kInvalid);
      return;
    }
  } else {
    // This branch covers forces, conversions other than 1, and tensors with a nonzero component;
    // only conversions 0 and 11 are allowed here.
    if (conv != 0 && conv != 11) {
      report.own(st::kInvalid);
      return;
    }
    if (opt == -2 || opt == -3) {
      if (const int s = element_matrix(opt == -2 ? 2 : 3, element_nodes); s != 0) {
        report.callee(s);
        return;
      }
      if (tensor && comp == 11)
        std::fill_n(direction, 3, 0.0f);
      else
        set_direction_row(axis);
    } else if (opt == 0) {
      set_unit_direction(axis);
    } else {
      report.own(st::kInvalid);
      return;
    }
  }

  // ---- the per-mode table ----
  int quantity = *set == 1 ? vorsk::recovery::kAllModes : vorsk::recovery::kEnforced;
  int modes = 0, values = 0, table_status = 0;
  const int zero_points = 0;
  // Conversion 0 builds the table per node or element, 1 per selected node of an element class,
  // and any other value per element point, with a null point list replaced by zero points.
  switch (conv) {
    case 0: {
      const int* id = family == Family::kNodal ? node_id : element_id;
      EVNENMT(context, memory, event, &quantity, code, id, &table, &modes, &values, &table_status);
      break;
    }
    case 1:
      EVNNSMT(context, memory, event, &quantity, code, element_class, selection, node_id, &table, &modes, &values,
              &table_status);
      break;
    default:
      EVNENM1(context, memory, event, &quantity, code, element_id,
              element_points != nullptr ? element_points : &zero_points, node_id, selection, &table, &modes, &values,
              &table_status);
      break;
  }
  // A table with nothing solved is passed on quietly rather than as a callee failure.
  if (table_status == st::kNothingSolvedInternal) {
    report.quiet(table_status);
    return;
  }
  if (table_status != 0) {
    report.callee(table_status);
    return;
  }
  const int expected = *set == 1 ? *normal_modes : *enforced_inputs;
  // With zero modes the routine returns early and never writes `rows`, `points` or the output
  // matrix.
  if (modes != expected) {
    report.own(st::kInvalid);
    return;
  }
  if (modes == 0) return;

  // ---- points and rows ----
  int point_count = 1, per_point = values, rows_per_point = 1;
  switch (family) {
    case Family::kNodal:
      // For example, with 3 values per node, component 5 reports nothing solved, while component
      // 10 or above falls through to the range check and is invalid.
      if (comp > per_point && comp < 10) {
        report.quiet(st::kNothingSolvedInternal);
        return;
      }
      if (comp < 0 || comp > 6) {
        report.own(st::kInvalid);
        return;
      }
      break;
    case Family::kStress:
    case Family::kStrain:
      per_point = 6;
      // Six packed values per point, so 18 values give 3 points; component 11 gives six rows per
      // point.
      point_count = values / 6;
      if (comp >= 7 && comp <= 9) {
        report.quiet(st::kNothingSolvedInternal);
        return;
      }
      if (comp < 0 || comp == 10 || comp > 11) {
        report.own(st::kInvalid);
        return;
      }
      rows_per_point = comp == 11 ? 6 : 1;
      break;
    case Family::kForce:
      // With conversion 0 the values split evenly over element points; for example, 24 values on 2
      // points give 12 per point. Other conversions keep one point holding all values.
      if (conv == 0) {
        if (element_nodes < 0) {
          // Option 0 queries no transformation: the element information gives the count.
          int dimension = 0, type = 0, order = 0, lookup = 0;
          const int list_mode = 2, no_copy = 0;
          element_nodes = 0;
          DUELINF(context, nullptr, element_id, &dimension, nullptr, &element_nodes, &list_mode, nullptr, &no_copy,
                  nullptr, &type, &order, &lookup);
          if (lookup != 0) {
            report.callee(lookup);
            return;
          }
        }
        if (element_nodes < 1) {
          report.own(st::kInvalid);
          return;
        }
        point_count = element_nodes;
        per_point = values / element_nodes;
      }
      if (comp > per_point && comp < 10 && comp >= 1) {
        report.quiet(st::kNothingSolvedInternal);
        return;
      }
      if (comp < 1 || comp > 6) {
        report.own(st::kInvalid);
        return;
      }
      break;
    case Family::kShell: {
      // Shell points hold 6 values under conversion 1 and 8 otherwise; under function evaluation,
      // components up to 12 pass even though the per-point count is smaller.
      per_point = conv == 1 ? 6 : 8;
      point_count = values / per_point;
      const int last = function_evaluation() ? 12 : per_point;
      if (comp < 1 || comp > last) {
        report.own(st::kInvalid);
        return;
      }
      break;
    }
  }
  // Catches integer division down to zero; for example, 4 tensor values give 0 points.
  if (point_count < 1 || per_point < 1) {
    report.own(st::kInvalid);
    return;
  }
  // For example, 3 points with component 11 give 3 × 6 = 18 rows.
  const int row_count = point_count * rows_per_point;
  *rows = row_count;
  *points = point_count;

  // Combinations that the transformation or the resultant slots refuse.
  const bool line_element = conv != 1 && *element_class == 1;
  if (tensor && opt == 0 && line_element && comp != 0) {
    report.own(st::kInvalid);
    return;
  }
  if (family == Family::kShell) {
    // These conversion and option pairs are refused for shell resultants even though a direction
    // may already be set.
    if ((conv == 11 && opt == 0) || (conv == 0 && opt == -1) || (conv == 1 && opt == -2)) {
      report.own(st::kInvalid);
      return;
    }
    if (conv != 1 && *element_class != 2) {
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
  }
  // Only a fetched matrix with a transforming option rotates values; option -2 on a line element
  // keeps the values as stored.
  const bool transformed = have_matrix && (opt == -1 || opt == -2 || opt == -3) && !(opt == -2 && line_element);

  // The output is row_count by modes, and is created before the table is read.
  int store_status = vorsk::store::create_matrix(memory, *matrix, 2, vorsk::store::kForm, row_count, modes);
  if (store_status != 0) {
    report.callee(store_status);
    return;
  }
  vorsk::store::WorkBlocks work;
  // Each block is one float longer than its data needs.
  float* source = work.take(static_cast<long>(values) * modes + 1);
  float* shapes = work.take(static_cast<long>(row_count) * modes + 1);
  if (source == nullptr || shapes == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int first = 1, real = 2;
  // Reads all values for all modes; mode m's values start at source + m × values, as the indexing
  // in the mode loop assumes.
  DUHRESM(memory, &table, &first, &values, &first, &modes, &real, source, &store_status);
  if (store_status != 0) {
    report.callee(store_status);
    return;
  }

  // Component 0 of a node with its system: the translations are held in the
  // node's system, whose axes are the matrix rows; the motion along a basic
  // direction v is then u . (R v).
  float along[3] = {0.0f, 0.0f, 0.0f};
  // Precomputes R·direction once, so that each mode's projection is a single dot product with the
  // stored translations.
  if (family == Family::kNodal && comp == 0 && transformed)
    for (int k = 0; k < 3; ++k) along[k] = transform.row_dot(k, direction);
  const int mode2 = 2, real_type = 2, six = 6;
  for (int m = 0; m < modes; ++m) {
    for (int q = 0; q < point_count; ++q) {
      // `v` is point q's slice within mode m; `out` is the first of that point's rows within mode
      // m's column.
      const float* v = source + static_cast<long>(m) * values + static_cast<long>(q) * per_point;
      float* out = shapes + static_cast<long>(m) * row_count + static_cast<long>(q) * rows_per_point;
      int flag = 0;
      switch (family) {
        case Family::kNodal: {
          if (comp == 0) {
            const float* d = transformed ? along : direction;
            out[0] = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
          } else if (transformed) {
            // Components 4-6 use the second triple, and (comp - 1) % 3 picks the matrix row; for
            // example, component 5 takes row 1 against v + 3.
            const float* triple = comp <= 3 ? v : v + 3;
            out[0] = transform.row_dot((comp - 1) % 3, triple);
          } else {
            out[0] = v[comp - 1];
          }
          break;
        }
        case Family::kStress:
        case Family::kStrain: {
          float tensor_values[6];
          std::copy_n(v, 6, tensor_values);
          // DUSTRAN rotates the packed tensor, using kind 2 for stress and 3 for strain; component
          // 0 projects the unrotated values onto the caller's direction.
          if (transformed && comp != 0) {
            int kind = tensor_kind;
            float result[6];
            DUSTRAN(tensor_values, nullptr, nullptr, nullptr, result, nullptr, nullptr, nullptr, &kind, transform.m,
                    nullptr, &mode2, &six, &six, &real_type, &flag);
            std::copy_n(result, 6, tensor_values);
          }
          if (comp == 11)
            std::copy_n(tensor_values, 6, out);
          else if (comp == 0)
            out[0] = direction[0] * tensor_values[0] + direction[1] * tensor_values[1] +
                     direction[2] * tensor_values[2];
          else
            out[0] = tensor_values[kTensorSlot[static_cast<size_t>(comp - 1)]];
          break;
        }
        case Family::kForce: {
          const float* triple = comp <= 3 ? v : v + 3;
          // Uses the same triple and row choice as the nodal branch; without a transformation, the
          // component is read directly.
          out[0] = transformed ? transform.row_dot((comp - 1) % 3, triple) : triple[(comp - 1) % 3];
          break;
        }
        case Family::kShell: {
          int slot = comp;
          if (function_evaluation()) {
            const auto& group = comp <= 6 ? kShellGroup1 : kShellGroup2;
            // For example, component 5 maps to slot 7, which reads v[6] when points hold 8 values
            // but gives 0 when they hold 6; component 9 maps to slot 0 and also gives 0.
            slot = group[static_cast<size_t>((comp - 1) % 6)];
          }
          out[0] = slot >= 1 && slot <= per_point ? v[slot - 1] : 0.0f;
          break;
        }
      }
    }
  }
  // The shapes are written in one block; a failure is reported after `rows` and `points` have
  // already been set.
  DUHWRSM(memory, matrix, &first, &row_count, &first, &modes, &real, shapes, &store_status);
  if (store_status != 0) report.callee(store_status);
}
