// Function requests: one function-record header per selected node, element
// position or mode and per requested quantity, in header blocks of the work
// store that the response-function evaluators fill.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "model/model.hpp"
#include "requests/requests.hpp"
#include "sorpa/sorpa.h"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::requests::kHeaderBlockWords;
using vorsk::requests::kHeaderWords;

// kLabelField is the field number handed to agtfuc and aptfuc for a header's label text. The label
// buffers hold kLabelLength characters plus a terminator.
constexpr int kAbscissa = 100;
constexpr int kLabelField = 2003;
constexpr int kLabelLength = 80;

// Reports code as this routine's own error and returns it, so a failure can be reported and
// returned in one step.
int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
// Reports code as a callee's error, keeping the value the called routine gave.
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}

// Option fields are numbered from 1: option(70) reads Xiopfld1[69]. option2 reads the float field
// with the same number from Xiopfld2.
int option(int field) { return Xiopfld1[field - 1]; }
float option2(int field) { return vorsk::float_field(Xiopfld2, field); }

// Function kind of the node and element headers.
int function_kind(int analysis, bool cross_spectral) {
  // Cross-spectral evaluations always give kind 3. Otherwise analyses 1, 2 and 7 give 1, 3 and 6
  // give 12, 4 gives 9, and any other gives 0. EVNCRMF uses its own switch, in which 6 and 7 give
  // 0.
  if (cross_spectral) return 3;
  switch (analysis) {
    case 1: case 2: case 7: return 1;
    case 3: case 6: return 12;
    case 4: return 9;
    default: return 0;
  }
}

// The abscissa of the functions of an event: number of points, start and the
// third abscissa value of the header.
struct Abscissa {
  // points counts the abscissa values, always n + 1 for the n steps worked out by abscissa_layout.
  int points = 0;
  float start = 0.0f;
  float third = 0.0f;
  bool none = false;  // the listed abscissa (matrix 100) is missing: nothing to create
};

enum class Layout { node, element, modal };

// Works out the abscissa from the event header; 0 or a status (own codes are
// 5309, anything else a callee's).
int abscissa_layout(const int* context, int* memory, const int* event, Layout layout, Abscissa& a, bool& own_code) {
  // Failures start as the routine's own. The flag is cleared only where EVNLOAD, DUHINFO or
  // DUHRESM return their own codes.
  own_code = true;
  const int analysis = Xihdfld3[1], variant = Xihdfld3[2];
  const int spacing = Xihdfld3[51], steps = Xihdfld3[53];
  float start = vorsk::float_field(Xihdfld4, 1), end = vorsk::float_field(Xihdfld4, 2);
  const float duration = vorsk::float_field(Xihdfld4, 7);
  // Only spacing 0 (listed from matrix 100) and 1 (uniform) are known. Element functions need a
  // step count except in analysis 3.
  if (spacing > 1) return st::kInvalid;
  if (layout == Layout::element && steps < 1 && analysis != 3) return st::kInvalid;
  int n = 0;
  float step = 0.0f;
  // For example, start 0, end 2, 100 steps and duration 1 give step 0.02 and n = 50, so 51 points.
  // The test !(step > 0) also rejects a zero range or a NaN step.
  auto over_time = [&](int minimum) {
    if (steps < minimum) return st::kInvalid;
    step = (end - start) / static_cast<float>(steps);
    if (!(step > 0.0f)) return st::kInvalid;
    n = static_cast<int>(duration / step + 0.5f);
    return st::kOk;
  };
  if (analysis == 1 && layout == Layout::modal) return st::kInvalid;
  // Analysis 1, variant 2 uses 2 steps of 0.5, or 4 of 0.25 as soon as any load record has -2 in
  // its int 17.
  if (analysis == 1 && variant == 2) {
    const int records = Xihdfld3[24];
    n = 2;
    for (int k = 1; k <= records; ++k) {
      int ints[vorsk::control::kRecordInts] = {};
      float reals[vorsk::control::kRecordReals] = {};
      const int flag = 1, quantity = 11;
      int code = 0;
      EVNLOAD(&flag, &quantity, event, &k, ints, reals, &code);
      if (code != 0) {
        own_code = false;
        return code;
      }
      if (ints[16] == -2) n = 4;
    }
    step = 1.0f / static_cast<float>(n);
  } else if (analysis == 2) {
    if (const int c = over_time(1); c != 0) return c;
  } else if ((analysis == 1 || analysis == 7) && layout != Layout::modal) {
    if (const int c = over_time(1); c != 0) return c;
  } else if (analysis == 3 || analysis == 4 || (analysis == 6 && layout != Layout::modal)) {
    // With uniform spacing the steps come straight from the event. With listed spacing the first
    // and last values of matrix 100 give start and end: 11 rows give n = 10. A missing matrix
    // means nothing is created, not a failure.
    if (spacing == 1) {
      n = steps;
      if (n < 0) return st::kInvalid;
      step = n == 0 ? 0.0f : (end - start) / static_cast<float>(n);
    } else if (spacing == 0) {
      int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
      const int number = kAbscissa;
      DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
      if (code != 0) {
        own_code = false;
        return code;
      }
      if (exists == 0) {
        a.none = true;
        return st::kOk;
      }
      if (rows < 1) return st::kInvalid;
      const int one = 1, real = 2;
      DUHRESM(memory, &number, &one, &one, &one, &one, &real, &start, &code);
      if (code == 0) DUHRESM(memory, &number, &rows, &one, &one, &one, &real, &end, &code);
      if (code != 0) {
        own_code = false;
        return code;
      }
      n = rows - 1;
      step = n == 0 ? 0.0f : (end - start) / static_cast<float>(n);
    }
  }
  (void)context;
  // Fewer than one point (a negative duration or step count) is no function.
  if (n < 0) return st::kInvalid;
  a.points = n + 1;
  a.start = start;
  // The third header value is the step for uniform spacing (0 for a single point), the last
  // abscissa value for listed spacing, and 0 otherwise.
  a.third = spacing == 1 ? (n == 0 ? 0.0f : step) : (spacing == 0 ? end : 0.0f);
  return st::kOk;
}

// Component passes: code up to 100 is the component itself; above 100 runs
// code - 100 passes, Xifuneva advancing and wrapping back to 1.
int step_pass(int passes) {
  // Xifuneva cycles 1, 2, ..., passes, 1, ... across calls. With 3 passes, a counter at 0 gives 1,
  // 2, 3, 1.
  ++Xifuneva;
  if (Xifuneva > passes) Xifuneva = 1;
  return Xifuneva;
}

// True while Xifuneva is 0 or 1, so the creators load their node or element lists once per cycle
// of passes, not on every pass.
bool first_pass() { return Xifuneva < 2; }

// Selected items that the caller's list block holds: the drivers size it by
// option field 68 (nodes) or 69 (elements) when that field is set.
int selected(int count, int field) { return option(field) > 0 ? std::min(count, option(field)) : count; }

// Headers are kHeaderBlockWords ints apart in the block that take_headers allocated. The second
// part of a header starts kHeaderWords into it.
int* header_at(int offset, int i) { return vorsk::requests::store_ints(offset) + static_cast<std::ptrdiff_t>(i) * kHeaderBlockWords; }

// One block of count headers on the work store; offset out; 0 or 3081
// (also for more headers than a block's word count can hold).
int take_headers(int count, int& offset) {
  // The guard keeps count·kHeaderBlockWords from overflowing int before it reaches DSTALLO.
  const int one = 1;
  if (count < 1 || count > std::numeric_limits<int>::max() / kHeaderBlockWords) return st::kWorkStoreExhausted;
  int size = count * kHeaderBlockWords, code = 0;
  DSTALLO(&one, &size, &offset, &code);
  return code == 0 ? st::kOk : st::kWorkStoreExhausted;
}

// Every argument DUFHDCR takes for one header apart from the option fields. Each creator fills it
// once and changes only id (and a few fields) per header.
struct HeaderArgs {
  int kind = 0;
  int quantity = 0;
  int spacing = 0;
  int id = 0;
  int component = 0;
  float direction[3] = {0.0f, 0.0f, 0.0f};
  int reference_id = 0;
  int reference_component = 0;
  Abscissa abscissa;
  int element = 0;
  int layer = 0;
};

// Option fields 70 and 71 go to DUFHDCR with the arguments. The header's two parts are header and
// header + kHeaderWords, and the return is DUFHDCR's code.
int make_header(const HeaderArgs& h, int* header) {
  int scratch[kHeaderWords] = {};
  int f70 = option(70), f71 = option(71), code = 0;
  DUFHDCR(&h.kind, scratch, &h.quantity, &h.spacing, &h.id, &h.component, h.direction, &h.reference_id,
          &h.reference_component, &h.abscissa.points, &h.abscissa.start, &h.abscissa.third, &f70, &f71, header,
          header + kHeaderWords, &h.element, &h.layer, Xop2flut, &code);
  return code;
}

int set_label(const int* context, int quantity, int id, int component, int reference_id, int reference_component,
              int* header, int element, int layer, int reference_element, int reference_layer) {
  // Passes afu_set_label_pair's code back unchanged, so the creators report it as a callee's.
  int code = 0;
  afu_set_label_pair(context, &quantity, &id, &component, &reference_id, &reference_component, header,
                     header + kHeaderWords, &element, &layer, &reference_element, &reference_layer, &code);
  return code;
}

// The layer a record's name carries: a rod (rod, tube, connected rod) has
// no stress points, so its name carries none.
int named_layer(int type, int layer) { return type == 1 || type == 3 || type == 10 ? 0 : layer; }

// Common opening of the creators: the event's analysis kind and the header check.
int open_creator(const int* context, const int* event, int* counts) {
  // The event must be of the current analysis kind. The 15 counts are cleared before anything is
  // created, so a later failure leaves none set. EVNSFIL's code comes back negated, which callers
  // read as a callee's code.
  if (Xihdfld3[1] != Xanalmsk) return st::kInvalid;
  std::fill_n(counts, 15, 0);
  int scratch = 0, code = 0;
  EVNSFIL(context, event, &scratch, &code);
  return code == 0 ? st::kOk : -code;  // negative: a callee's code
}

// Failure exit of a creator: the counts go (their blocks are released).
void fail(const char* name, int code, bool own_code, int* counts, int* status) {
  // Clears all 15 counts, so the caller sees no headers after any failure.
  std::fill_n(counts, 15, 0);
  if (own_code) {
    own(name, code, status);
  } else {
    callee(name, code, status);
  }
}

// Unlike the mark in the output routines, this one is released only through release(), which only
// the failure paths call. Header blocks taken after the mark therefore stay allocated after a
// successful return.
class Mark {
 public:
  Mark() { DSTMARK(&mark_); }
  void release() { DSTREL(&mark_); }

 private:
  int mark_ = 0;
};

}  // namespace

extern "C" {

// Reads 41 fields from block 1 of the event, then one field at 6 of block 3. The values land in a
// local array and are not kept; only the status of the two reads reaches the caller.
void EVNSFIL(const int* context, const int* event, int* /*scratch*/, int* status) {
  *status = st::kOk;
  int fields[41] = {};
  const int mode = 10, one = 1, three = 3, first = 1, count = 41, six = 6, single = 1;
  int code = 0;
  EVNINFO(context, &mode, event, &one, &first, &count, fields, &code);
  if (code == 0) EVNINFO(context, &mode, event, &three, &six, &single, fields, &code);
  if (code != 0) callee("EVNSFIL", code, status);
}

void evn_function_label(int id, int component, int layer, int* header, int* second, int* status) {
  // For example, id 1203, component 11 and layer 1 give "1203VONMTOP". A code outside 1-20 adds
  // nothing, and an id of 0 or less leaves the label empty. aptfuc's code is returned as the
  // status unchanged.
  static const char* const kComponents[21] = {"",     "XX",   "YY",   "ZZ",   "XY",   "XZ",   "YZ",
                                              "",     "",     "",     "",     "VONM", "MXPR", "MNPR",
                                              "MXSH", "LEG1", "LEG2", "LEG3", "",     "",     ""};
  static const char* const kLayers[21] = {"", "TOP", "MID", "BOT", "", "", "FACE", "", "", "", "",
                                          "AXI", "TOR", "", "", "", "", "", "", "", ""};
  char text[kLabelLength + 1] = {};
  if (id > 0) {
    const char* c = component >= 1 && component <= 20 ? kComponents[component] : "";
    const char* l = layer >= 1 && layer <= 20 ? kLayers[layer] : "";
    std::snprintf(text, sizeof text, "%d%s%s", id, c, l);
  }
  (void)second;
  const int field = kLabelField, length = kLabelLength;
  int code = 0;
  aptfuc(&field, header, header + kHeaderWords, text, &length, &code);
  *status = code == 0 ? st::kOk : code;
}

void EVNCRNF(const int* node_ids, const int* context, int* memory, const int* event, int* counts, int* offsets,
             const int* node_list_offset, int* node_count, int* status) {
  const char* name = "EVNCRNF";
  *status = st::kOk;
  // Options 280, 282 and 291 give the cross-spectral reference node, its component, and whether
  // the evaluation is cross-spectral.
  const int reference_node = option(280);
  int reference_component = option(282);
  const bool cross_spectral = option(291) == 1;
  const bool by_direction = reference_component == 0;
  // A reference component of 0 is taken from the direction in options 171-173. Only x set gives 1,
  // only y gives 2, only z gives 3, and any mix gives 10. For example, (0, 0.5, 0) gives 2, and an
  // all-zero direction gives 1.
  if (by_direction) {
    const float a = std::fabs(option2(171)), b = std::fabs(option2(172)), c = std::fabs(option2(173));
    const float tiny = 1e-10f;
    reference_component = (b <= tiny && c <= tiny) ? 1 : (a <= tiny && c <= tiny) ? 2 : (a <= tiny && b <= tiny) ? 3 : 10;
  }
  Mark mark;
  auto failed = [&](int code, bool own_code) {
    mark.release();
    fail(name, code, own_code, counts, status);
  };
  if (const int c = open_creator(context, event, counts); c != 0) return failed(c > 0 ? c : -c, c > 0);
  Abscissa a;
  bool own_code = true;
  if (const int c = abscissa_layout(context, memory, event, Layout::node, a, own_code); c != 0) {
    return failed(c, own_code);
  }
  // A missing abscissa matrix ends the call with the counts that open_creator already cleared.
  if (a.none) return;

  // Source of the component code.
  int last = -1;
  // Option fields 53, 55, 59 and 60 do not stop the scan; the first other set field of 50-60 does.
  // For example, 53 and 56 set give last = 6 (source 67), while 53 alone gives 3, which is
  // rejected.
  for (int e = 0; e <= 10; ++e) {
    if (option(50 + e) != 1) continue;
    if (e == 3 || e == 5 || e == 9 || e == 10) {
      last = e;
      continue;
    }
    last = e;
    break;
  }
  int source = 67;
  if (last == 2 || last == 4) {
    source = 66;
  } else if (last == 8) {
    source = 81;
  } else if (last == 3 || last == 5 || last == 9 || last == 10) {
    return failed(st::kInvalid, true);
  }
  int code_value = option(source);
  int component = 0;
  // A code above 1000000 decodes into a pass count and six flags, and each pass takes the next set
  // flag. For example, flags (1,0,1,0,0,1) with pass 2 give component 3.
  if (source == 67 && code_value > 1000000) {
    int m = 0, flags[6] = {};
    evn_decode_component_code(code_value, &m, flags);
    const int pass = step_pass(m);
    for (int k = 0, seen = 0; k < 6; ++k) {
      if (flags[k] > 0 && ++seen == pass) component = k + 1;
    }
  } else if (code_value > 100) {
    const int pass = step_pass(code_value - 100);
    code_value -= 100;
    if (source == 67) component = pass;
  } else if (source == 67) {
    component = code_value;
  }

  HeaderArgs h;
  h.kind = function_kind(Xanalmsk, cross_spectral);
  h.spacing = Xihdfld3[51];
  h.component = component;
  for (int i = 0; i < 3; ++i) h.direction[i] = option2(51 + i);
  h.abscissa = a;

  int* list = vorsk::requests::store_ints(*node_list_offset);
  // On the first pass the selected node ids are copied into the work-store list. Later passes
  // reuse that list and the saved count.
  if (first_pass()) {
    if (Xnmevlnd == 0) return;
    *node_count = selected(Xnmevlnd, 68);
    std::copy_n(node_ids, *node_count, list);
  }
  const int n = *node_count;
  struct Quantity {
    int slot, field, code;
  };
  // Each entry gives the counts/offsets slot (1-based), the option field that asks for it, and the
  // quantity code written in the header.
  constexpr Quantity kQuantities[4] = {{1, 51, 1}, {6, 56, 2}, {7, 57, 3}, {13, 50, 101}};
  for (const Quantity& q : kQuantities) {
    counts[q.slot - 1] = 0;
    if (option(q.field) != 1) continue;
    // One header block per asked-for quantity, with n headers each.
    if (take_headers(n, offsets[q.slot - 1]) != 0) return failed(st::kWorkStoreExhausted, true);
    const int relative_node = option(5);
    h.quantity = q.code;
    // Cross-spectral headers refer to the reference node and component, with component 0 when
    // taken from the direction. Others refer to the relative node of option 5 and the component
    // code.
    if (cross_spectral) {
      h.reference_id = reference_node;
      h.reference_component = by_direction ? 0 : reference_component;
    } else {
      h.reference_id = relative_node;
      h.reference_component = code_value;
    }
    const int label_id = cross_spectral ? reference_node : relative_node;
    const int label_component = cross_spectral ? reference_component : (relative_node > 0 ? 10 : 0);
    for (int i = 0; i < n; ++i) {
      int* header = header_at(offsets[q.slot - 1], i);
      h.id = list[i];
      if (const int c = make_header(h, header); c != 0) return failed(c, false);
      if (const int c = set_label(context, q.code, h.id, component, label_id, label_component, header, 0, 0, 0, 0);
          c != 0) {
        return failed(c, false);
      }
    }
    // The count is set only after all n headers and labels are made, so a failed quantity keeps
    // count 0.
    counts[q.slot - 1] = n;
  }
  Xirdpnt[0] = -1;
  Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
}

void EVNCREF(const int* element_ids, const int* context, int* memory, const int* event, int* counts, int* offsets,
             const int* element_list_offset, const int* position_list_offset, int* element_count, int* saved_count,
             int* status) {
  const char* name = "EVNCREF";
  *status = st::kOk;
  // Here any nonzero option 291 counts as cross-spectral. The reference element of option 281
  // gives its class and up to 40 positions.
  const bool cross_spectral = option(291) != 0;
  int reference_class = 0, reference_positions[40] = {};
  if (cross_spectral) {
    const int mode = 2, copy = 1;
    const int element = option(281);
    int count = 0, type = 0, order = 0, code = 0;
    DUELIN1(context, nullptr, &element, &reference_class, nullptr, &count, &mode, reference_positions, &copy,
            nullptr, &type, &order, &code);
    if (code != 0) return fail(name, code, false, counts, status);
  }
  const bool template_form = option(101) != 0;
  Mark mark;
  auto failed = [&](int code, bool own_code) {
    mark.release();
    fail(name, code, own_code, counts, status);
  };
  int* elements = vorsk::requests::store_ints(*element_list_offset);
  int* positions = vorsk::requests::store_ints(*position_list_offset);
  // A walk over no element ends at once with nothing created.
  if (Xnmevlem < 1) {
    std::fill_n(counts, 15, 0);
    return;
  }
  // The loop repeats when a call would create no header but passes or elements remain. Each call
  // therefore returns with headers or at the end of the walk, and each round reopens the event and
  // clears the counts.
  for (;;) {
    if (const int c = open_creator(context, event, counts); c != 0) return failed(c > 0 ? c : -c, c > 0);
    Abscissa a;
    bool own_code = true;
    if (const int c = abscissa_layout(context, memory, event, Layout::element, a, own_code); c != 0) {
      return failed(c, own_code);
    }
    if (a.none) return;

    // Source of the component code.
    int last = -1;
    // The scan stops at the first set field among 53, 54, 55, 59 and 60, else ends at the last set
    // field. Node quantities (1, 2, 6, 7, 8) are rejected.
    for (int e = 1; e <= 10; ++e) {
      if (option(50 + e) != 1) continue;
      last = e;
      if (e == 3 || e == 4 || e == 5 || e == 9 || e == 10) break;
    }
    if (last == 1 || last == 2 || last == 6 || last == 7 || last == 8) return failed(st::kInvalid, true);
    int components[5] = {};  // stress/strain, element force, beam force, shell resultant
    int passes = 0;
    // In the template form a code of 100 or less is the component. A larger code runs 1, 2 or 3
    // passes by option 102. Code 107 maps the pass to 1, 2 or 4, and any other code to 15, 16 or
    // 17: for example, 107 on pass 2 gives 2.
    if (last == 3 || last == 4) {
      if (template_form) {
        const int code = option(104);
        if (code <= 100) {
          components[0] = code;
        } else {
          const int selector = option(102);
          passes = selector == 0 ? 1 : selector == 1 ? 2 : 3;
          const int pass = step_pass(passes);
          static constexpr int kStrength[3] = {1, 2, 4};
          static constexpr int kLegs[3] = {15, 16, 17};
          components[0] = code == 107 ? kStrength[pass - 1] : kLegs[pass - 1];
        }
      } else {
        const int code = option(66);
        if (code > 100) {
          passes = code - 100;
          components[0] = step_pass(passes);
        } else {
          components[0] = code;
        }
      }
    } else {
      // Field 55 (last = 5) reads option 67 into the element-force slot, and field 60 reads option
      // 81 into the shell-resultant slot. Anything else reads option 65 into the beam-force slot.
      const int source = last == 5 ? 67 : (last == 10 ? 81 : 65);
      const int which = last == 5 ? 1 : (last == 10 ? 3 : 2);
      const int code = option(source);
      if (code > 100) {
        passes = code - 100;
        components[which] = step_pass(passes);
      } else {
        components[which] = code;
      }
    }

    // Element of this call.
    if (first_pass()) {
      ++Xifunelm;
      if (Xifunelm == 1 || Xifunelm > *element_count) {
        *element_count = selected(Xnmevlem, 69);
        std::copy_n(element_ids, *element_count, elements);
        *saved_count = 0;
        Xifunelm = 1;
      }
    }
    if (*element_count < 1) return;
    const int element = elements[Xifunelm - 1];
    int element_class = 0, p = 0, type = 0, order = 0, code = 0;
    {
      const int mode = 2, copy = 1;
      DUELINF(context, nullptr, &element, &element_class, nullptr, &p, &mode, positions, &copy, nullptr, &type,
              &order, &code);
      if (code != 0) return failed(code, false);
    }
    // The position count is held to the 40 the position list allows. The template form uses one
    // header per quantity.
    p = std::clamp(p, 0, 40);
    if (template_form) p = 1;
    *saved_count = p;
    // Option 82 must be 0 or -1. It selects DUELINT's system (2 or 3) for the transform at the
    // element's first position.
    const int f82 = option(82);
    if (f82 != 0 && f82 != -1) return failed(st::kInvalid, true);
    float transform[9] = {};
    {
      const int csys = f82 == 0 ? 2 : 3;
      int point = positions[0], nodes = 0, cls = 0;
      DUELINT(context, nullptr, &csys, &element, &point, &nodes, &cls, nullptr, nullptr, transform, &code);
      if (code != 0) return failed(code, false);
    }

    struct Quantity {
      int slot, field, code, which;
    };
    // which selects the component slot, and with it the element class that accepts the quantity.
    constexpr Quantity kQuantities[5] = {
        {3, 53, 11, 0}, {4, 54, 12, 0}, {5, 55, 21, 1}, {9, 59, 23, 2}, {10, 60, 14, 3}};
    int r_id = option(280), r_layer = 0;
    for (const Quantity& q : kQuantities) {
      counts[q.slot - 1] = 0;
      if (option(q.field) != 1) continue;
      int layer = 0;
      bool accepted = false;
      // Stress or strain for class 1 needs option 83, whose negative becomes the layer. Class 2 or
      // 4 take option 64 as the layer. Class 3 is accepted with layer 0.
      if (q.which == 0) {
        if (element_class == 1) {
          accepted = option(83) != 0;
          layer = -option(83);
        } else if (element_class == 2 || element_class == 4) {
          accepted = true;
          layer = option(64);
        } else {
          accepted = element_class == 3;
        }
      } else if (q.which == 1) {
        accepted = element_class == -2;
      } else if (q.which == 2) {
        accepted = element_class == 1;
      } else {
        accepted = element_class == 2;
      }
      if (!accepted) continue;
      const int component = components[q.which];
      // Direction: values 1-3, 4-6 or 7-9 of the transformation by component.
      int row = 0;
      switch (q.which) {
        case 0: row = component == 1 ? 1 : (component == 2 || component == 4) ? 2 : (component == 3 || component == 5 || component == 6) ? 3 : 0; break;
        case 1: row = component == 1 ? 1 : component == 2 ? 2 : 3; break;
        case 2: row = (component == 1 || component == 4) ? 1 : (component == 2 || component == 5) ? 2 : 3; break;
        default:
          row = (component == 1 || component == 7) ? 1
                : (component == 2 || component == 4 || component == 8 || component == 10) ? 2 : 3;
          break;
      }
      HeaderArgs h;
      h.kind = function_kind(Xanalmsk, cross_spectral);
      h.quantity = q.code;
      h.spacing = Xihdfld3[51];
      h.component = component;
      if (row > 0) std::copy_n(transform + (row - 1) * 3, 3, h.direction);
      h.abscissa = a;
      h.element = element;
      h.layer = layer;
      // Reference of a cross-spectral-density evaluation.
      int label_ref_component = 0, label_ref_layer = 0;
      bool skip = false;
      if (cross_spectral) {
        // For example, option 283 = 6 takes the second reference position with layer -2. r_id and
        // r_layer live outside the quantity loop, so a value set for one quantity carries into the
        // next one that sets neither.
        auto class1_rule = [&]() {
          const int rp = option(283);
          if (rp <= 4) {
            r_id = reference_positions[0];
            r_layer = -rp;
          } else {
            r_id = reference_positions[1];
            r_layer = 4 - rp;
          }
        };
        if (q.which == 0) {
          if (reference_class == 1) {
            class1_rule();
          } else if (reference_class == 2) {
            r_id = 0;
            r_layer = option(284);
          } else if (reference_class == -2) {
            // A reference of class -2 creates no stress or strain headers.
            skip = true;
          } else {
            r_id = 0;
            r_layer = 0;
          }
          h.reference_id = r_id;
          label_ref_component = option(288);
          label_ref_layer = r_layer;
        } else {
          if (q.which == 1 || (q.which == 2 && reference_class == 1)) class1_rule();
          h.reference_id = option(281);
          label_ref_component = q.which == 1 ? option(282) : q.which == 2 ? option(289) : option(287);
        }
        h.reference_component = option(282);
      }
      if (skip) continue;
      if (take_headers(p, offsets[q.slot - 1]) != 0) return failed(st::kWorkStoreExhausted, true);
      // In a node template every header gets the first listed node (0 when cross-spectral or no
      // list), no element, and a label from evn_function_label.
      const bool by_node_template = template_form && q.which == 0 && option(103) == 0;
      for (int i = 0; i < p; ++i) {
        int* header = header_at(offsets[q.slot - 1], i);
        h.id = positions[i];
        if (template_form && q.which == 0) {
          h.id = by_node_template && !cross_spectral && Xnodelist != nullptr && Xnodenum > 0 ? Xnodelist[0] : 0;
          if (by_node_template) h.element = 0;
        }
        if (const int c = make_header(h, header); c != 0) return failed(c, false);
        int c = 0;
        if (by_node_template) {
          evn_function_label(h.id, component, layer, header, header + kHeaderWords, &c);
        } else if (cross_spectral) {
          c = set_label(context, q.code, h.id, component, r_id, label_ref_component, header, h.element,
                        named_layer(type, layer), option(281), label_ref_layer);
        } else {
          c = set_label(context, q.code, h.id, component, 0, 0, header, h.element, named_layer(type, layer), 0, 0);
        }
        if (c != 0) return failed(c, false);
      }
      // Template stress and strain counts come from the model's node or element total (by option
      // 103), not from the one header made.
      counts[q.slot - 1] = template_form && q.which == 0 ? (option(103) == 0 ? Xnodenum : Xelemnum) : p;
    }
    Xirdpnt[0] = -1;
    Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    // Any of the first ten slots counted ends the call. Otherwise a new round runs only while
    // passes or elements remain.
    bool any = false;
    for (int k = 0; k < 10; ++k) any = any || counts[k] > 0;
    if (any) return;
    const bool passes_remain = passes > 0 && Xifuneva < passes;
    const bool elements_remain = Xifunelm < *element_count;
    if (!passes_remain && !elements_remain) return;
  }
}

}  // extern "C"

namespace {

// Transfer functions and transmissibility: one quantity chosen by field 275.
void unit_input_functions(const char* name, bool transmissibility, const int* node_ids, const int* element_ids,
                          const int* context, int* memory, const int* event, int* counts, int* offsets,
                          const int* list_offset, const int* position_list_offset, int* element_count,
                          int* saved_count, const int* evaluation_type, int* status) {
  *status = st::kOk;
  Mark mark;
  auto failed = [&](int code, bool own_code) {
    mark.release();
    fail(name, code, own_code, counts, status);
  };
  if (const int c = open_creator(context, event, counts); c != 0) return failed(c > 0 ? c : -c, c > 0);
  // Evaluations 92 and 94 build per-mode functions of kinds 73 or 74 with uniform spacing. Others
  // build kinds 4 or 5, listed from matrix 100.
  const bool per_mode = *evaluation_type == 92 || *evaluation_type == 94;
  HeaderArgs h;
  h.kind = transmissibility ? (per_mode ? 74 : 5) : (per_mode ? 73 : 4);
  h.spacing = per_mode ? 1 : 0;
  Abscissa a;
  if (per_mode) {
    // For example, n = 3 gives 4 points from option 153 in steps of 1. n = 0 gives one point with
    // a step of 0.
    const int n = Xihdfld3[23];
    if (n < 0) return failed(st::kInvalid, true);
    a.start = option2(153);
    a.third = n > 0 ? 1.0f : 0.0f;
    a.points = n + 1;
  } else {
    int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
    const int number = kAbscissa;
    DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
    if (code != 0) return failed(code, false);
    if (exists == 0) return;
    if (rows < 1) return failed(st::kInvalid, true);
    const int one = 1, real = 2;
    // The third header value is the last listed abscissa value: 201 rows give 201 points ending at
    // row 201's value.
    DUHRESM(memory, &number, &one, &one, &one, &one, &real, &a.start, &code);
    if (code == 0) DUHRESM(memory, &number, &rows, &one, &one, &one, &real, &a.third, &code);
    if (code != 0) return failed(code, false);
    a.points = rows;
  }
  h.abscissa = a;
  const int quantity = option(275);
  // Option 275 picks one quantity. 8-10 are rejected. 0 or above 10 run the element walk but make
  // no header.
  if (quantity >= 8 && quantity <= 10) return failed(st::kInvalid, true);
  struct Quantity {
    int slot, code, source;
    bool nodes, relative;
  };
  static constexpr Quantity kQuantities[7] = {{1, 1, 272, true, true},     {6, 2, 272, true, true},
                                              {7, 3, 272, true, true},     {3, 11, 277, false, false},
                                              {4, 12, 277, false, false},  {10, 14, 278, false, false},
                                              {13, 101, 272, true, false}};
  const bool known = quantity >= 1 && quantity <= 7;
  const Quantity q = known ? kQuantities[quantity - 1] : Quantity{0, 0, 277, false, false};
  const int code_value = option(q.source);
  // A code above 100 cycles its passes like the other creators: for example, 103 gives components
  // 1, 2, 3 across three calls.
  h.component = code_value > 100 ? step_pass(code_value - 100) : code_value;
  h.reference_id = option(273);
  h.reference_component = option(274);
  h.quantity = q.code;

  int* list = vorsk::requests::store_ints(*list_offset);
  int* positions = vorsk::requests::store_ints(*position_list_offset);
  int n = 0, element = 0, layer = 0, type = 0;
  // Node quantities copy the node list on the first pass and keep its length in saved_count.
  if (q.nodes) {
    if (first_pass()) {
      if (Xnmevlnd == 0) return;
      *saved_count = selected(Xnmevlnd, 68);
      std::copy_n(node_ids, *saved_count, list);
    }
    n = *saved_count;
  } else {
    // Element quantities load the list at the start of a walk. Each first pass then advances to
    // the next element, reloading and restarting at 1 after the last.
    if (Xifunelm == 0) {
      if (Xnmevlem < 1) return;  // a walk over no element creates nothing
      *element_count = selected(Xnmevlem, 69);
      std::copy_n(element_ids, *element_count, list);
    }
    if (first_pass()) {
      ++Xifunelm;
      if (Xifunelm > *element_count) {
        if (Xnmevlem < 1) return;
        *element_count = selected(Xnmevlem, 69);
        std::copy_n(element_ids, *element_count, list);
        Xifunelm = 1;
      }
    }
    if (*element_count < 1 || Xifunelm < 1) return;
    element = list[Xifunelm - 1];
    int element_class = 0, order = 0, code = 0;
    const int mode = 2, copy = 1;
    DUELINF(context, nullptr, &element, &element_class, nullptr, &n, &mode, positions, &copy, nullptr, &type, &order,
            &code);
    if (code != 0) return failed(code, false);
    n = std::clamp(n, 0, 40);
    if (n == 0) return;
    *saved_count = n;
    // Stress and strain take the same layers as in EVNCREF. Class 1 without option 83 makes no
    // header for this element but still ends as a successful call.
    if (q.code == 11 || q.code == 12) {
      if (element_class == 1) {
        layer = -option(83);
      } else if (element_class == 2) {
        layer = option(64);
      }
      if (element_class == 1 && option(83) == 0) {
        Xirdpnt[0] = -1;
        Xirdpnt[1] = -1;
        Xirdpnt[2] = 1;
        return;
      }
    }
  }
  if (known) {
    if (take_headers(n, offsets[q.slot - 1]) != 0) return failed(st::kWorkStoreExhausted, true);
    h.element = element;
    h.layer = layer;
    const int relative_node = option(5);
    for (int i = 0; i < n; ++i) {
      int* header = header_at(offsets[q.slot - 1], i);
      h.id = q.nodes ? list[i] : positions[i];
      if (const int c = make_header(h, header); c != 0) return failed(c, false);
      if (const int c = set_label(context, q.code, h.id, h.component, h.reference_id, h.reference_component, header,
                                  element, named_layer(type, layer), 0, 0);
          c != 0) {
        return failed(c, false);
      }
      // For example, the label "1203X" with relative node 7 becomes "1203X_7REL", cut to 39
      // characters.
      if (q.relative && relative_node > 0) {
        const int field = kLabelField, length = kLabelLength;
        char label[kLabelLength + 1] = {};
        int code = 0;
        agtfuc(&field, header, header + kHeaderWords, label, &length, &code);
        if (code != 0) return failed(code, false);
        std::string relative = std::string(label) + "_" + std::to_string(relative_node) + "REL";
        if (relative.size() > 39) relative.resize(39);
        aptfuc(&field, header, header + kHeaderWords, relative.c_str(), &length, &code);
        if (code != 0) return failed(code, false);
      }
    }
    counts[q.slot - 1] = n;
  }
  Xirdpnt[0] = -1;
  Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
}

}  // namespace

extern "C" {

void EVNCRNFRF(const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
               int* counts, int* offsets, const int* list_offset, const int* position_list_offset, int* element_count,
               int* saved_count, const int* evaluation_type, int* status) {
  // The transfer-function creator: unit_input_functions with transmissibility false, giving kinds
  // 4 or 73.
  unit_input_functions("EVNCRNFRF", false, node_ids, element_ids, context, memory, event, counts, offsets,
                       list_offset, position_list_offset, element_count, saved_count, evaluation_type, status);
}

void EVNCRNTR(const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
              int* counts, int* offsets, const int* list_offset, const int* position_list_offset, int* element_count,
              int* saved_count, const int* evaluation_type, int* status) {
  // The transmissibility creator: kinds 5 or 74.
  unit_input_functions("EVNCRNTR", true, node_ids, element_ids, context, memory, event, counts, offsets,
                       list_offset, position_list_offset, element_count, saved_count, evaluation_type, status);
}

void EVNCRMF(const int* context, int* memory, const int* event, int* counts, int* offsets, int* status) {
  const char* name = "EVNCRMF";
  *status = st::kOk;
  counts[0] = 0;
  auto failed = [&](int code, bool own_code) {
    counts[0] = 0;
    if (own_code) {
      own(name, code, status);
    } else {
      callee(name, code, status);
    }
  };
  // Only counts[0] is used and cleared here. There is no open_creator call, so EVNSFIL is not run.
  if (Xihdfld3[1] != Xanalmsk) return failed(st::kInvalid, true);
  Abscissa a;
  bool own_code = true;
  if (const int c = abscissa_layout(context, memory, event, Layout::modal, a, own_code); c != 0) {
    return failed(c, own_code);
  }
  if (a.none) return;
  const int r = Xihdfld3[23];
  if (r < 1) return;  // no normal-mode record: no modal function
  int sizes[2] = {r, r}, lists[2] = {};
  const int two = 2;
  int code = 0;
  // Two work-store lists of r ints each: the kept modes' ids and their numbering. Nothing here
  // releases them.
  DSTALLO(&two, sizes, lists, &code);
  if (code != 0) return failed(st::kWorkStoreExhausted, true);
  int* ids = vorsk::requests::store_ints(lists[0]);
  int* numbers = vorsk::requests::store_ints(lists[1]);
  std::fill_n(ids, r, 0);
  std::fill_n(numbers, r, 0);
  int ints[vorsk::control::kRecordInts] = {};
  float reals[vorsk::control::kRecordReals] = {};
  const int flag = 1, quantity = 14;
  // Record r's first real is the upper bound. A mode is kept when its int 1 is nonzero and its
  // real lies in [0, upper], which a NaN never does.
  EVNLOAD(&flag, &quantity, event, &r, ints, reals, &code);
  if (code != 0) return failed(code, false);
  const float upper = reals[0];
  int m = 0, set1 = 0, set2 = 0;
  for (int k = 1; k <= r; ++k) {
    EVNLOAD(&flag, &quantity, event, &k, ints, reals, &code);
    if (code != 0) return failed(code, false);
    const float f = reals[0];
    if (ints[0] == 0 || !(f >= 0.0f && f <= upper)) continue;
    ids[m] = ints[2];
    // Modes with int 2 = 1 are numbered -1, -2, ..., and those with 2 are numbered 1, 2, ...;
    // others keep 0. For example, types 1, 2, 1 give -1, 1, -2.
    if (ints[1] == 1) numbers[m] = -(++set1);
    if (ints[1] == 2) numbers[m] = ++set2;
    ++m;
  }
  if (m == 0) return;
  if (take_headers(m, offsets[0]) != 0) return failed(st::kWorkStoreExhausted, true);
  HeaderArgs h;
  switch (Xanalmsk) {
    case 1: case 2: h.kind = 1; break;
    case 3: h.kind = 12; break;
    case 4: h.kind = 9; break;
    default: h.kind = 0; break;
  }
  // Modal functions carry quantity -1. Their component is the mode numbering above.
  h.quantity = -1;
  h.spacing = Xihdfld3[51];
  h.abscissa = a;
  for (int i = 0; i < m; ++i) {
    int* header = header_at(offsets[0], i);
    h.id = ids[i];
    h.component = numbers[i];
    if (const int c = make_header(h, header); c != 0) return failed(c, false);
    if (const int c = set_label(context, -1, h.id, h.component, 0, 0, header, 0, 0, 0, 0); c != 0) {
      return failed(c, false);
    }
  }
  counts[0] = m;
  Xirdpnt[0] = -1;
  Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
}

}  // extern "C"
