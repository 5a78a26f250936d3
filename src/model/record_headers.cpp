// Function-record headers: the control and companion blocks of a response
// function, its component labels, and header values read back.
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "sorpa/sorpa.h"

namespace {

using vorsk::status::kHeaderError;

// A row of 20 four-character labels; empty entries are blank.
using Row = std::array<const char*, 20>;

// Positions matter here: DUFHDCR looks up index 9 (ELM) for an element reference and index 10
// (REL) for a node reference without a direction, and indices 1 to 6 for directions 1 to 6.
constexpr Row kDirectionRow = {"X+", "Y+", "Z+", "RX+", "RY+", "RZ+", "", "", "ELM", "REL", "TMAG"};
// Same directions and TMAG at 11 as kDirectionRow, but positions 9 and 10 are blank, so
// position_in never finds ELM or REL here and DUFINF1 then leaves its result untouched.
constexpr Row kInfoDirectionRow = {"X+", "Y+", "Z+", "RX+", "RY+", "RZ+", "", "", "", "", "TMAG"};
constexpr Row kStressRow = {"XX", "YY", "ZZ", "XY", "XZ", "YZ", "", "", "", "",
                            "VONM", "MXPR", "MNPR", "MXSH", "LEG1", "LEG2", "LEG3"};
constexpr Row kShellRow = {"NXX", "NYY", "NZZ", "NXY", "QXZ", "QYZ", "MXX", "MYY", "MZZ", "MXY", "MXZ", "MYZ"};
constexpr Row kBeamFourRow = {"XX", "XY", "XZ", "YZ"};
constexpr Row kBeamSixRow = {"AX", "SY", "SZ", "TX", "BY", "BZ"};
// Used for header word 10. It places FACE at 10, while kLabelLayerList places it at 6, so recovery
// code 6 gives a blank word here but FACE in a text label.
constexpr Row kLayerRow = {"TOP", "MID", "BOT", "", "", "", "", "", "", "FACE", "AXI", "TOR"};
constexpr Row kLabelLayerList = {"TOP", "MID", "BOT", "", "", "FACE", "", "", "", "", "AXI", "TOR"};
// Recovery code p maps to index -p-1, so -1 gives LOC and -4 gives LOF.
constexpr const char* kRecoveryLabels[] = {"LOC", "LOD", "LOE", "LOF"};  // codes -1 .. -4

// Label at a 1-based position; blank outside the row.
const char* at(const Row& row, int position) {
  // Aggregate initialisation leaves unlisted entries null, so at(kDirectionRow, 12) and
  // at(kDirectionRow, 21) both give "", while at(kDirectionRow, 9) gives "ELM".
  if (position < 1 || position > static_cast<int>(row.size()) || row[position - 1] == nullptr) return "";
  return row[position - 1];
}

// Positive codes index the given layer row, -1 to -4 pick a recovery label, and 0 or anything
// below -4 gives "".
const char* recovery_label(int p, const Row& layers) {
  if (p > 0) return at(layers, p);
  if (p >= -4 && p <= -1) return kRecoveryLabels[-p - 1];
  return "";
}

// Packs a label into one int word through ccvstp, starting from 0. These packed words are what the
// header's label words hold.
int packed(const char* label) {
  int w = 0;
  ccvstp(label, &w);
  return w;
}

// Position of a packed label in a row, 0 when absent.
int position_in(const Row& row, int label) {
  // Blank entries are skipped, so a packed empty label never matches. For example, packed("VONM")
  // in kStressRow gives 11.
  for (int i = 0; i < static_cast<int>(row.size()); ++i) {
    if (row[i] != nullptr && row[i][0] != '\0' && packed(row[i]) == label) return i + 1;
  }
  return 0;
}

// Word numbers are 1-based: set(control, 7, x) writes control[6].
void set(int* block, int k, int value) { block[k - 1] = value; }
int get(const int* block, int k) { return block[k - 1]; }
// Stores the float's bit pattern in an int word, with no numeric conversion.
void set_float(int* block, int k, float value) { std::memcpy(&block[k - 1], &value, sizeof value); }

// Reads one integer option of the current event through EVNINFO. The caller must check the
// returned status; *value may not be set on failure.
int option_int(int field, int* value) {
  const int context = 0, mode = 0, sub = 1, count = 1;
  int status = 0;
  EVNINFO(&context, &mode, &Xcurevnt, &sub, &field, &count, value, &status);
  return status;
}

// Same as option_int, but reads count consecutive float options starting at first.
int option_floats(int first, int count, float* values) {
  const int context = 0, mode = 0, sub = 2;
  int status = 0;
  EVNINFO(&context, &mode, &Xcurevnt, &sub, &first, &count, values, &status);
  return status;
}

// A header under construction; any failure sets failed.
struct Builder {
  int* control;
  int* companion;
  // Latched: after a failed text write, later steps still run. DUFHDCR checks this flag only once,
  // at its very end.
  bool failed = false;

  void text(int field, const std::string& value) {
    const int length = MRN_TEXT_CHARS;
    int status = 0;
    // Every text field is written with the full MRN_TEXT_CHARS length, whatever the length of
    // value.
    aptfuc(&field, control, companion, value.c_str(), &length, &status);
    if (status != 0) failed = true;
  }
};

int known(int quantity, const GRAFEL_op2_unit_s* units) {
  // Passes &length_unit as the first of the three system ints that TQ_ask_known_unit reads. With
  // no units it passes null, which yields 0.
  return TQ_ask_known_unit(quantity, units != nullptr ? &units->length_unit : nullptr);
}

// Components 4 to 6 count as rotational for the motion quantities. Quantity 14 picks known
// quantity 23 for c 0 to 6 and 24 for c 7 to 12. Any other c asks for quantity 0, which the
// table's first row answers with unit 0.
int ordinate_unit(int q, int c, const GRAFEL_op2_unit_s* units) {
  const bool rotational = c >= 4 && c <= 6;
  switch (q) {
    case 1: return rotational ? 29 : (units != nullptr ? units->length_unit : 0);
    case 2: return rotational ? 31 : known(7, units);
    case 3: return rotational ? 33 : known(8, units);
    case 11: return known(14, units);
    case 12: return known(15, units);
    case 14: return known(c >= 0 && c <= 6 ? 23 : (c >= 7 && c <= 12 ? 24 : 0), units);
    case 21:
    case 23:
    case 101: return known(rotational ? 12 : 2, units);
    default: return 0;
  }
}

// Component label (control word 7) by quantity; false for an unknown quantity.
bool component_label(int q, int c, int p, int* control) {
  const char* label = "";
  // A component below 1 gives a blank label. So does a component beyond the row's listed entries,
  // through at().
  auto row_label = [c](const Row& row) { return c > 0 ? at(row, c) : ""; };
  switch (q) {
    case -1:
      label = c < 0 ? "MRBD" : "MFLX";
      set(control, 8, c);
      break;
    case 1: case 2: case 3: case 21: case 101: label = row_label(kDirectionRow); break;
    case 11:
    case 12:
      label = row_label(kStressRow);
      // A nonzero recovery code fills word 10 here. DUFHDCR writes its direction label into word
      // 10 only when the code is 0.
      if (p != 0) set(control, 10, packed(recovery_label(p, kLayerRow)));
      break;
    case 14: label = row_label(kShellRow); break;
    // Quantity 13 has no component label, so word 7 gets the packed blank. DUFINF1 reports that as
    // 0.
    case 13: break;
    case 22: label = row_label(kBeamFourRow); break;
    case 23: label = row_label(kBeamSixRow); break;
    default: return false;
  }
  set(control, 7, packed(label));
  return true;
}

// Ordinate quantity (control word 20) by quantity; false for an unknown quantity.
bool ordinate_quantity(int q, int c, Builder* b) {
  int w20 = 0;
  switch (q) {
    case -1: w20 = 0; break;
    case 1: w20 = 8; break;
    case 2: w20 = 11; break;
    case 3: w20 = 12; break;
    case 11: w20 = 2; break;
    case 12: w20 = 3; break;
    case 13: w20 = 1; break;
    // Components 0 to 6 give 29 and anything else gives 30, the same split ordinate_unit uses for
    // the known unit.
    case 14: w20 = c >= 0 && c <= 6 ? 29 : 30; break;
    case 21:
    case 23:
      w20 = 9;
      // Replaces the blank field 2025 that DUFHDCR wrote just before calling this.
      b->text(2025, "Elem_Force  ");
      break;
    case 22: w20 = 2; break;
    case 101: w20 = 9; break;
    default: return false;
  }
  set(b->control, 20, w20);
  // Words 17, 18 and 21 are cleared first, so word 21 ends up 1 only under the condition checked
  // next.
  for (int k : {17, 18, 21}) set(b->control, k, 0);
  const bool motion_like = q == 1 || q == 2 || q == 3 || q == 21 || q == 23 || q == 101;
  // Example: quantity 1 with component 5 sets word 21 to 1. qualifier_rule later turns that into 3
  // for kinds 3 and 9.
  if (motion_like && ((c >= 4 && c <= 6) || c == -1)) set(b->control, 21, 1);
  // Only quantity 13 yields word 20 equal to 1, so only it starts words 22 and 23 at 1.
  const int exponents = w20 == 1 ? 1 : 0;
  set(b->control, 22, exponents);
  set(b->control, 23, exponents);
  set(b->control, 24, 0);
  return true;
}

// Needs words 20 to 24 already set by ordinate_quantity. Word 20 of 0 clears word 21. Word 20 of 1
// doubles words 22 to 24 (1,1,0 becomes 2,2,0). Otherwise word 21 goes 0→2 and 1→3, and any other
// value stays.
void qualifier_rule(int* control) {
  const int w20 = get(control, 20);
  if (w20 == 0) {
    set(control, 21, 0);
  } else if (w20 == 1) {
    for (int k = 22; k <= 24; ++k) set(control, k, 2 * get(control, k));
  } else if (get(control, 21) == 0) {
    set(control, 21, 2);
  } else if (get(control, 21) == 1) {
    set(control, 21, 3);
  }
}

// Words 5, 12, 15 and what goes with them by function kind; false for an unknown kind.
bool function_kind_words(int kind, bool rotation, const GRAFEL_op2_unit_s* units, int* control) {
  switch (kind) {
    // Kinds 1 and 12 set only words 5, 12 and 15, with no qualifier or unit words.
    case 1: set(control, 5, 1); set(control, 12, 2); set(control, 15, 17); return true;
    case 12: set(control, 5, 12); set(control, 12, 5); set(control, 15, 18); return true;
    case 9:
    case 3:
      set(control, 5, kind);
      set(control, 12, kind == 9 ? 2 : 5);
      set(control, 15, 18);
      // Only kinds 3 and 9 adjust the qualifiers, and they must run after ordinate_quantity has
      // filled words 20 to 24.
      qualifier_rule(control);
      set(control, 38, 3);
      set(control, 39, 2);
      return true;
    case 4:
    case 73:
      set(control, 5, 4); set(control, 12, 5); set(control, 15, 18);
      set(control, 25, 13);
      set(control, 26, rotation ? 1 : 0);
      set(control, 63, known(rotation ? 12 : 2, units));
      return true;
    case 5:
    case 74: {
      set(control, 5, 5); set(control, 12, 5); set(control, 15, 18);
      set(control, 26, rotation ? 1 : 0);
      int response = 0;
      // A failed read of option 279 fails the header. A response of 2 or 3 picks its own word 25
      // and unit, and any other value falls back to 8.
      if (option_int(279, &response) != 0) return false;
      if (response == 2) {
        set(control, 25, 11);
        set(control, 63, known(rotation ? 10 : 7, units));
      } else if (response == 3) {
        set(control, 25, 12);
        set(control, 63, known(rotation ? 11 : 8, units));
      } else {
        set(control, 25, 8);
        set(control, 63, known(rotation ? 9 : 1, units));
      }
      return true;
    }
    default: return false;
  }
}

// The texts and words of a modal-contribution record.
bool contribution_words(int kind, Builder* b) {
  // The excitation frequency is read from Xpts_select_resp at the index held in Xpts_location[0].
  // If either array is absent or the index is negative, the header fails.
  if (Xpts_location == nullptr || Xpts_select_resp == nullptr || Xpts_location[0] < 0) return false;
  const float frequency = Xpts_select_resp[Xpts_location[0]];
  // Runs after DUFHDCR stored *first in word 97, so a contribution record always has 0 there.
  set_float(b->control, 97, 0.0f);
  set(b->control, 73, 3);
  set_float(b->control, 111, frequency);
  set(b->control, 15, 34);
  b->text(2018, "MODE_ID ");
  int most = 0, normalized = 0, response = 0, motion = 0;
  // The reads stop at the first failure, so later options are not read once one fails.
  if (option_int(269, &most) != 0 || option_int(270, &normalized) != 0 || option_int(275, &response) != 0 ||
      option_int(279, &motion) != 0) {
    return false;
  }
  char line[MRN_TEXT_CHARS + 1];
  if (most >= 1) {
    // STR_snprintf is bounded by the buffer of MRN_TEXT_CHARS + 1. With 5 and normalisation the
    // line reads "Normalized Results, Maximum 5 Contributors Only".
    STR_snprintf(line, sizeof line, normalized != 0 ? "Normalized Results, Maximum %d Contributors Only"
                                                    : "Maximum %d Contributors Only", most);
    b->text(2001, line);
  } else if (normalized != 0) {
    b->text(2001, "Normalized Results");
  }
  if (normalized != 0 && response != 6) {
    const char* name = "Displacement";
    switch (response) {
      case 2: name = "Velocity"; break;
      case 3: name = "Acceleration"; break;
      case 4: name = "Stress"; break;
      case 5: name = "Strain"; break;
      case 7: name = "Force"; break;
      default: break;
    }
    const char* suffix = "/Force";
    // Kind 73 always gets "/Force". Example: kind 74, response 3, motion 2 gives
    // "Acceleration/Velc.". A response of 6 skips this field entirely.
    if (kind == 74) suffix = motion == 2 ? "/Velc." : (motion == 3 ? "/Accl." : "/Disp.");
    b->text(2025, std::string(name) + suffix);
  }
  // The frequency is printed in an 8-wide field with 3 decimals, so 12.5 becomes "  12.500".
  STR_snprintf(line, sizeof line, "Excit Freq(Hz): %8.3f", static_cast<double>(frequency));
  b->text(2002, line);
  return true;
}

// Treats magnitudes up to 1e-10 as zero when tq_component_label decides whether a direction lies
// on an axis.
bool near_zero(float v) { return std::fabs(v) <= 1e-10f; }

void fail(const char* name, int* status) {
  const int kind = vorsk::status::kOwnCode;
  // Reports the named routine with kOwnCode and kHeaderError, and report_routine_error writes the
  // status. Callers use "return fail(...)" to stop at that point.
  report_routine_error(name, &kind, &kHeaderError, status);
}

}  // namespace

extern "C" {

// Builds the control and companion blocks of one function record. Status starts at kOk, and any
// failing step reports through fail and stops. Text failures are only detected at the end, after
// every word is written.
void DUFHDCR(const int* kind, int* /*scratch*/, const int* quantity, const int* spacing, const int* word6,
             const int* component, const float* position, const int* reference_node, const int* reference_direction,
             const int* points, const float* first, const float* step, int* /*unused1*/, int* /*unused2*/,
             int* control, int* companion, const int* reference_element, const int* recovery,
             const GRAFEL_op2_unit_s* units, int* status) {
  *status = vorsk::status::kOk;
  const int q = *quantity;
  const int c = *component;
  const int p = *recovery;
  // e is the element part of the component. Example: c = 13 with q ≠ 14 gives e = 3, while
  // quantity 14 keeps components 11 and 12 as plain shell components.
  const int e = c >= 11 && q != 14 ? c - 10 : 0;
  // Both blocks are cleared in full, so any word not set below reads 0.
  std::memset(control, 0, MRN_BLOCK_WORDS * sizeof(int));
  std::memset(companion, 0, MRN_BLOCK_WORDS * sizeof(int));
  Builder b{control, companion};

  set(control, 62, ordinate_unit(q, c, units));
  set(control, 6, *word6);
  if (!component_label(q, c, p, control)) return fail("DUFHDCR", status);

  int k = 0;
  // An element reference wins over a node reference. An element selects index 9 (ELM). A node with
  // a direction below 1 selects 10 (REL), and otherwise its direction.
  if (*reference_element >= 1) {
    set(control, 9, *reference_element);
    k = 9;
  } else if (*reference_node >= 1) {
    set(control, 9, *reference_node);
    k = *reference_direction < 1 ? 10 : *reference_direction;
  }
  // Example: node reference, direction 2, p = 0 gives packed "Y+" in word 10. Directions 7 and 8
  // give the blank label.
  if (p == 0) set(control, 10, packed(at(kDirectionRow, k)));

  set(control, 16, 0);
  // Written first so later writers (elem force, resultant, contribution name) replace it.
  b.text(2025, "            ");
  if (!ordinate_quantity(q, c, &b)) return fail("DUFHDCR", status);
  set_float(control, 97, *first);
  set_float(control, 98, *step);

  int element_cs = 0;
  // Option 82 decides the CS caption below. It is read for every quantity, so a failed read fails
  // even quantity -1.
  if (option_int(82, &element_cs) != 0) return fail("DUFHDCR", status);
  if (q != -1) {
    if (*reference_element >= 1) {
      // Recovery codes 0 or below, 1 to 3 and 10 count as plain points.
      const bool plain_point = p <= 0 || p == 1 || p == 2 || p == 3 || p == 10;
      if (e < 1 && plain_point) {
        b.text(2005, element_cs != -1 ? "Element CS" : "Material CS");
      } else if (*word6 > 0 && e >= 1 && p > 0 && p != 1 && p != 2 && p != 3) {
        return fail("DUFHDCR", status);
      }
    } else if (c < 1) {
      // The three position coordinates are printed as %8.3f separated by commas, bounded by
      // MRN_TEXT_CHARS.
      char text[MRN_TEXT_CHARS + 1];
      STR_snprintf(text, sizeof text, "%8.3f,%8.3f,%8.3f", static_cast<double>(position[0]),
                   static_cast<double>(position[1]), static_cast<double>(position[2]));
      b.text(2005, text);
    } else {
      char text[5];
      const int label = packed(at(kDirectionRow, c));
      // Turns the packed direction label back into text with ccvpts before writing it as field
      // 2005.
      ccvpts(&label, 1, text);
      b.text(2005, text);
    }
  }

  if (q == 14) {
    // Shell resultants need components 1 to 12. Components 1 to 6 are forces and 7 to 12 are
    // moments.
    if (c < 1 || c > 12) return fail("DUFHDCR", status);
    b.text(2025, c <= 6 ? "FORCE RESULTANT     " : "MOMENT RESULTANT    ");
  }

  const int f = *kind;
  // Spacing must be 0 or 1, and kind 1 accepts only 1.
  if ((*spacing != 0 && *spacing != 1) || (f == 1 && *spacing != 1)) return fail("DUFHDCR", status);
  set(control, 13, *spacing);
  set(control, 14, *points);
  const int direction = *reference_direction;
  const bool rotation = direction >= 4 && direction <= 6;
  if (!function_kind_words(f, rotation, units, control)) return fail("DUFHDCR", status);
  // Must come after function_kind_words, because it overwrites words 15 and 97 for kinds 73 and
  // 74.
  if ((f == 73 || f == 74) && !contribution_words(f, &b)) return fail("DUFHDCR", status);
  if (b.failed) return fail("DUFHDCR", status);
}

// Returns a newly allocated label, or null for an unknown quantity or for a non-element label
// without an id. The caller frees it with SM_free, as afu_set_label_pair does.
char* tq_component_label(const int* /*context*/, const int* quantity, const int* id, const int* component,
                         const int* element_part, const int* recovery) {
  const int q = *quantity;
  const int c = *component;
  const int e = *element_part;
  const char* l = "";
  const char* r = "";
  auto row_label = [c](const Row& row) { return c >= 1 ? at(row, c) : ""; };
  switch (q) {
    case -1: l = c < 0 ? "MRBD" : "MFLX"; break;
    case 1: case 2: case 3: case 101: case 21: l = row_label(kDirectionRow); break;
    case 11:
    case 12:
      // Without an element part the direction row is used even for stress quantities. The recovery
      // suffix uses kLabelLayerList.
      l = row_label(e < 1 ? kDirectionRow : kStressRow);
      r = recovery_label(*recovery, kLabelLayerList);
      break;
    case 14: l = row_label(e < 1 ? kDirectionRow : kShellRow); break;
    case 13: break;
    case 22: l = row_label(e < 1 ? kDirectionRow : kBeamFourRow); break;
    case 23: l = row_label(e < 1 ? kDirectionRow : kBeamSixRow); break;
    default: return nullptr;
  }
  if (e >= 1) {
    // Example: e = 2, id = 15, q = 11, c = 11, recovery -1 gives "2E_15_VONMLOC". An id below 1
    // leaves out the "15_" part.
    std::string text = std::to_string(e) + "E_";
    if (*id > 0) text += std::to_string(*id) + "_";
    text += l;
    text += r;
    return SM_string_copy(text.c_str());
  }
  if (*id < 1) return nullptr;
  std::string suffix = l;
  // A blank label (quantity 13, c below 1 or beyond the row, or a blank slot) falls back to the
  // event direction. It is "REL" unless option 67 is 0 and the direction lies on an axis.
  if (suffix.empty()) {
    int relative = 0;
    float direction[3] = {};
    option_int(67, &relative);
    suffix = "REL";
    if (relative == 0 && option_floats(51, 3, direction) == 0) {
      // The X test comes first, so a direction of (0, 0, 0) yields "X+".
      if (near_zero(direction[1]) && near_zero(direction[2])) {
        suffix = "X+";
      } else if (near_zero(direction[2]) && near_zero(direction[0])) {
        suffix = "Y+";
      } else if (near_zero(direction[0]) && near_zero(direction[1])) {
        suffix = "Z+";
      }
    }
  }
  // Example: id 7, q = 1, c = 2 gives "7Y+".
  return SM_sprintf("%d%s", *id, suffix.c_str());
}

void afu_set_label_pair(const int* context, const int* quantity, const int* id1, const int* component1,
                        const int* id2, const int* component2, int* control, int* companion, const int* element1,
                        const int* recovery1, const int* element2, const int* recovery2, int* status) {
  *status = 0;
  char* a = tq_component_label(context, quantity, id1, component1, element1, recovery1);
  char* b = tq_component_label(context, quantity, id2, component2, element2, recovery2);
  if (a != nullptr && a[0] != '\0') {
    const bool pair = b != nullptr && b[0] != '\0';
    // The second label comes first. Example: a = "7X+", b = "9Y+" gives "9Y+,7X+". Without a
    // usable first label, field 2003 is not written and status stays 0.
    const std::string text = pair ? std::string(b) + "," + a : std::string(a);
    const int field = 2003;
    const int length = MRN_TEXT_CHARS;
    aptfuc(&field, control, companion, text.c_str(), &length, status);
  }
  SM_free(a);
  SM_free(b);
}

// Reads back one header word. Words 5, 6, 12 and 20 come back raw. Words 7 and 10 are mapped to a
// 1-based component position, and a label that is not found leaves *result unchanged while status
// stays kOk.
void DUFINF1(const int* control, const int* what, int* result, int* status) {
  *status = vorsk::status::kOk;
  switch (*what) {
    case 5: case 6: case 12: case 20: *result = get(control, *what); return;
    case 7:
    case 10: break;
    default: return fail("DUFINF1", status);
  }
  const int label = get(control, *what);
  // A cleared word or a packed blank means no label, for example quantity 13's word 7.
  if (label == 0 || label == packed("")) {
    *result = 0;
    return;
  }
  const int w20 = get(control, 20);
  const int w22 = get(control, 22), w23 = get(control, 23), w24 = get(control, 24);
  auto exponents = [&](int a, int b2) { return w22 == a && w23 == b2 && w24 == 0; };
  int found = 0;
  if (w20 == 0) {
    *result = get(control, 8);
    return;
  } else if (w20 == 8 || w20 == 11 || w20 == 12) {
    // Example: packed "Z+" with word 20 of 8 gives 3.
    found = position_in(kInfoDirectionRow, label);
  } else if (w20 == 9) {
    found = position_in(kInfoDirectionRow, label);
    // For word 20 of 9, a beam-six label is tried only if the direction row has no match. So "SY"
    // gives 2 but "X+" gives 1.
    if (found == 0) found = position_in(kBeamSixRow, label);
  } else if (w20 == 2 || w20 == 3) {
    found = position_in(kStressRow, label);
  } else if (w20 == 29 || w20 == 30 || (w20 == 1 && (exponents(-1, 1) || exponents(0, 1))) ||
             (get(control, 5) == 9 && w20 == 1 && (exponents(-2, 2) || exponents(0, 2)))) {
    found = position_in(kShellRow, label);
  } else {
    return fail("DUFINF1", status);
  }
  // Example: packed "VONM" with word 20 of 2 gives 11.
  if (found != 0) *result = found;
}

}  // extern "C"
