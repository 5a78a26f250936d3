// Recording stand-ins for the stages and request routines that the
// event-kind drivers call. Every stand-in logs its name; it passes the call
// through to the library's own routine unless a test scripts it, in which
// case the script's answer becomes the status.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorsk::test {

// What the current call was handed; pointers are valid during the call only.
struct FakeCall {
  const char* name = "";
  int* memory = nullptr;          // stages: the matrix-store memory
  int* inout = nullptr;
  int selector = -1;              // EVNMODF
  int evaluation_type = -1;       // EVNMODF, EVNMDRF, unit input, unit-input creators
  int* counts = nullptr;          // request record: counts and offsets of the slots
  int* offsets = nullptr;
  int* list_count = nullptr;      // contour request list
  int* entries = nullptr;
  int kind = 0;                   // result type, contour or peak kind, stress kind
  int* function_count = nullptr;  // function evaluators
  int* element_count = nullptr;   // function creators: counts they keep in the record
  int* node_count = nullptr;
  int point_count = -1;           // contour evaluators
  std::vector<int> nodes;         // item lists the evaluator got
  std::vector<int> elements;
};

using FakeAction = std::function<int(FakeCall&)>;

class PendingFakes {
 public:
  static PendingFakes& get();
  // Forgets every script and the log.
  void reset();
  // Scripts every stand-in to answer `status` without doing anything.
  void answer_all(int status);
  void answer(const std::string& name, int status);
  void act(const std::string& name, FakeAction action);

  // Names in call order, and the calls themselves.
  std::vector<std::string> log;
  std::vector<FakeCall> calls;
  // The log without the given names.
  std::vector<std::string> log_without(const std::vector<std::string>& names) const;

  // Used by the stand-ins.
  bool scripted(const char* name) const;
  int run(FakeCall& call);

 private:
  std::map<std::string, FakeAction> scripts_;
  bool all_ = false;
  int all_status_ = 0;
};

// Actions for creators: fill slot `slot` (from 1) with `count` requests.
FakeAction creates(int slot, int count);

}  // namespace vorsk::test
