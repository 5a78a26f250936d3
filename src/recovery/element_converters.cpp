// Element result record converters: one node's stress or strain values in
// the layout of its element family become one six-value group in packed
// order. Complex forms apply the same rule to the real and the imaginary
// parts (every rule is linear), so one template serves both.
#include <algorithm>
#include <span>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;

// Values of a buffer of W floats each (1 real, 2 complex).
template <int W>
class Groups {
 public:
  explicit Groups(float* data) : data_(data) {}
  float get(long value, int lane) const { return data_[value * W + lane]; }
  void set(long value, int lane, float v) { data_[value * W + lane] = v; }

 private:
  float* data_;
};

// Runs `rule(input, output, node, lane)` for every node and part of a value
// into a zeroed scratch block of six values a node, then copies the block
// over the start of the buffer. A value the rule does not set stays 0.
template <int W, class Rule>
void convert(float* buffer, int n, int* status, Rule rule) {
  *status = st::kOk;
  if (n <= 0) return;
  vorsk::store::WorkBlocks work;
  const long words = 6L * n * W;
  float* scratch = work.take(words);
  if (scratch == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  std::fill_n(scratch, words, 0.0f);
  const Groups<W> in(buffer);
  Groups<W> out(scratch);
  for (int node = 0; node < n; ++node)
    for (int lane = 0; lane < W; ++lane) rule(in, out, node, lane);
  std::copy_n(scratch, words, buffer);
}

// Line elements by NASTRAN type, recovery point p (1-4); six values a node in.
template <int W>
void line_point(float* buffer, int n, int p, int* status) {
  const int point = p >= 1 && p <= 4 ? p : 1;
  const int type = Xelmtyp_NAS;
  convert<W>(buffer, n, status, [&](const Groups<W>& in, Groups<W>& out, int node, int lane) {
    const long s = 6L * node, o = 6L * node;
    switch (type) {
      case 1: case 3: case 10:  // rod, tube, rod with its own properties: axial and torsion
        // Both act on the cross-section: the torsional shear pairs with the
        // axial stress (xy), so principal values and shear couple the two.
        out.set(o, lane, in.get(s, lane));
        out.set(o + 1, lane, in.get(s + 4, lane));
        break;
      case 2: case 69:  // beams: the point's value
        out.set(o, lane, in.get(s + point - 1, lane));
        break;
      case 34:  // bar: axial plus the point's bending value
        out.set(o, lane, in.get(s, lane) + in.get(s + point, lane));
        break;
      default:  // no rule for the type: the group stays 0
        break;
    }
  });
}

template <int W>
void line_copy(float* buffer, int n, int* status) {
  convert<W>(buffer, n, status, [](const Groups<W>& in, Groups<W>& out, int node, int lane) {
    for (long k = 0; k < 6; ++k) out.set(6L * node + k, lane, in.get(6L * node + k, lane));
  });
}

// Two points of (x, y, xy) a node in twelve values: option 1 the first point,
// 2 their mean, 3 the second, as (xx, xy, yy).
template <int W>
void two_point_select(float* buffer, int n, int option, int* status) {
  convert<W>(buffer, n, status, [&](const Groups<W>& in, Groups<W>& out, int node, int lane) {
    const long s = 12L * node, o = 6L * node;
    const int order[3] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
      const float first = in.get(s + order[k], lane), second = in.get(s + 3 + order[k], lane);
      out.set(o + k, lane, option == 2 ? 0.5f * (first + second) : option == 3 ? second : first);
    }
  });
}

template <int W>
void two_point_reorder(float* buffer, int n, int* status) {
  convert<W>(buffer, n, status, [](const Groups<W>& in, Groups<W>& out, int node, int lane) {
    const int order[6] = {0, 2, 1, 3, 5, 4};
    for (int k = 0; k < 6; ++k) out.set(6L * node + k, lane, in.get(12L * node + order[k], lane));
  });
}

// m six-value sets a node: node i takes set i*m + r (1-based over the buffer).
template <int W>
void first_set(float* buffer, int n, int m, int r, int* status) {
  const bool valid = m >= 1 && r >= 1 && r <= m;
  convert<W>(buffer, n, status, [&](const Groups<W>& in, Groups<W>& out, int node, int lane) {
    if (!valid) return;
    const long s = 6L * (static_cast<long>(node) * m + r - 1);
    for (long k = 0; k < 6; ++k) out.set(6L * node + k, lane, in.get(s + k, lane));
  });
}

}  // namespace

extern "C" {

void evn_line_point_real(float* buffer, const int* n, const int* /*sets*/, const int* point, int* status) {
  line_point<1>(buffer, *n, *point, status);
}
void evn_line_point_complex(float* buffer, const int* n, const int* /*sets*/, const int* point, int* status) {
  line_point<2>(buffer, *n, *point, status);
}
void evn_line_copy_real(float* buffer, const int* n, int* status) { line_copy<1>(buffer, *n, status); }
void evn_line_copy_complex(float* buffer, const int* n, int* status) { line_copy<2>(buffer, *n, status); }
void evn_two_point_select_real(float* buffer, const int* n, const int* option, int* status) {
  two_point_select<1>(buffer, *n, *option, status);
}
void evn_two_point_select_complex(float* buffer, const int* n, const int* option, int* status) {
  two_point_select<2>(buffer, *n, *option, status);
}
void evn_two_point_reorder_real(float* buffer, const int* n, int* status) { two_point_reorder<1>(buffer, *n, status); }
void evn_two_point_reorder_complex(float* buffer, const int* n, int* status) {
  two_point_reorder<2>(buffer, *n, status);
}
void evn_first_set_real(float* buffer, const int* n, const int* sets, const int* set, int* status) {
  first_set<1>(buffer, *n, *sets, *set, status);
}
void evn_first_set_complex(float* buffer, const int* n, const int* sets, const int* set, int* status) {
  first_set<2>(buffer, *n, *sets, *set, status);
}

}  // extern "C"
