// Callback reasons and callback lists of the host's system services.
#include <string>
#include <vector>

#include "korba/korba.h"

namespace {

// One registration: the function and the user pointer handed back to it on every call;
// CALLBACK_unregister matches both.
struct Registration {
  CALLBACK_fn_t fn;
  void* user;
};

struct Reason {
  std::string name;
  std::vector<Registration> callbacks;
};

// Reason n is reasons()[n - 1].
std::vector<Reason>& reasons() {
  // Reasons are only ever appended, so a reason number stays valid for the life of the process.
  static std::vector<Reason> list;
  return list;
}

// Maps a 1-based reason number to its entry, or null for zero, negatives and numbers past the end.
// With three reasons, 3 gives the third entry and 4 gives null. The pointer is invalidated by a
// later CALLBACK_add_reason.
Reason* find(int reason) {
  if (reason < 1 || static_cast<size_t>(reason) > reasons().size()) return nullptr;
  return &reasons()[static_cast<size_t>(reason) - 1];
}

}  // namespace

extern "C" {

int CALLBACK_add_reason(const char* name) {
  // A null name counts as the empty name, so null and "" share one reason.
  const std::string key = name != nullptr ? name : "";
  for (size_t i = 0; i < reasons().size(); ++i) {
    if (reasons()[i].name == key) return static_cast<int>(i) + 1;
  }
  reasons().push_back({key, {}});
  // The new number is the new list size: the third name added gets 3.
  return static_cast<int>(reasons().size());
}

const char* CALLBACK_ask_reason_name(int reason) {
  const Reason* r = find(reason);
  return r != nullptr ? r->name.c_str() : nullptr;
}

int CALLBACK_register(int reason, CALLBACK_fn_t callback, void* user) {
  Reason* r = find(reason);
  // The same pair may be registered twice; it is then called twice.
  if (r == nullptr || callback == nullptr) return 1;
  r->callbacks.push_back({callback, user});
  return 0;
}

void CALLBACK_unregister(int reason, CALLBACK_fn_t callback, void* user) {
  Reason* r = find(reason);
  if (r == nullptr) return;
  // Every matching pair goes, duplicates included.
  std::erase_if(r->callbacks, [&](const Registration& g) { return g.fn == callback && g.user == user; });
}

int CALLBACK_call_list(int reason, void* data) {
  Reason* r = find(reason);
  if (r == nullptr) return 0;
  // A callback may register or remove callbacks: call a snapshot.
  const std::vector<Registration> snapshot = r->callbacks;
  for (const Registration& g : snapshot) g.fn(reason, data, g.user);
  // Counts the snapshot, so a callback removed by an earlier one during this call is still called
  // and counted. Return values of callbacks are ignored.
  return static_cast<int>(snapshot.size());
}

}  // extern "C"
