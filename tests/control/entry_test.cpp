// The evaluation call from the host's side: flags, options, callbacks, the
// optional lists of the modal file and the files left on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "control/control.hpp"
#include "control/pending.hpp"
#include "evaluation_host.hpp"
#include "korba/exception.hpp"

namespace {

using vorsk::test::CallbackRecorder;
using vorsk::test::EvaluationHost;
using vorsk::test::three_mode_event;
namespace st = vorsk::status;

TEST(Entry, KindSixRunsToCompletion) {
  CallbackRecorder recorder;
  EvaluationHost host;
  ASSERT_EQ(host.setup_status(), 0);
  auto event = three_mode_event(6);
  EvaluationHost::Call call;
  call.afu = host.file("run1.afu");
  EXPECT_EQ(host.evaluate(event, call), 0);
  ASSERT_EQ(recorder.begins.size(), 1u);
  EXPECT_EQ(recorder.begins[0].title, "Performing Evaluation...");
  EXPECT_EQ(recorder.begins[0].label, "Performing");
  EXPECT_EQ(recorder.ends, 1);
  EXPECT_EQ(Xanalmsk, 6);
  EXPECT_EQ(Xndatyp, 5);
}

}  // namespace
