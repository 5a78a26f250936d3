// Per-record reads of the modal file: the values of one node, of one element
// at one of its nodes, or of one grid point force, as real or complex values;
// and one component of a node's forces and moments.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "base/base.hpp"
#include "model/model.hpp"

namespace vorsk::model {

ResultGroup result_group(int code) {
  if ((code >= 17 && code <= 26) || code == 40 || code == 41) return ResultGroup::kStress;
  if ((code >= 27 && code <= 31) || code == 42) return ResultGroup::kForce;
  if ((code >= 32 && code <= 36) || code == 43) return ResultGroup::kSingleValue;
  return ResultGroup::kOther;
}

namespace {

// A node's 6-vector as signed 1-based words of the read: k takes word k, -k
// its negative, 0 gives 0.
using Picks = std::array<int8_t, 6>;

struct Rewrite {
  enum class Kind { kUnchanged, kPick, kNegateMoments } kind = Kind::kUnchanged;
  Picks first{};
  Picks other{};
};

constexpr Rewrite pick(Picks first, Picks other) { return {Rewrite::Kind::kPick, first, other}; }

Rewrite stress_rewrite(int type) {
  switch (type) {
    case 1: case 3: case 10:  // rod, tube, rod with its own properties
      return pick({1, 0, 0, 0, 3, 0}, {1, 0, 0, 0, 3, 0});
    case 2: case 69:  // beam, curved beam
      return pick({2, 3, 4, 5, 0, 0}, {2, 3, 4, 5, 0, 0});
    case 34:  // bar: axial, then the four points of end A or end B
      return pick({5, 1, 2, 3, 4, 0}, {5, 6, 7, 8, 9, 0});
    default:
      return {};
  }
}

Rewrite force_rewrite(int type) {
  switch (type) {
    case 1: case 3: case 10:
      return pick({-1, 0, 0, -2, 0, 0}, {1, 0, 0, 2, 0, 0});
    case 2:
      return pick({-6, -4, -5, -7, 3, -2}, {6, 4, 5, 7, -3, 2});
    case 11: case 12: case 20: case 21:  // scalar springs and dampers
      return pick({1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0});
    case 34:
      return pick({-7, -5, -6, -8, 2, -1}, {7, 5, 6, 8, -4, 3});
    case 38:
      return pick({-1, -2, -3, 0, 0, 0}, {1, 2, 3, 0, 0, 0});
    case 69:
      return pick({-5, -3, -4, -6, 2, -1}, {5, 3, 4, 6, -2, 1});
    case 102:
      return pick({-1, -2, -3, -4, -5, -6}, {1, 2, 3, 4, 5, 6});
    case 4: case 33: case 64: case 70: case 74: case 75: case 82:  // plates
      return {Rewrite::Kind::kNegateMoments, {}, {}};
    default:
      return {};
  }
}

}  // namespace

void rewrite_element_vector(int nastran_type, ResultGroup group, bool first_node,
                            std::span<float> words) {
  Rewrite rule;
  if (group == ResultGroup::kStress) rule = stress_rewrite(nastran_type);
  if (group == ResultGroup::kForce) rule = force_rewrite(nastran_type);
  switch (rule.kind) {
    case Rewrite::Kind::kUnchanged:
      return;
    case Rewrite::Kind::kNegateMoments:
      for (float& w : words.subspan(3, 3)) w = -w;
      return;
    case Rewrite::Kind::kPick: {
      std::array<float, kRewriteWords> read{};
      std::copy_n(words.begin(), kRewriteWords, read.begin());
      const Picks& picks = first_node ? rule.first : rule.other;
      for (size_t i = 0; i < picks.size(); ++i) {
        const int k = picks[i];
        words[i] = k == 0 ? 0.0f : k > 0 ? read[static_cast<size_t>(k - 1)] : -read[static_cast<size_t>(-k - 1)];
      }
      return;
    }
  }
}

}  // namespace vorsk::model

namespace {

namespace st = vorsk::status;
using vorsk::model::kElementReadFloats;
using vorsk::model::ResultGroup;

constexpr int kReadNodal = 1;
constexpr int kReadElement = 3;
constexpr int kReadGridPointForce = 4;
constexpr int kDataReal = 2;
constexpr int kDataComplex = 5;

// 0-based position of the (grid, element) pair in the grid-point-force list, or -1.
int gpf_position(int grid_id, int element_id) {
  if (Xgpf_point_list == nullptr || Xlen_gpf <= 0) return -1;
  std::span<const OP2_gpf_list_s> list(Xgpf_point_list, static_cast<size_t>(Xlen_gpf));
  auto it = std::find_if(list.begin(), list.end(), [&](const OP2_gpf_list_s& entry) {
    return entry.grid_id == grid_id && entry.element_id == element_id;
  });
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Hands n read values out as data type 2 (n floats) or 5 (n pairs with a zero
// imaginary part); any other data type writes nothing.
void deliver(std::span<const float> read, int data_type, int* count, float* values) {
  const int n = static_cast<int>(read.size());
  if (data_type == kDataReal) {
    *count = n;
    std::copy(read.begin(), read.end(), values);
  } else if (data_type == kDataComplex) {
    *count = n;
    for (int i = 0; i < n; ++i) {
      values[2 * i] = read[static_cast<size_t>(i)];
      values[2 * i + 1] = 0.0f;
    }
  }
}

// One grid's six values: read straight into the caller's array when it
// takes reals (the innermost call of participation and recovery).
void read_nodal(OP2_file_control_s* control, int record, int code, int point, int data_type, int* count,
                float* values, int* status) {
  std::array<float, 6> six;
  float* target = data_type == kDataReal ? values : six.data();
  const int result = OP2_read_nodal_results(control, point, code, record, target);
  if (result == QUILLET_E_NO_VALUE) {
    *count = 0;
    return;
  }
  if (result != st::kOk) {
    *count = 0;
    *status = result;
    return;
  }
  if (data_type == kDataReal) {
    *count = 6;
  } else if (data_type == kDataComplex) {
    *count = 6;
    for (size_t i = 0; i < six.size(); ++i) {
      values[2 * i] = six[i];
      values[2 * i + 1] = 0.0f;
    }
  }
}

// The reads other than nodal ones (elements, grid point forces).
[[gnu::noinline]] void read_other(OP2_file_control_s* control, const int* record, const int* code,
                                  const int* read_mode, const int* point, const int* element, const int* data_type,
                                  int* count, float* values, int* status) {
  std::array<float, kElementReadFloats> read;  // each read writes the values it hands out
  int n = 0;
  int result = st::kOk;
  switch (*read_mode) {
    case kReadElement: {
      // The element is given by its position in the code's element index.
      int element_id = 0;
      if (control != nullptr && control->result_reader != nullptr) {
        result = OP2_ask_result_element_id(control, *code, *element, &element_id);
        if (result != st::kOk) break;
      }
      const int pair[2] = {0, *record};
      result = op2_read_element_results(control, nullptr, &element_id, point, code, pair, &n,
                                        read.data());
      break;
    }
    case kReadGridPointForce: {
      const int position = gpf_position(*point, *element);
      if (position < 0) {
        *count = 0;
        *status = st::kModesMissing;
        return;
      }
      OP2_gpf_record_s gpf{};
      result = OP2_read_grid_point_force(control, position, *code, *record, &gpf);
      n = 6;
      std::copy(std::begin(gpf.values), std::end(gpf.values), read.begin());
      break;
    }
    default:
      return;
  }
  if (result == QUILLET_E_NO_VALUE) {
    // The point has no output in this record: no values, no failure.
    *count = 0;
    return;
  }
  if (result != st::kOk) {
    *count = 0;
    *status = result;
    return;
  }
  deliver(std::span<const float>(read.data(), static_cast<size_t>(n)), *data_type, count, values);
}

// Every read but a node's real values, kept out of DURDOP2's own frame.
[[gnu::noinline]] void read_any(OP2_file_control_s* control, const int* record, const int* code,
                                const int* read_mode, const int* point, const int* element, const int* data_type,
                                int* count, float* values, int* status) {
  *status = st::kOk;
  if (*read_mode == kReadNodal) {
    read_nodal(control, *record, *code, *point, *data_type, count, values, status);
    return;
  }
  read_other(control, record, code, read_mode, point, element, data_type, count, values, status);
}

}  // namespace

extern "C" {

int op2_read_element_results(OP2_file_control_s* control, const void* /*unused*/,
                             const int* element, const int* node_id, const int* code,
                             const int* record_pair, int* count, float* values) {
  if (control == nullptr || control->result_reader == nullptr) return st::kOp2NoResultReader;
  OP2_result_reader_s& reader = *control->result_reader;
  const int nodes = std::clamp(Xelemndcount, 0, QUILLET_MAX_NODES);
  std::copy_n(Xelemndlist, nodes, reader.node_ids);
  reader.node_count = nodes;

  // Node 0 is the element's centre (its values, when the entry holds them).
  const ResultGroup group = vorsk::model::result_group(*code);
  const bool centre = *node_id == 0 && (group == ResultGroup::kStress || group == ResultGroup::kForce);
  int written = 0;
  const int status = OP2_read_elemental_results(control, *element, *code, record_pair[1],
                                                centre ? QUILLET_CENTRE : Xelemndidx, values, &written);
  if (status != st::kOk) return status;
  written = std::clamp(written, 0, kElementReadFloats);
  if (written == 0) {
    *count = 0;
    return st::kOk;
  }
  // Words the record does not have read as 0, never as what the buffer held.
  std::span<float> words(values, kElementReadFloats);
  const int reach = std::max(written, vorsk::model::kRewriteWords);
  std::fill(words.begin() + written, words.begin() + reach, 0.0f);

  vorsk::model::rewrite_element_vector(Xelmtyp_NAS, group, *node_id == Xelemndlist[0], words);
  switch (group) {
    case ResultGroup::kForce: *count = Xelmtyp_FTN == 2 ? 8 : 6; break;
    case ResultGroup::kSingleValue: *count = 1; break;
    default: *count = 6; break;
  }
  return st::kOk;
}

void DURDOP2(OP2_file_control_s* control, const int* record, const int* code, const int* read_mode,
             const int* point, const int* element, const int* data_type, int* count, float* values,
             const void*, const void*, const void*, const void*, const void*, const void*,
             const void*, int* status) {
  if (*read_mode == kReadNodal && *data_type == kDataReal) [[likely]] {
    // The innermost call of participation and recovery: straight into the
    // caller's array.
    *count = 6;
    *status = st::kOk;
    if (const int result = OP2_read_nodal_results(control, *point, *code, *record, values); result != st::kOk)
        [[unlikely]] {
      *count = 0;
      if (result != QUILLET_E_NO_VALUE) *status = result;
    }
    return;
  }
  read_any(control, record, code, read_mode, point, element, data_type, count, values, status);
}

void DUNDFRC(const void* /*context*/, const void* /*unused*/, const int* component,
             const float* values, float* out, int* status) {
  *status = st::kOk;
  if (*component < 1 || *component > 6) {
    report_routine_error("DUNDFRC", &st::kOwnCode, &st::kUnsupported, status);
    return;
  }
  // Forces are components 1-3, moments 4-6.
  *out = values[*component - 1];
}

}  // extern "C"
