// The work part of the session and its unit kind.
#include <gtest/gtest.h>

#include "tarnis/tarnis.h"

namespace {

// Only the part set as work part answers PART_ask_units with 0 and its units; any other part, or
// none, returns 1 and leaves units as they were.
TEST(WorkPart, StartsWithoutPartAndAnswersForTheWorkPartOnly) {
  TARNIS_reset();
  EXPECT_EQ(CONTEXT_ask_work_part(), 0);
  int units = 7;
  EXPECT_EQ(PART_ask_units(0, &units), 1);
  EXPECT_EQ(units, 7);

  TARNIS_set_work_part(12, TARNIS_UNITS_INCH);
  EXPECT_EQ(CONTEXT_ask_work_part(), 12);
  EXPECT_EQ(PART_ask_units(12, &units), 0);
  EXPECT_EQ(units, TARNIS_UNITS_INCH);
  units = 7;
  EXPECT_EQ(PART_ask_units(13, &units), 1);
  EXPECT_EQ(units, 7);

  // Setting part 0 clears the work part.
  TARNIS_set_work_part(0, TARNIS_UNITS_INCH);
  EXPECT_EQ(CONTEXT_ask_work_part(), 0);
  EXPECT_EQ(PART_ask_units(12, &units), 1);
  TARNIS_reset();
}

}  // namespace
