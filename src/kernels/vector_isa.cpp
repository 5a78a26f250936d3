// The instruction set of the hot loops, picked when the library loads.
#include <atomic>

#include "kernels/kernels.hpp"

namespace vorsk::kernels {

namespace {

VectorIsa best_available() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? VectorIsa::kAvx2 : VectorIsa::kBaseline;
#else
  return VectorIsa::kBaseline;
#endif
}

std::atomic<VectorIsa>& current() {
  static std::atomic<VectorIsa> isa{best_available()};
  return isa;
}

// Picks the set as the library loads rather than on the first call.
[[maybe_unused]] const VectorIsa picked_at_load = current().load();

}  // namespace

VectorIsa vector_isa() { return current().load(std::memory_order_relaxed); }

VectorIsa use_vector_isa(VectorIsa isa) {
  if (isa == VectorIsa::kAvx2 && best_available() != VectorIsa::kAvx2) isa = VectorIsa::kBaseline;
  current().store(isa, std::memory_order_relaxed);
  return isa;
}

}  // namespace vorsk::kernels
