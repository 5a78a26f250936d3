// Status codes, the message table and the common error reporter.
#include <gtest/gtest.h>

#include <string>

#include "base/base.hpp"
#include "test_host.hpp"
#include "velta/velta.h"

namespace {

using vorsk::test::HostCapture;

TEST(StatusMap, EveryRangeEdge) {
  struct Case {
    int internal;
    int message;
  };
  // Each pair is an internal code and the message code it maps to, taken at the edges of each
  // range. For example, 1 to 34 become 3802508, 35 becomes 3802506, 43 to 99 pass through
  // unchanged, and codes already in the message range, such as 3802551, are returned as given.
  const Case cases[] = {
      {0, 0},         {1, 3802508},       {34, 3802508},      {35, 3802506},      {36, 3802508},
      {42, 3802508},  {43, 43},           {99, 99},           {100, 3802508},     {106, 3802508},
      {107, 107},     {149, 149},         {150, 3802508},     {151, 3802508},     {152, 152},
      {159, 159},     {160, 3802508},     {161, 3802506},     {162, 3802507},     {163, 3802508},
      {165, 3802508}, {166, 166},         {169, 169},         {170, 3802508},     {171, 171},
      {992, 992},     {996, 996},         {3081, 3802606},    {5305, 5305},       {5307, 3802514},
      {5308, 5308},   {5309, 3802534},    {5310, 3802508},    {5311, 5311},       {5312, 3802521},
      {5319, 3802515}, {5322, 3802533},   {5324, 3802517},    {5433, 5433},       {5434, 3802547},
      {5435, 3802548}, {-1, 3802534},     {-2, -2},           {-996, 3802535},    {-997, 3802536},
      {3802551, 3802551}, {3802602, 3802602},
  };
  for (const Case& c : cases) EXPECT_EQ(vorsk_map_error_code(c.internal), c.message) << c.internal;
}

TEST(MessageTable, RegisteredOnceAndDecodesEveryCode) {
  // The decoder count is read before and after, so decoders registered by earlier tests do not
  // matter.
  const int before = ERROR_ask_decoder_count();
  LIBVORSK_init_pmufun();
  VORSK_init_error_table();
  LIBVORSK_init_pmufun();
  // Two pmufun inits plus the table init must add at most one decoder. Registration has to be
  // idempotent.
  EXPECT_LE(ERROR_ask_decoder_count() - before, 1);
  EXPECT_STREQ(ERROR_decode(3802503), "EEF file does not exist.");
  EXPECT_STREQ(ERROR_decode(3802508), "Hypermatrix Operation Error.");
  EXPECT_STREQ(ERROR_decode(3802518), "Open WV2 file error. The file maybe corrupted.");
  EXPECT_STREQ(ERROR_decode(3802551),
               "Modal Response result file (EEF) does not match with current Event definition.");
  EXPECT_STREQ(ERROR_decode(3802606), "Fail to allocate dynamic storage.");
  int known = 0;
  // Scans the 499 codes from 3802501 upward. Only 45 of them have text, so gaps such as 3802522
  // decode to null.
  for (int code = 3802501; code < 3802501 + 499; ++code) known += ERROR_decode(code) != nullptr ? 1 : 0;
  EXPECT_EQ(known, 45);
  EXPECT_EQ(ERROR_decode(3802522), nullptr);  // a gap inside the range
}

TEST(MessageDialogs, ShownOnlyForCodesWithText) {
  HostCapture host;
  LIBVORSK_init_pmufun();
  VELTA_reset();
  // Each display call turns the code into text and opens one dialog of its kind, with the matching
  // title.
  VORSK_display_error(3802534);
  const char* title = nullptr;
  const char* line = nullptr;
  EXPECT_EQ(VELTA_ask_last_dialog(&title, &line), VELTA_DIALOG_ERROR);
  EXPECT_STREQ(title, "Error");
  EXPECT_STREQ(line, "Evaluation error.");
  VORSK_display_warning(3802537);
  EXPECT_EQ(VELTA_ask_last_dialog(&title, &line), VELTA_DIALOG_WARNING);
  EXPECT_STREQ(title, "Warning");
  VORSK_display_information(3802535);
  EXPECT_EQ(VELTA_ask_last_dialog(&title, &line), VELTA_DIALOG_INFORMATION);
  EXPECT_STREQ(line, "No results were solved.");
  EXPECT_EQ(VELTA_ask_dialog_count(), 3);

  // Codes without text open nothing. These are an internal code, a gap inside the range and a
  // number far outside it. The dialog count stays at 3.
  VORSK_display_error(5309);     // an internal code: no text
  VORSK_display_error(3802522);  // inside the range, not in the table
  VORSK_display_error(12345678);
  EXPECT_EQ(VELTA_ask_dialog_count(), 3);
  EXPECT_FALSE(VORSK_warning_message_judge(3802537));
}

TEST(ErrorReporter, CopiesCodeAndTracesOnlyWithDiagnosticsOn) {
  HostCapture host;
  const int kind = vorsk::status::kOwnCode;
  const int code = 5309;
  struct Case {
    int level;
    bool flag;
    bool traced;
  };
  // Each case is a diagnostics level, a debug flag and whether a trace is expected. Only level 1
  // or above together with the flag set writes the trace line. The status gets the code in every
  // case.
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{1, true, true}, Case{2, true, true}}) {
    host.clear();
    host.diagnostics(c.level, c.flag);
    int status = 0;
    // For kOwnCode the given code is copied unchanged into status. The routine name appears only
    // in the trace line.
    report_routine_error("EVNINFO", &kind, &code, &status);
    EXPECT_EQ(status, 5309);
    const auto& log = host.lines(KORBA_CHANNEL_LOG);
    if (c.traced) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], "Error occurs in EVNINFO\n");
    } else {
      EXPECT_TRUE(log.empty()) << c.level << c.flag;
    }
  }
}

}  // namespace
