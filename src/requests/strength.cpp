// Strength contours: per selected element and node, the strength values of
// the checks that are on (yield, ultimate), collected in matrix 2005 and
// written as a strength contour result.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/base.hpp"
#include "grafel/grafel.h"
#include "korba/korba.h"
#include "model/model.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"
#include "vorsk/state.h"
#include "vorsk/units.h"

namespace st = vorsk::status;
using vorsk::requests::StrengthEvaluator;
using vorsk::requests::StrengthNode;

namespace {

constexpr int kContour = 2005;
constexpr int kStresses = 999;
constexpr int kYieldValues = 1004;
constexpr int kUltimateValues = 1005;
constexpr int kValueBlock = 99;
// A material allowable below this counts as not given.
constexpr float kTiny = 1e-10f;
constexpr int kMaxCopiedNodes = 40;

int option_int(const int* context, int field, int& value) {
  const int mode = 0, sub = 1, event = 0, count = 1;
  int code = 0;
  EVNINFO(context, &mode, &event, &sub, &field, &count, &value, &code);
  return code;
}

int header3(const int* context, int field, int& value) {
  const int mode = 10, sub = 3, event = 0, count = 1;
  int code = 0;
  EVNINFO(context, &mode, &event, &sub, &field, &count, &value, &code);
  return code;
}

void kill(int* memory, int number) {
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists == 0) return;
  const int keep = 0;
  DUHKIL(memory, &number, &keep, &code);
}

// Two unit descriptors of stress, material system to the OP2 results'
// system, released when the object goes.
class StressUnits {
 public:
  StressUnits() {
    GRAFEL_UNIT_init_unit_info(&from_);
    GRAFEL_UNIT_init_unit_info(&to_);
  }
  ~StressUnits() {
    GRAFEL_UNIT_free_unit_info(&from_);
    GRAFEL_UNIT_free_unit_info(&to_);
  }
  StressUnits(const StressUnits&) = delete;
  StressUnits& operator=(const StressUnits&) = delete;

  // False when the material values cannot be brought into the OP2 units.
  bool set_up() {
    constexpr int kStressQuantity = 13;
    static constexpr int kMaterialSystem[3] = {1, 15, 8};
    const int from = TQ_ask_known_unit(kStressQuantity, kMaterialSystem);
    int to = 0;
    if (Xop2flut != nullptr) {
      const int system[3] = {Xop2flut->length_unit, Xop2flut->mass_unit, Xop2flut->temperature_unit};
      to = TQ_ask_known_unit(kStressQuantity, system);
    }
    from_.quantity = to_.quantity = kStressQuantity;
    from_.unit = from;
    to_.unit = to;
    ready_ = true;
    if (from == to) return to != 0;
    // The converter leaves unmatched values as they are, which would pass a
    // stress in the wrong unit for a valid one.
    return to != 0 && GRAFEL_UNIT_is_matched(&from_, &to_);
  }
  float convert(float value) {
    if (!ready_) return value;
    float* p = &value;
    op2_unit_transfer(&from_, &to_, 1, &p);
    return value;
  }

 private:
  GRAFEL_unit_info_s from_;
  GRAFEL_unit_info_s to_;
  bool ready_ = false;
};

struct Check {
  int on = 0;
  int material = 0;  // allowable from the element's material record
  int option_field = 0;  // where the element's allowable goes
  int result = 0;  // matrix of the node's values
  float step = 0.0f;
};

// The largest value of an n x 1 result matrix, left as its only value so
// that the contour copy takes one value per node. n = 0 gives 0.
int reduce_to_largest(int* memory, int number, float& largest) {
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0) return code;
  largest = 0.0f;
  if (exists == 0 || rows < 1) return st::kInvalid;
  std::array<float, kValueBlock> values{};
  if (rows > kValueBlock) return st::kInvalid;
  const int whole = 3, real = 2, one = 1;
  int count = rows;
  DUHREAD(memory, &number, &whole, &one, &one, &count, &real, values.data(), &code);
  if (code != 0) return code;
  largest = *std::max_element(values.begin(), values.begin() + rows);
  if (rows == 1) return st::kOk;
  const int keep = 0, matrix_form = 3;
  DUHKIL(memory, &number, &keep, &code);
  if (code == 0) DUHCRE(memory, &number, &real, &matrix_form, &one, &one, &code);
  if (code == 0) {
    const int column_mode = 2;
    count = 1;
    DUHWRIT(memory, &number, &column_mode, &one, &one, &count, &real, &largest, &code);
  }
  return code;
}

}  // namespace

namespace vorsk::requests {

// Runs one strength request set from start to end. It checks the options and allowables, creates
// the contour matrix and picks per-node or per-element output. Then, for each element, it recovers
// every node through ev.recover_node, reduces each active check's value matrix to one value and
// stores it in the element's column. Finally ev.write is handed the step values and the ids of the
// stored columns. Hooks in ev decide how values are recovered and written.
void evaluate_strength(const StrengthEvaluator& ev, const int* context, int* memory, const int* /*event*/,
                       const int* request_count, const int* request_list, const int* element_ids,
                       int element_count, int* status) {
  const char* name = ev.name;
  auto fail = [&](int kind, int code) { report_routine_error(name, &kind, &code, status); };
  *status = st::kOk;
  vorsk::store::WorkBlocks blocks;
  const int nreq = *request_count;
  if (nreq < 1 || element_count < 1) return;
  // Progress is reported every total/200 elements and never less than every element; with a total
  // of 1000, cancellation is checked every 5th element.
  const int interval = std::max(1, TQ_SOLVE_callback_data.total / 200);
  // The setup hook is optional; when it returns nonzero it has set the status itself, so this
  // simply returns.
  if (ev.setup && ev.setup(context, status) != 0) return;
  int analysis = 0, variant = 0, code = 0;
  if ((code = header3(context, 2, analysis)) != 0 || (code = header3(context, 3, variant)) != 0) {
    fail(st::kCalleeCode, code);
    return;
  }
  const int fatigue_argument = 0;
  // A failing fatigue call stops the request before any matrix is created, so nothing needs
  // deleting yet.
  EVNFATV(context, nullptr, &fatigue_argument, &code);
  if (code != 0) {
    fail(st::kCalleeCode, code);
    return;
  }
  int location = 0, measure = 0;
  Check checks[2];
  // Option fields 12 and 13 hold the yield and ultimate allowables; steps 1.0 and 2.0 become the
  // step values handed to the writer.
  checks[0] = {0, 0, 12, kYieldValues, 1.0f};
  checks[1] = {0, 0, 13, kUltimateValues, 2.0f};
  // Option fields read: 27 location, 26 measure, 11 and 12 the check switches, 23 and 22 the
  // material flags; the first failing read stops the request.
  const std::pair<int, int*> reads[] = {{27, &location},        {26, &measure},           {11, &checks[0].on},
                                        {12, &checks[1].on},     {23, &checks[0].material}, {22, &checks[1].material}};
  for (const auto& [field, out] : reads) {
    if ((code = option_int(context, field, *out)) != 0) {
      fail(st::kCalleeCode, code);
      return;
    }
  }
  const int query = 406;
  int answer = 0;
  // A positive answer to query 406 sets by_query, which can force element-maximum output below.
  qqtave(&query, &answer);
  const bool by_query = answer > 0;

  // Allowables: from each element's material, or the option's one value.
  StressUnits units;
  // Unit conversion is set up only when some active check takes its allowable from the element
  // material, so OP2 units are not needed otherwise.
  bool units_needed = false;
  for (const Check& c : checks) {
    if (c.on == 0) continue;
    if (c.material != 0) {
      if (XpMaterialData == nullptr) {
        *status = st::kNoValidMaterial;
        return;
      }
      units_needed = true;
    } else if (static_cast<double>(vorsk::float_field(Xiopfld2, c.option_field)) < 1e-10) {
      *status = st::kNoValidMaterial;
      return;
    }
  }
  if (units_needed && !units.set_up()) {
    *status = st::kNoValidMaterial;
    return;
  }
  // Each request owns one row per node in the contour matrix, so the count of active checks has to
  // match the request count exactly.
  const int checks_on = (checks[0].on != 0 ? 1 : 0) + (checks[1].on != 0 ? 1 : 0);
  if (checks_on != nreq) {
    fail(st::kOwnCode, st::kInvalid);
    return;
  }
  // With 2 requests, node k of an element fills rows 2k+1 and 2k+2 of the element's column.
  const int rows = nreq * kStrengthNodes, real = 2, matrix_form = 3;
  DUHCRE(memory, &kContour, &real, &matrix_form, &rows, &element_count, &code);
  if (code != 0) {
    fail(st::kCalleeCode, code);
    return;
  }
  // Every way out from here deletes the work matrices and the contour matrix.
  struct Cleanup {
    int* memory;
    const std::vector<int>& numbers;
    ~Cleanup() {
      for (int n : numbers) kill(memory, n);
      kill(memory, kContour);
    }
  } cleanup{memory, ev.work_matrices};

  bool element_maximum = false;
  // The inner test reduces to location != 4. Location 2 gives element maxima, and so does any
  // location but 4 when by_query is set. Location 3 without the query gives per-node values.
  // Location 4 is refused with kNoValidElements when the evaluator takes node selections, and with
  // kInvalid otherwise.
  if (location == 2 || ((location == 3 || (location != 4)) && by_query)) {
    element_maximum = true;
  } else if (location == 4 && ev.accepts_node_selection) {
    fail(st::kOwnCode, st::kNoValidElements);
    return;
  } else if (location != 3) {
    fail(st::kOwnCode, st::kInvalid);
    return;
  }
  // Both blocks are reused as int arrays holding the ids of stored and ignored elements, one slot
  // per selected element.
  float* stored_block = blocks.take(element_count);
  float* ignored_block = blocks.take(element_count);
  if (stored_block == nullptr || ignored_block == nullptr) {
    fail(st::kOwnCode, st::kWorkStoreExhausted);
    return;
  }
  int* stored_ids = reinterpret_cast<int*>(stored_block);
  int* ignored_ids = reinterpret_cast<int*>(ignored_block);
  int stored = 0, ignored = 0;
  bool cancelled = false;
  std::vector<float> column;
  for (int e = 1; e <= element_count && !cancelled; ++e) {
    TQ_SOLVE_progress_callback_data_s& progress = TQ_SOLVE_callback_data;
    // The progress title is posted once, at the first element.
    if (e == 1) vorsk::post_progress("Evaluating Strength...", false);
    ++progress.step;
    if (e % interval == 0) {
      CALLBACK_call_list(TQ_SOLVE_update_reason, &progress);
      if (progress.cancel > 0) {
        cancelled = true;
        break;
      }
    }
    const int id = element_ids[e - 1];
    // Ids below 1 are skipped and counted in neither list.
    if (id < 1) continue;
    bool ignore = false;
    // For each active check flagged for material allowables, the element's yield or ultimate
    // stress is converted and stored in option field 12 or 13 of block 2 before recovery. A
    // missing material or a value below kTiny ignores the element. NaN also fails the test.
    for (const Check& c : checks) {
      if (ignore || c.on == 0 || c.material != 1) continue;
      const TQ_material_s* material = XpMaterialData[e - 1];
      if (material == nullptr) {
        ignore = true;
        break;
      }
      const double raw = c.option_field == 12 ? material->yield_stress : material->ultimate_stress;
      const float value = units.convert(static_cast<float>(raw));
      if (!(value >= kTiny)) {
        ignore = true;
        break;
      }
      tq_set_option_field(2, c.option_field, &value);
    }
    if (ignore) {
      ignored_ids[ignored++] = id;
      continue;
    }
    int kind_word = 0, m = 0, nastran_type = 0, order = 0;
    const int corner_mode = 0, copy = 1;
    int nodes[kMaxCopiedNodes] = {};
    // Fetches the element kind, its node count m and its corner nodes; the globals below are set
    // for this element before any node is recovered.
    DUELINF(context, nullptr, &id, &kind_word, nullptr, &m, &corner_mode, nodes, &copy, nullptr, &nastran_type,
            &order, &code);
    if (code != 0) {
      fail(st::kCalleeCode, code);
      return;
    }
    Xelmtyp_NAS = nastran_type;
    Xelmtyp_FTN = kind_word;
    Xielmid = id;
    // Kinds outside 1 to 3 are skipped and counted in neither list.
    if (kind_word < 1 || kind_word > 3) continue;
    if (m > kStrengthNodes || m < 0) {
      fail(st::kOwnCode, st::kInvalid);
      return;
    }
    Xelemndcount = m;
    std::copy_n(nodes, m, Xelemndlist);
    // The node id is filled in per node; beams (kind 1) under an evaluator with beam_measures get
    // the measure plus 110, so measure 3 becomes 113.
    StrengthNode node{id, m, 0, kind_word, measure + (ev.beam_measures && kind_word == 1 ? 110 : 0)};
    // The column j is taken only when the element completes, so an abandoned, skipped or ignored
    // element leaves j for the next element.
    const int j = stored + 1;
    // The maxima start at 0, so an element whose values are all negative stores 0.
    float maximum[2] = {0.0f, 0.0f};
    bool abandoned = false;
    for (int k = 0; k < m && !abandoned && !ignore; ++k) {
      Xelemndidx = k;
      // The per-node matrices are deleted before each recovery, so one node's values cannot be
      // read as the next node's.
      for (int n : ev.node_matrices) kill(memory, n);
      node.node_id = nodes[k];
      code = ev.recover_node(node);
      // kNothingSolvedInternal drops the element without listing it; kInvalidAllowable lists it as
      // ignored.
      if (code == st::kNothingSolvedInternal) {
        abandoned = true;
        break;
      }
      if (code == st::kInvalidAllowable) {
        ignore = true;
        break;
      }
      if (code != 0) {
        fail(st::kCalleeCode, code);
        return;
      }
      // s counts only active checks, so it is both the request slot and the row offset within the
      // node's rows.
      int s = 0;
      for (int c = 0; c < 2; ++c) {
        if (checks[c].on == 0) continue;
        float largest = 0.0f;
        if ((code = reduce_to_largest(memory, checks[c].result, largest)) != 0) {
          fail(st::kCalleeCode, code);
          return;
        }
        if (element_maximum) {
          // Any larger value replaces the running maximum: the values scale
          // with the load, so no margin of a fixed size applies.
          if (largest > maximum[c]) maximum[c] = largest;
        } else {
          const int one = 1;
          // Copies the 1x1 reduced matrix into row k*nreq+s+1 of column j; node 2 with nreq 2 and
          // s 1 goes to row 6.
          EVNSTMT(context, memory, &checks[c].result, nullptr, &request_list[s], &one, &one, k * nreq + s + 1, j,
                  kContour, &code);
          if (code != 0) {
            fail(st::kCalleeCode, code);
            return;
          }
        }
        ++s;
      }
    }
    if (abandoned) continue;
    if (ignore) {
      ignored_ids[ignored++] = id;
      continue;
    }
    // Writes m*nreq values down column j from row 1, node by node and check by check; with 4 nodes
    // and both checks on, this gives 8 values alternating the yield and ultimate maxima.
    if (element_maximum && m > 0) {
      // Every node of the element carries the element's largest value.
      column.assign(static_cast<size_t>(m) * nreq, 0.0f);
      for (int k = 0; k < m; ++k) {
        int s = 0;
        for (int c = 0; c < 2; ++c) {
          if (checks[c].on == 0) continue;
          column[static_cast<size_t>(k * nreq + s)] = maximum[c];
          ++s;
        }
      }
      const int column_mode = 2, one = 1;
      int count = static_cast<int>(column.size());
      DUHWRIT(memory, &kContour, &column_mode, &j, &one, &count, &real, column.data(), &code);
      if (code != 0) {
        fail(st::kCalleeCode, code);
        return;
      }
    }
    stored_ids[j - 1] = id;
    stored = j;
  }
  // A cancelled run writes nothing and lists nothing; the cleanup still deletes the contour
  // matrix.
  if (cancelled) return;
  if (stored > 0) {
    // Steps follow the order of the active checks, so s equals nreq here, as checked earlier.
    float steps[2];
    int s = 0;
    for (const Check& c : checks)
      if (c.on != 0) steps[s++] = c.step;
    *status = ev.write(memory, steps, s, stored, stored_ids);
  }
  if (ignored > 0)
    tq_write_listing_line("%-s : %d", "Elements ignored for Strength Evaluation due to invalid material property",
                          ignored);
  // This error is raised even when elements were listed as ignored, as long as none was stored.
  if (stored == 0) fail(st::kOwnCode, st::kNoValidElements);
}

}  // namespace vorsk::requests

namespace {

// The output writer of every strength evaluator.
int write_contours(const int* context, int* memory, const float* steps, int step_count, int stored, const int* ids) {
  int analysis = 0;
  header3(context, 2, analysis);
  const int type = 2, kind = 0;
  return op2_write_result_datablocks(Xpfcptrw, Xpfcptr1, Xop2wtpm, Xeleinfo, steps, &step_count, memory, &kContour,
                                     &analysis, &type, &kind, &stored, ids);
}

// Option field 259 must be 0. A nonzero value reports kInvalid as EVNESRR's own error, a failed
// read reports the callee's code, and the code is returned so the request stops.
int random_setup(const int* context, int* status) {
  int field = 0;
  int code = option_int(context, 259, field);
  if (code == 0 && field != 0) code = st::kInvalid;
  if (code != 0) {
    const int kind = code == st::kInvalid ? st::kOwnCode : st::kCalleeCode;
    report_routine_error("EVNESRR", &kind, &code, status);
  }
  return code;
}

}  // namespace

extern "C" {

// Reads the whole input matrix, rows*columns values, and writes them into column j of matrix
// output from row (k-1)*rows*columns+1. With the 1x1 input used here, the start row is simply k.
void EVNSTMT(const int* /*context*/, int* memory, const int* input, const void* /*unused*/, const int* /*entry*/,
             const int* rows, const int* columns, int k, int j, int output, int* status) {
  static const char* const kName = "EVNSTMT";
  *status = st::kOk;
  // The product is taken in long so large sizes do not overflow int before the work block is
  // taken.
  const long words = static_cast<long>(*rows) * *columns;
  if (*rows < 1 || *columns < 1 || k < 1 || j < 1) {
    report_routine_error(kName, &st::kOwnCode, &st::kInvalid, status);
    return;
  }
  vorsk::store::WorkBlocks blocks;
  float* values = blocks.take(words);
  if (values == nullptr) {
    report_routine_error(kName, &st::kOwnCode, &st::kWorkStoreExhausted, status);
    return;
  }
  const int whole = 3, real = 2, one = 1;
  int count = static_cast<int>(words), code = 0;
  DUHREAD(memory, input, &whole, &one, &one, &count, &real, values, &code);
  if (code == 0) {
    const int column_mode = 2;
    // For a 3x1 input with k 2, the values go to rows 4 to 6 of column j.
    const int start = static_cast<int>((k - 1) * words + 1);
    count = static_cast<int>(words);
    DUHWRIT(memory, &output, &column_mode, &j, &start, &count, &real, values, &code);
  }
  if (code != 0) report_routine_error(kName, &st::kCalleeCode, &code, status);
}

// Random-response strength: recovers node values into a local block with EVNRSPR, scales them by a
// factor and lets EVNPKSF fill the yield and ultimate matrices for the checks switched on in
// Xiopfld1[10] and [11].
void EVNESRR(const int* context, int* memory, const int* event, int* request_count, int* request_list,
             const int* element_ids, const int* element_count, int* status) {
  std::array<float, kValueBlock> values{};
  StrengthEvaluator ev;
  ev.name = "EVNESRR";
  ev.setup = random_setup;
  ev.work_matrices = {kStresses, kYieldValues, kUltimateValues};
  ev.node_matrices = {kStresses};  // EVNPKSF writes the value matrices whole at every node
  ev.recover_node = [&](const StrengthNode& node) {
    const int code = 2, conversion = 11, output = 21, selection = 0, component = 11, option = -2;
    float direction[3] = {0.0f, 0.0f, 0.0f};
    int n = 0, rc = 0;
    EVNRSPR(context, memory, event, &code, &conversion, &output, &node.element_id, &node.node_count, &node.node_id,
            &node.kind_word, &selection, &component, &option, &kStresses, values.data(), direction, &n, &rc);
    if (rc != 0) return rc;
    // The recovered count has to fit the 99-value block that EVNPKSF reads.
    if (n < 0 || n > kValueBlock) return static_cast<int>(st::kInvalid);
    float factor = vorsk::float_field(Xiopfld2, 14);
    // A factor below 1e-10 counts as unset and becomes 3, so a value of 100 is passed on as 300.
    if (static_cast<double>(factor) < 1e-10) factor = 3.0f;
    for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] *= factor;
    const int switches[2] = {Xiopfld1[10], Xiopfld1[11]};
    const int results[2] = {kYieldValues, kUltimateValues};
    int st_code = 0;
    EVNPKSF(context, memory, nullptr, nullptr, &node.measure, values.data(), nullptr, nullptr, nullptr, switches,
            results, &n, &n, &st_code);
    return st_code;
  };
  ev.write = [&](int* mem, const float* steps, int step_count, int stored, const int* ids) {
    return write_contours(context, mem, steps, step_count, stored, ids);
  };
  vorsk::requests::evaluate_strength(ev, context, memory, event, request_count, request_list, element_ids,
                                     *element_count, status);
}

// Stress-based strength over the element count held in Xnmevlem rather than a passed count;
// recovery fills the stress matrix, whose row count is then read back to size the call to EVNCASF.
void EVNESTR(const int* /*node_ids*/, const int* element_ids, const int* context, int* memory, const int* event,
             int* request_count, int* request_list, int* status) {
  StrengthEvaluator ev;
  ev.name = "EVNESTR";
  ev.beam_measures = true;
  ev.accepts_node_selection = true;
  // All seven matrices are deleted when evaluate_strength returns.
  ev.work_matrices = {kStresses, 1001, 1002, 1003, 1004, 1005, 1006};
  // The value matrices stay from node to node: EVNCASF writes them whole at
  // every node whose values are read, over the previous node's.
  ev.node_matrices = {kStresses, 1006};
  int variant = 0;
  // The setup only captures header field 3 as the variant for EVNCASF and always returns 0.
  ev.setup = [&](const int* ctx, int*) {
    header3(ctx, 3, variant);
    return 0;
  };
  ev.recover_node = [&](const StrengthNode& node) {
    const int code = 2, selector = 11, option = 0, zero = 0;
    const double cosines = 0.0;
    int rows = 0, rc = 0;
    EVNRSPN(context, memory, event, nullptr, &code, &selector, &node.element_id, &node.node_count, &node.node_id,
            &node.kind_word, &option, &zero, &zero, &zero, &cosines, &kStresses, &rows, &rc);
    if (rc != 0) return rc;
    int exists = 0, type = 0, form = 0, columns = 0;
    DUHINFO(memory, &kStresses, &exists, &type, &form, &rows, &columns, &rc);
    if (rc != 0) return rc;
    const int per_point = 6;
    // Rows hold 6 values per point, so 24 rows give 4 points.
    const int n = rows / per_point;
    const int switches[2] = {Xiopfld1[10], Xiopfld1[11]};
    const int results[2] = {kYieldValues, kUltimateValues};
    int sc = 0;
    EVNCASF(context, memory, &variant, &per_point, &node.measure, &kStresses, &node.element_id, node.kind_word,
            nullptr, nullptr, switches, results, &n, &rows, &sc);
    return sc;
  };
  ev.write = [&](int* mem, const float* steps, int step_count, int stored, const int* ids) {
    return write_contours(context, mem, steps, step_count, stored, ids);
  };
  vorsk::requests::evaluate_strength(ev, context, memory, event, request_count, request_list, element_ids, Xnmevlem,
                                     status);
}

// Peak strength: the setup reads the method from option 230 and maps option 82 to a coordinate
// code; recovery with EVNRSPS fills a local block that EVNPKSF turns into the yield and ultimate
// matrices.
void EVNESPK(const int* context, int* memory, const int* event, int* request_count, int* request_list,
             const int* element_ids, const int* element_count, int* status) {
  std::array<float, kValueBlock> values{};
  StrengthEvaluator ev;
  ev.name = "EVNESPK";
  ev.work_matrices = {kStresses, 1001, 1002, 1003, 1004, 1005, 1006};
  ev.node_matrices = {kStresses};  // EVNPKSF writes the value matrices whole at every node
  int method = 0, coordinates = 0;
  ev.setup = [&](const int* ctx, int* st_out) {
    int field82 = 0;
    int code = option_int(ctx, 230, method);
    if (code == 0) code = option_int(ctx, 82, field82);
    int kind = st::kCalleeCode;
    if (code == 0) {
      // Option 82 value 0 selects coordinates -1 and -1 selects -3; any other value reports
      // kInvalid as EVNESPK's own error.
      if (field82 == 0) coordinates = -1;
      else if (field82 == -1) coordinates = -3;
      else {
        code = st::kInvalid;
        kind = st::kOwnCode;
      }
    }
    if (code != 0) report_routine_error("EVNESPK", &kind, &code, st_out);
    return code;
  };
  ev.recover_node = [&](const StrengthNode& node) {
    const int code = 2, component = 11;
    int n = 0, rc = 0;
    EVNRSPS(context, memory, event, &code, &method, &node.element_id, &node.node_count, &node.node_id,
            &node.kind_word, &component, &coordinates, values.data(), &n, &rc);
    if (rc != 0) return rc;
    // The recovered count has to fit the 99-value block before it is handed to EVNPKSF.
    if (n < 0 || n > kValueBlock) return static_cast<int>(st::kInvalid);
    const int switches[2] = {Xiopfld1[10], Xiopfld1[11]};
    const int results[2] = {kYieldValues, kUltimateValues};
    int sc = 0;
    EVNPKSF(context, memory, nullptr, nullptr, &node.measure, values.data(), nullptr, nullptr, nullptr, switches,
            results, &n, &n, &sc);
    return sc;
  };
  ev.write = [&](int* mem, const float* steps, int step_count, int stored, const int* ids) {
    return write_contours(context, mem, steps, step_count, stored, ids);
  };
  vorsk::requests::evaluate_strength(ev, context, memory, event, request_count, request_list, element_ids,
                                     *element_count, status);
}

}  // extern "C"
