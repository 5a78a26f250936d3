// The store memory vorsk-run hands the library: sized from the event so that
// a random event's mode-pair spectra stay cached, never below the floor.
#include <gtest/gtest.h>

#include "host.hpp"

namespace {

using vorsk::run::Event;
using vorsk::run::Kind;
using vorsk::run::kHostMemoryWords;
using vorsk::run::store_memory_words;

Event event_of(Kind kind, int lines, int inputs, bool spectral_lines) {
  Event e;
  e.kind = kind;
  e.intervals = lines - 1;
  e.spectral_lines = spectral_lines;
  e.forces.resize(static_cast<size_t>(inputs));
  return e;
}

TEST(StoreMemory, RandomEventsKeepTheirModePairSpectraAndSmallEventsTheFloor) {
  // 100 modes, 1 000 lines: 5 050 mode-pair spectra of 1 000 complex values.
  const long pair_words = 2L * 5050 * 1000;
  for (bool spectral : {false, true}) {
    const long words = store_memory_words(event_of(Kind::Random, 1000, 3, spectral), 100);
    EXPECT_GE(words, pair_words + kHostMemoryWords) << spectral;
    EXPECT_LE(words, 2 * (pair_words + kHostMemoryWords)) << spectral;
  }
  // The same model in a frequency event holds no mode pairs.
  EXPECT_LT(store_memory_words(event_of(Kind::Frequency, 1000, 3, false), 100), 2L * kHostMemoryWords);
  const int small = store_memory_words(event_of(Kind::Random, 10, 1, false), 2);
  EXPECT_GE(small, kHostMemoryWords);
  EXPECT_LT(small, kHostMemoryWords + 1000);
  // Far beyond any machine: a quarter of its memory, and never past an int.
  const int huge = store_memory_words(event_of(Kind::Random, 1000000, 1, false), 20000);
  EXPECT_GE(huge, kHostMemoryWords);
  EXPECT_LT(static_cast<double>(huge), 2147483647.0 + 1.0);
}

}  // namespace
