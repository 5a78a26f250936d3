// The dynamic-force records of an in-memory event, bound while the object
// lives: record k holds `field17[k]` in its integer field 17, and the event
// definition counts them.
#pragma once

#include <cstddef>
#include <vector>

#include "base/base.hpp"
#include "vorsk/state.h"

namespace vorsk::test {

class ForceRecords {
 public:
  explicit ForceRecords(const std::vector<int>& field17)
      : ints_((field17.size() + 1) * control::kRecordInts, 0), reals_((field17.size() + 1) * control::kRecordReals, 0.0) {
    const size_t n = field17.size();
    definition_[control::kEventHeader3 + 26 - 1] = static_cast<int>(n);
    for (size_t k = 0; k < n; ++k) ints_[k * control::kRecordInts + 16] = field17[k];
    Xnvevdef = definition_.data();
    Xia_dyfrc = ints_.data();
    Xra_dyfrc = reals_.data();
  }
  ~ForceRecords() {
    Xnvevdef = nullptr;
    Xia_dyfrc = nullptr;
    Xra_dyfrc = nullptr;
  }
  ForceRecords(const ForceRecords&) = delete;
  ForceRecords& operator=(const ForceRecords&) = delete;

 private:
  std::vector<int> definition_ = std::vector<int>(428, 0);
  std::vector<int> ints_;
  std::vector<double> reals_;
};

}  // namespace vorsk::test
