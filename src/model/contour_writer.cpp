// The contour and peak result writer: a result matrix of the store, or the
// same columns held in memory (one column per node or element, the values of
// each node at each output step), written as result blocks of the output OP2
// file, or into the in-memory contour result; and the node tables of that
// result filled node by node.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/base.hpp"
#include "base/status.hpp"
#include "kernels/kernels.hpp"
#include "korba/exception.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::model;

// What one call writes: the result kind's codes and sizes.
struct KindRow {
  int type;
  int kind;  // 0: any
  const char* name;
  int table;
  int entry;
  int values;
};

constexpr KindRow kKinds[] = {
    {1, 1, "Displacement", 1, 72, 6},
    {1, 2, "Stress", 5, 73, 6},
    {1, 3, "Strain Energy", 18, 77, 1},
    {1, 4, "Strain", 5, 74, 6},
    {1, 5, "Element Force", 66, 76, 6},
    {1, 6, "Shell Resultant", 4, 75, 8},
    {1, 7, "Velocity", 10, 72, 6},
    {1, 8, "Acceleration", 11, 72, 6},
    {2, 0, "Strength", 65, 90, 1},
    {21, 1, "RMS Displacement", 1, 91, 6},
    {21, 2, "RMS Acceleration", 11, 91, 6},
    {21, 3, "RMS Stress", 5, 92, 14},
    {21, 4, "RMS Element Force", 66, 94, 6},
    {21, 5, "RMS Shell Resultant", 4, 93, 8},
    {22, 1, "LCR Displacement", 1, 95, 6},
    {22, 2, "LCR Acceleration", 11, 95, 6},
    {22, 3, "LCR Stress", 5, 96, 14},
    {22, 4, "LCR Element Force", 66, 98, 6},
    {22, 5, "LCR Shell Resultant", 4, 97, 8},
    {31, 1, "Peak Displacement", 1, 99, 6},
    {31, 2, "Peak Acceleration", 11, 99, 6},
    {31, 3, "Peak Stress", 5, 100, 14},
    {31, 4, "Peak Element Force", 66, 102, 6},
    {31, 5, "Peak Shell Resultant", 4, 101, 8},
};

constexpr int kContours = 1;
constexpr int kStrength = 2;
constexpr int kFrequency = 3;
constexpr int kStressTable = 5;
constexpr int kForceTable = 66;
constexpr int kEnergyTable = 18;
constexpr int kShellResultantTable = 4;
constexpr int kLine = 1;
constexpr int kShell = 2;
constexpr int kSolid = 3;
constexpr int kMaxNodes = QUILLET_MAX_NODES;
constexpr int kComponents = 8;
// Source file noted in an exception that a block write raises.
constexpr const char* kSourceNote = "tq_op2_wt";
// Floats the column cache may hold; more steps are read in chunks.
size_t cache_floats = size_t{1} << 21;

// 1-based words of the identification record.
enum Word {
  kApproachWord = 1,
  kDeviceWord = 2,
  kTableWord = 3,
  kComplexWord = 4,
  kElementTypeWord = 5,
  kStepWord = 7,
  kNameWord = 8,
  kFormatWord = 11,
  kStrideWord = 12,
};
// Words of the converted 146-word record that carry the component position
// and, for a peak or RMS block of shells or solids, the element of the
// block's largest magnitude of that component and the corner grid of its value.
constexpr int kComponentWord146 = 27;
constexpr int kPlaceElementWord146 = 28;
constexpr int kPlaceGridWord146 = 29;

int approach_code(int analysis) {
  switch (analysis) {
    case 1:
    case 2: return 6;
    case 3: return 5;
    case 4: return 13;
    case 5: return 14;
    default: return 0;
  }
}

bool is_stress(int entry) { return entry == 73 || entry == 74; }

struct Call {
  const KindRow* row = nullptr;
  int type = 0;
  int approach = 0;
  int values = 0;  // floats of one node at one step
  int kept = 0;    // values of a file entry
  int format = 1;
  int word4 = 0;
  int rows_per_value = 0;  // matrix rows of one node at one step
  int data_type = vorsk::store::kRealSingle;
  bool complex = false;
  bool node_table = false;
  int slot = 0;
  int layer = 1;  // option field 64
  int point = 1;  // option field 83
  bool second_layer_only = false;  // option field 297 = 2: peaks and RMS of the shells' second layer alone
};

int option_field(int field) {
  const int context = 0, mode = 0, sub = 1, count = 1;
  int value = 0, status = 0;
  EVNINFO(&context, &mode, &Xcurevnt, &sub, &field, &count, &value, &status);
  return status == 0 ? value : 0;
}

int memory_slot(int table, int entry, bool complex) {
  const int shift = complex ? TQ_CONTOUR_DISPLACEMENT_COMPLEX : 0;
  switch (table) {
    case 1: return TQ_CONTOUR_DISPLACEMENT + shift;
    case 10: return TQ_CONTOUR_VELOCITY + shift;
    case 11: return TQ_CONTOUR_ACCELERATION + shift;
    case kStressTable: return (entry == 74 ? TQ_CONTOUR_STRAIN : TQ_CONTOUR_STRESS) + shift;
    case kForceTable: return TQ_CONTOUR_FORCE + shift;
    case kShellResultantTable: return TQ_CONTOUR_SHELL_RESULTANT + shift;
    case kEnergyTable: return TQ_CONTOUR_STRAIN_ENERGY;
    default: return TQ_CONTOUR_STRENGTH;
  }
}

// One node or element of the call: its matrix column and the nodes whose values it has.
struct Item {
  int id;
  int column;  // 1-based
  int nodes;
  const int* node_ids;  // null for node tables and one-value results
  int element_type;
  int dimension;
};

// Items of one block: an element type (0 for node tables), and for element
// forces one node count.
struct Group {
  int type;
  int nodes;
  std::vector<int> items;  // indexes into the call's items
};

class Ident {
 public:
  explicit Ident(OP2_virtual_IDENT148_s* record) : words_(record->words) {}
  int& word(int k) { return words_[static_cast<size_t>(k) - 1]; }
  void set_float(int k, float value) { std::memcpy(&word(k), &value, sizeof value); }

 private:
  std::span<int, 148> words_;
};

void op2_ident_reset(Ident& id) {
  id.word(kApproachWord) = 0;
  for (int k : {3, 4, 5}) id.word(k) = 0;
  for (int k = 7; k <= 21; ++k) id.word(k) = 0;
  for (int k = 25; k <= 52; ++k) id.word(k) = 0;
  id.word(kDeviceWord) = 2;
}

// Positions (1-8) of the components that the option field of the table flags:
// fields 251-254 for RMS values and crossing rates, 231-234 otherwise, read
// as the evaluators read them.
int op2_component_flags(int table, int type, bool flags[kComponents]) {
  const int base = type == 21 || type == 22 ? 251 : 231;
  const int field = base + (table == 1 || table == 11 ? 0 : table == kStressTable ? 1 : table == kForceTable ? 2 : 3);
  bool read[kComponents] = {};
  const int count = vorsk::kernels::eight_digit_flags(option_field(field), read);
  std::copy(std::begin(read), std::end(read), flags);
  return count;
}

// Splits one element-type group into groups of equal node count, in the
// order the counts first appear.
std::vector<Group> op2_group_elements_by_node_count(const Group& group, const std::vector<Item>& items) {
  std::vector<Group> split;
  for (int i : group.items) {
    const int nodes = items[static_cast<size_t>(i)].nodes;
    auto it = std::find_if(split.begin(), split.end(), [&](const Group& g) { return g.nodes == nodes; });
    if (it == split.end()) it = split.insert(split.end(), Group{group.type, nodes, {}});
    it->items.push_back(i);
  }
  return split;
}

struct GroupsDeleter {
  int count;
  void operator()(OP2_ele_group_s* groups) const { OP2_free_ele_groups(groups, count); }
};

// The items of the call, grouped as they are written. Elements that the
// table does not hold have no nodes to read and are left out.
void make_groups(const Call& c, const OP2_ele_info_s* table, int n, const int* ids, std::vector<Item>& items,
                 std::vector<Group>& groups) {
  if (c.node_table) {
    Group all{0, 1, {}};
    for (int j = 0; j < n; ++j) {
      items.push_back({ids[j], j + 1, 1, nullptr, 0, 0});
      all.items.push_back(j);
    }
    groups.push_back(std::move(all));
    return;
  }
  const int entry_count = table != nullptr ? std::max(Xnmevlem, 0) : 0;
  std::unordered_map<int, const OP2_ele_info_s*> info;
  for (int i = 0; i < entry_count; ++i) info.emplace(table[i].id, &table[i]);
  // Columns by id; a repeated id takes its columns in order.
  std::unordered_map<int, std::vector<int>> columns;
  for (int j = n - 1; j >= 0; --j) columns[ids[j]].push_back(j + 1);

  int group_count = 0;
  OP2_ele_group_s* raw = nullptr;
  OP2_reorder_ele_label_by_type(table, entry_count, n, ids, &group_count, &raw);
  std::unique_ptr<OP2_ele_group_s, GroupsDeleter> by_type(raw, GroupsDeleter{group_count});
  for (int g = 0; g < group_count; ++g) {
    Group group{raw[g].type, 0, {}};
    for (int i = 0; i < raw[g].count; ++i) {
      const int id = raw[g].ids[i];
      const auto found = info.find(id);
      auto& cols = columns[id];
      if (found == info.end() || cols.empty()) continue;
      const OP2_ele_info_s& e = *found->second;
      Item item{id, cols.back(), 1, nullptr, e.type, e.dimension};
      cols.pop_back();
      if (c.row->table == kForceTable) {
        item.nodes = std::clamp(e.node_count, 0, kMaxNodes);
        item.node_ids = e.nodes;
      } else if (c.row->table != kEnergyTable) {
        item.nodes = std::clamp(e.corner_count, 0, kMaxNodes);
        item.node_ids = e.corners;
      }
      group.items.push_back(static_cast<int>(items.size()));
      items.push_back(item);
    }
    if (group.items.empty()) continue;
    if (c.row->table == kForceTable) {
      for (Group& split : op2_group_elements_by_node_count(group, items)) groups.push_back(std::move(split));
    } else {
      groups.push_back(std::move(group));
    }
  }
}

// The values of the items at a run of steps, laid out step by step: at each
// step the items in call order, each its nodes' values. The writer walks
// the items of one step, so they lie side by side; the columns are read in
// runs of neighbours (from the store, or from the columns in memory) and
// turned round on the way in.
class ColumnCache {
 public:
  ColumnCache(int* memory, const Call& c, int steps, const std::vector<Item>& items, const ResultColumns* source)
      : memory_(memory), call_(c), steps_(steps), items_(items), offsets_(items.size()), source_(source) {
    for (size_t i = 0; i < items.size(); ++i) {
      offsets_[i] = per_step_;
      per_step_ += static_cast<size_t>(items[i].nodes) * static_cast<size_t>(c.values);
    }
    const size_t most = static_cast<size_t>(std::max(steps, 1));
    chunk_ = per_step_ == 0 ? static_cast<int>(most)
                            : static_cast<int>(std::clamp<size_t>(cache_floats / per_step_, 1, most));
  }

  int open(int number) {
    if (source_ != nullptr) {
      rows_ = source_->rows;
      columns_ = source_->columns;
      return st::kOk;
    }
    if (matrix_.open(memory_, number, vorsk::store::read_attribute(number)) != 0 || !matrix_.exists())
      return st::kNothingSolved;
    rows_ = matrix_.attributes().rows;
    columns_ = matrix_.attributes().columns;
    return st::kOk;
  }
  int chunk() const { return chunk_; }

  // Reads steps [first, first + chunk) of every item; 0 or 3802519.
  int load(int first) {
    first_ = first;
    count_ = std::min(chunk_, steps_ - first);
    for (const Item& item : items_) {
      if (item.nodes == 0) continue;
      const long rows = static_cast<long>(item.nodes) * steps_ * call_.rows_per_value;
      if (item.column < 1 || item.column > columns_ || rows > rows_) return st::kOp2Output;
    }
    const size_t total = per_step_ * static_cast<size_t>(count_);
    if (total > capacity_) {
      values_ = std::make_unique_for_overwrite<float[]>(total);
      capacity_ = total;
    }
    // Runs of items in neighbouring columns with as many nodes, read at once.
    for (size_t i = 0; i < items_.size();) {
      const int nodes = items_[i].nodes;
      if (nodes == 0) {
        ++i;
        continue;
      }
      const size_t band = static_cast<size_t>(count_) * static_cast<size_t>(call_.values);
      const size_t longest = std::max<size_t>(1, kRunFloats / (band * static_cast<size_t>(nodes)));
      size_t end = i + 1;
      while (end < items_.size() && end - i < longest && items_[end].nodes == nodes &&
             items_[end].column == items_[end - 1].column + 1)
        ++end;
      if (read_run(i, end) != 0) return st::kOp2Output;
      i = end;
    }
    return st::kOk;
  }

  // The values of node k of item i at step s (a step of the loaded run).
  std::span<const float> node(size_t i, int k, int s) const {
    return {at_step(s) + offsets_[i] + static_cast<size_t>(k) * call_.values, static_cast<size_t>(call_.values)};
  }
  // Every value of step s, the items in call order.
  const float* at_step(int s) const { return values_.get() + static_cast<size_t>(s - first_) * per_step_; }

 private:
  // Floats one read of a run takes at most.
  static constexpr size_t kRunFloats = size_t{1} << 18;

  // Copies `values` floats from every `stride` floats of `from` to
  // `to` + each of the offsets; N > 0 fixes the count.
  template <size_t N>
  static void spread(const float* from, size_t stride, float* to, const size_t* offsets, int count, size_t values = N) {
    for (int j = 0; j < count; ++j) {
      const float* in = from + static_cast<size_t>(j) * stride;
      float* out = to + offsets[j];
      if constexpr (N > 0) {
        std::memcpy(out, in, N * sizeof(float));
      } else {
        std::copy_n(in, values, out);
      }
    }
  }

  // Reads items [from, to) (neighbouring columns, equal node counts) and
  // puts their values in step order.
  int read_run(size_t from, size_t to) {
    const Item& head = items_[from];
    const int columns = static_cast<int>(to - from);
    const size_t values = static_cast<size_t>(call_.values);
    const size_t band = static_cast<size_t>(count_) * values;  // floats of one node's run of steps
    const bool whole = count_ == steps_;
    // One read of every node when all steps are loaded; else one per node.
    const int reads = whole ? 1 : head.nodes;
    const int nodes_per_read = whole ? head.nodes : 1;
    // Floats of one value: the columns in memory are read where they lie.
    const size_t words = call_.complex ? 2 : 1;
    size_t per_column = band * static_cast<size_t>(nodes_per_read);
    if (source_ == nullptr) run_.resize(per_column * static_cast<size_t>(columns));
    for (int r = 0; r < reads; ++r) {
      const int rows = nodes_per_read * count_ * call_.rows_per_value;
      const int row = whole ? 1 : (r * steps_ + first_) * call_.rows_per_value + 1;
      const float* run = run_.data();
      if (source_ != nullptr) {
        per_column = static_cast<size_t>(source_->rows) * words;
        run = source_->values + static_cast<size_t>(head.column - 1) * per_column + static_cast<size_t>(row - 1) * words;
      } else if (vorsk::store::transfer(memory_, matrix_, false, row, rows, head.column, columns, std::max(rows, 1),
                                        call_.data_type, run_.data()) != 0) {
        return st::kOp2Output;
      }
      for (int k = 0; k < nodes_per_read; ++k) {
        const size_t node = static_cast<size_t>(r + k);
        for (int t = 0; t < count_; ++t) {
          const float* from_run = run + static_cast<size_t>(k) * band + static_cast<size_t>(t) * values;
          float* to_step = values_.get() + static_cast<size_t>(t) * per_step_ + node * values;
          const size_t* to = offsets_.data() + from;
          // The usual node sizes (six values, real or complex) copied with a
          // size known here.
          switch (values) {
            case 6: spread<6>(from_run, per_column, to_step, to, columns); break;
            case 12: spread<12>(from_run, per_column, to_step, to, columns); break;
            default: spread<0>(from_run, per_column, to_step, to, columns, values); break;
          }
        }
      }
    }
    return st::kOk;
  }

  int* memory_;
  const Call& call_;
  int steps_;
  const std::vector<Item>& items_;
  std::vector<size_t> offsets_;  // of each item within a step
  size_t per_step_ = 0;          // floats of one step
  std::unique_ptr<float[]> values_;
  size_t capacity_ = 0;
  std::vector<float> run_;
  const ResultColumns* source_;  // null: the matrix of the store
  vorsk::store::Matrix matrix_;
  long rows_ = 0;
  int columns_ = 0;
  int chunk_ = 1;
  int first_ = 0;
  int count_ = 0;
};

// Runs one block write; the code of an exception it raises (0 when none).
template <class Write>
int guarded(Write write, int line, bool& raised) {
  raised = false;
  try {
    write();
    return 0;
  } catch (KBX::Error::Exception& e) {
    raised = true;
    e.note(kSourceNote, line);
    return e.askCode();
  } catch (const std::exception& e) {
    raised = true;
    KBX::Error::Severe severe = KBX::Error::Severe::Convert(e);
    severe.note(kSourceNote, line);
    return severe.askCode();
  } catch (...) {
    raised = true;
    return KBX::Error::Severe::kConvertedCode;
  }
}

// ---- debug listing ------------------------------------------------------------

const char* component_labels(const Call& c) {
  if (c.row->table == kStressTable)
    return c.type == 31 ? "XX             XY             YY             XZ             YZ             ZZ             VonMis"
                        : "XX             XY             YY             XZ             YZ             ZZ";
  if (c.row->table == kShellResultantTable)
    return "FX             FY             FXY            MX             MY             MXY            VX             VY";
  return "X              Y              Z              RX             RY             RZ";
}

void list_values(std::span<const float> values) {
  std::string line;
  char field[32];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(field, sizeof field, "%-12.3e        ", static_cast<double>(values[i]));
    line.resize(15 * i, ' ');
    line += field;
  }
  tq_debug_syslog("%s", line.c_str());
}

void op2_debug_list_contours(const Call& c, const ColumnCache& cache, const std::vector<Item>& items,
                             const std::vector<Group>& groups, int s, float step) {
  tq_debug_syslog("Step : %f", static_cast<double>(step));
  for (const Group& g : groups) {
    for (int i : g.items) {
      const Item& item = items[static_cast<size_t>(i)];
      if (c.node_table) {
        tq_debug_syslog("Node : %d", item.id);
        list_values(cache.node(static_cast<size_t>(i), 0, s));
        continue;
      }
      tq_debug_syslog("Element : %d", item.id);
      for (int k = 0; k < item.nodes; ++k) {
        if (item.node_ids != nullptr) tq_debug_syslog("Node : %d", item.node_ids[k]);
        list_values(cache.node(static_cast<size_t>(i), k, s));
      }
    }
  }
}

bool debug_listing_on() { return MACH__checking_level >= 1 && RDEBUG_ask_flag("CAE_Ondarix", true) == 1; }

// ---- the writer -----------------------------------------------------------------

// How the node values of an element make its entry.
enum class Reduction { kMean, kLargest, kLargestMagnitude };

// An element's entry at one step is the mean of its node values (the value
// at its centre). A peak or RMS value belongs to one place: each value keeps
// the node's of the largest magnitude, its sign with it (NaN, once met,
// stays: it is reported). Strength values are limits and keep the largest
// node value.
Reduction reduction(int type) {
  return type == kStrength ? Reduction::kLargest : type == kContours ? Reduction::kMean : Reduction::kLargestMagnitude;
}

class Writer {
 public:
  Writer(const Call& c, OP2_file_control_s* output, TQ_OP2_add_data_s* data, Ident& ident, ColumnCache& cache,
         const std::vector<Item>& items, const std::vector<Group>& groups, TQ_contour_result_s* memory)
      : c_(c), output_(output), data_(data), ident_(ident), cache_(cache), items_(items), groups_(groups),
        memory_(memory), how_(reduction(c.type)) {}

  // Writes all passes of step s; 0, or the status that ends the call.
  int step(int s, float value, const bool* flags, int total) {
    total_ = total;
    ident_.set_float(kStepWord, value);
    TQ_contour_step_s* record = nullptr;
    if (memory_ != nullptr) {
      record = &memory_->steps[s];
      std::memcpy(&record->step_value, &value, sizeof value);
      if (!tq_contour_record_alloc_table(record, c_.slot, static_cast<int>(items_.size()))) return st::kOp2Output;
    }
    const bool by_component = c_.type != kContours && c_.type != kStrength;
    if (record != nullptr && c_.node_table) {
      // Node entries are stored once, when some pass is asked for.
      if (!by_component || std::any_of(flags, flags + kComponents, [](bool f) { return f; })) node_entries(s, record);
      return st::kOk;
    }
    for (int position = 0; position < (by_component ? kComponents : 1); ++position) {
      if (by_component && !flags[position]) continue;
      int k = 0;
      for (const Group& g : groups_) {
        if (const int status = group(s, g, by_component ? position : -1, record, k); status != 0) return status;
      }
      if (record != nullptr) break;  // every pass stores the same entries in memory
    }
    return st::kOk;
  }

  bool failed() const { return failed_; }

 private:
  // The node entries of step s in memory, straight from the step's values
  // (one node per item, the items in order).
  void node_entries(int s, TQ_contour_step_s* record) {
    static_assert(offsetof(TQ_contour_node_s, values) == offsetof(TQ_contour_node_complex_s, values));
    const size_t size = contour_entry_size(c_.slot);
    const size_t room = c_.complex ? 16 : 8;
    const size_t count = std::min(room, static_cast<size_t>(c_.values));
    auto* table = static_cast<unsigned char*>(record->tables[c_.slot]);
    const float* values = cache_.at_step(s);
    switch (count) {
      case 6: store_nodes<6>(table, size, values); break;
      case 12: store_nodes<12>(table, size, values); break;
      default: store_nodes<0>(table, size, values, count); break;
    }
  }
  // Node entries of `size` bytes from the values of one step, `count` of
  // them each; N > 0 fixes the count.
  template <size_t N>
  void store_nodes(unsigned char* table, size_t size, const float* values, size_t count = N) const {
    for (size_t k = 0; k < items_.size(); ++k, values += c_.values) {
      unsigned char* entry = table + k * size;
      std::memcpy(entry, &items_[k].id, sizeof(int));
      // As the element entries: the mean of one node (0 + v turns -0 into 0).
      float out[16];
      const size_t n = N > 0 ? N : count;
      for (size_t j = 0; j < n; ++j) out[j] = 0.0f + values[j];
      std::memcpy(entry + offsetof(TQ_contour_node_s, values), out, n * sizeof(float));
    }
  }

  int group(int s, const Group& g, int position, TQ_contour_step_s* record, int& k) {
    ident_.word(kElementTypeWord) = g.type;
    const bool forces = c_.row->table == kForceTable;
    if (c_.row->table == kEnergyTable) {
      char name[8];
      if (OP2_ask_elem_type_struct(g.type, "", name) == 0) std::memcpy(&ident_.word(kNameWord), name, sizeof name);
    }
    if (record == nullptr && !forces) {
      int stride = 0;
      if (OP2_ask_entry_data_stride(c_.row->entry, g.type, c_.format, &stride) != 0) return st::kOp2Output;
      ident_.word(kStrideWord) = stride;
      convert(position);
      buffers_.clear();
      place_ = Place{};
      place_.value = position >= 0 && position < c_.kept && !c_.complex ? position : -1;
    }
    for (int i : g.items) {
      const Item& item = items_[static_cast<size_t>(i)];
      const int status = forces ? force(s, static_cast<size_t>(i), item, position, record, k)
                                : entry(s, static_cast<size_t>(i), item, record, k);
      if (status != 0) return status;
      ++k;
    }
    if (record != nullptr || forces || g.items.empty()) return st::kOk;
    // The group's entries, mapped and written as one block.
    const int count = static_cast<int>(g.items.size());
    if (place_.element != 0) {
      ident146_[kPlaceElementWord146 - 1] = place_.element;
      ident146_[kPlaceGridWord146 - 1] = place_.grid;
    }
    int stride = 0;
    words_.resize(g.items.size() * static_cast<size_t>(ident_.word(kStrideWord)));
    if (OP2_entry_data_mapping_block(c_.type != kStrength, c_.row->entry, g.type, c_.format, buffers_.data(), c_.kept,
                                     count, words_.data(), &stride) != 0 ||
        stride != ident_.word(kStrideWord))
      return st::kOp2Output;
    bool raised = false;
    const int code = guarded(
        [&] {
          OP2_write_wv_dtblk_block(output_, c_.row->entry, ident146_, data_->block_words, 0, words_.data(), count,
                                   total_);
        },
        __LINE__, raised);
    return outcome(code, raised);
  }

  void convert(int position) {
    OP2_convert_IDENT148_to_IDENT146(data_->ident, ident146_);
    if (position >= 0) ident146_[kComponentWord146 - 1] = position + 1;
  }

  // The outcome of a guarded write: 0 goes on (an exception of code 0 is
  // remembered), anything else ends the call.
  int outcome(int code, bool raised) {
    if (raised) failed_ = true;
    return code != 0 ? st::kOp2Output : st::kOk;
  }

  // An element's forces: one block of its nodes (the node ids and values).
  int force(int s, size_t i, const Item& item, int position, TQ_contour_step_s* record, int k) {
    const int per_node = c_.values + 1;
    if (record != nullptr) {
      if (!tq_contour_entry_set_id(record, c_.slot, k, item.id, item.nodes)) return st::kOp2Output;
      for (int node = 0; node < item.nodes; ++node)
        tq_contour_entry_set_values(record, c_.slot, k, node, item.node_ids[node], cache_.node(i, node, s), c_.complex);
      return st::kOk;
    }
    const int stride = per_node * item.nodes + 1;
    ident_.word(kStrideWord) = stride;
    convert(position);
    words_.assign(static_cast<size_t>(stride), 0);
    words_[0] = 10 * item.id + 1;
    for (int node = 0; node < item.nodes; ++node) {
      int* out = words_.data() + 1 + node * per_node;
      out[0] = item.node_ids[node];
      const auto values = cache_.node(i, node, s);
      std::memcpy(out + 1, values.data(), values.size_bytes());
    }
    bool raised = false;
    const int code = guarded(
        [&] {
          OP2_write_wv_dtblk_block(output_, c_.row->entry, ident146_, data_->block_words, 0, words_.data(), 1, total_);
        },
        __LINE__, raised);
    return outcome(code, raised);
  }

  // Where a block's largest magnitude of its component lies: the value's
  // index in the entry (-1: not looked for), the element (0: none yet) and
  // the corner grid that gave it.
  struct Place {
    int value = -1;
    int element = 0;
    int grid = 0;
    float magnitude = 0.0f;
  };

  // An element's entry (a node's entry of a node table): stored in memory,
  // or added to the group's buffers for the file.
  int entry(int s, size_t i, const Item& item, TQ_contour_step_s* record, int k) {
    // A file block of shells or solids names the corner its component's value
    // comes from.
    const bool placed = how_ == Reduction::kLargestMagnitude && record == nullptr && place_.value >= 0 &&
                        item.node_ids != nullptr && (item.dimension == kShell || item.dimension == kSolid);
    float out[kMaxNodeFloats] = {};
    int corner = 0;
    // One loop per reduction, so that each runs over whole rows of values.
    switch (how_) {
      case Reduction::kMean: combine<Reduction::kMean>(s, i, item, record != nullptr, -1, out); break;
      case Reduction::kLargest: combine<Reduction::kLargest>(s, i, item, record != nullptr, -1, out); break;
      case Reduction::kLargestMagnitude:
        corner = combine<Reduction::kLargestMagnitude>(s, i, item, record != nullptr, placed ? place_.value : -1, out);
        break;
    }
    // The block's first entry of the largest finite magnitude, as a reader
    // of the block finds it.
    if (placed && item.nodes > 0 && std::isfinite(out[place_.value]) &&
        (place_.element == 0 || std::fabs(out[place_.value]) > place_.magnitude)) {
      place_.element = item.id;
      place_.grid = item.node_ids[corner];
      place_.magnitude = std::fabs(out[place_.value]);
    }
    if (item.nodes > 1 && how_ == Reduction::kMean)
      for (float& m : out) m /= static_cast<float>(item.nodes);

    if (record != nullptr) {
      tq_contour_entry_set_id(record, c_.slot, k, item.id, 0);
      tq_contour_entry_set_values(record, c_.slot, k, 0, 0, std::span<const float>(out, static_cast<size_t>(c_.values)),
                                  c_.complex);
      return st::kOk;
    }
    if (c_.row->table == kEnergyTable && c_.complex) out[0] = std::hypot(out[0], out[1]);
    buffers_.push_back(item.id);
    const size_t at = buffers_.size();
    buffers_.resize(at + static_cast<size_t>(c_.kept));
    std::memcpy(buffers_.data() + at, out, sizeof(float) * static_cast<size_t>(c_.kept));
    return st::kOk;
  }

  // True when node value v replaces the value of the largest magnitude so far:
  // a larger magnitude, or NaN (which then stays, as no magnitude is larger).
  static bool larger_magnitude(float v, float so_far) { return std::isnan(v) || std::fabs(v) > std::fabs(so_far); }

  // Combines the node values of item i at step s into `out` (zeros on
  // entry): the sum (the caller divides it), the largest value or the value
  // of the largest magnitude. Returns the node that gave value `place` of
  // the largest magnitude (0 when place < 0).
  template <Reduction How>
  int combine(int s, size_t i, const Item& item, bool in_memory, int place, float (&out)[kMaxNodeFloats]) const {
    int corner = 0;
    for (int node = 0; node < item.nodes; ++node) {
      float v[kMaxNodeFloats] = {};
      const auto values = cache_.node(i, node, s);
      std::copy(values.begin(), values.end(), v);
      reduce(item, in_memory, v);
      if constexpr (How == Reduction::kMean) {
        // From zero: 0 + v turns -0 into 0.
        for (int j = 0; j < kMaxNodeFloats; ++j) out[j] += v[j];
      } else if (node == 0) {
        std::copy_n(v, kMaxNodeFloats, out);
      } else if constexpr (How == Reduction::kLargest) {
        for (int j = 0; j < kMaxNodeFloats; ++j) out[j] = v[j] > out[j] ? v[j] : out[j];
      } else {
        if (place >= 0 && larger_magnitude(v[place], out[place])) corner = node;
        for (int j = 0; j < kMaxNodeFloats; ++j) out[j] = larger_magnitude(v[j], out[j]) ? v[j] : out[j];
      }
    }
    return corner;
  }

  // One node's values as the entry takes them: line elements of stress
  // tables packed (file) or reduced to one recovery point (memory); shells
  // in memory reduced to the layer of option field 64.
  void reduce(const Item& item, bool in_memory, float (&v)[kMaxNodeFloats]) const {
    if (c_.row->table != kStressTable) return;
    const std::span<float> values(v, static_cast<size_t>(c_.values));
    if (!in_memory) {
      if (item.dimension == kLine && !is_stress(c_.row->entry))
        op2_pack_line_element_values(item.element_type, c_.format, values);
      // A shell node of peak or RMS stresses carries both layers, seven
      // values each, and the file entry keeps seven: those of the second
      // layer when it alone was evaluated (the first ones are zeros then).
      if (item.dimension == kShell && !c_.complex && c_.values >= 14 && c_.second_layer_only) std::copy_n(v + 7, 7, v);
      // A shell node of a contour carries the plane stresses of the top
      // fibre and then of the bottom one; the entry holds the top fibre's
      // in-plane values, out of plane nothing (as in memory).
      if (item.dimension == kShell && c_.type == kContours) {
        const size_t plane = c_.complex ? 6 : 3;
        if (values.size() > plane) std::fill(values.begin() + static_cast<std::ptrdiff_t>(plane), values.end(), 0.0f);
      }
      return;
    }
    if (item.dimension == kLine) {
      op2_pick_line_element_point(item.element_type, c_.row->entry, c_.complex, c_.point, values);
    } else if (item.dimension == kShell) {
      float out[kMaxNodeFloats] = {};
      if (c_.complex) {
        std::copy_n(v, 6, out);
      } else {
        // The second layer only when the node carries both (peak stresses);
        // otherwise the recovery has picked the layer already.
        const int base = c_.layer == 3 && c_.values >= 14 ? 7 : 0;
        std::copy_n(v + base, 3, out);
        if (!is_stress(c_.row->entry)) out[6] = v[base + 6];
      }
      std::copy_n(out, kMaxNodeFloats, v);
    }
  }

  const Call& c_;
  OP2_file_control_s* output_;
  TQ_OP2_add_data_s* data_;
  Ident& ident_;
  ColumnCache& cache_;
  const std::vector<Item>& items_;
  const std::vector<Group>& groups_;
  TQ_contour_result_s* memory_;
  Reduction how_;
  int ident146_[146] = {};
  std::vector<int> buffers_;  // the group's entries before mapping: id, then the kept values
  std::vector<int> words_;    // a block's mapped entries
  Place place_;               // of the group's block being made
  int total_ = 0;
  bool failed_ = false;
};

bool make_call(int analysis, int type, int kind, int data_type, Call& c) {
  for (const KindRow& row : kKinds) {
    if (row.type == type && (row.kind == 0 || row.kind == kind)) {
      c.row = &row;
      break;
    }
  }
  c.approach = approach_code(analysis);
  if (c.row == nullptr || c.approach == 0) return false;
  c.type = type;
  c.complex = data_type == vorsk::store::kComplexSingle || data_type == vorsk::store::kComplexDouble;
  c.data_type = c.complex ? vorsk::store::kComplexSingle : vorsk::store::kRealSingle;
  c.values = c.row->values;
  c.kept = c.values;
  if (type == kContours && c.complex) {
    c.values *= 2;
    c.kept = c.values;
    if (analysis == kFrequency && c.row->table != kEnergyTable) {
      c.format = 2;
      c.word4 = 1;
    }
  } else if (type != kContours && type != kStrength && c.row->table == kStressTable) {
    c.kept = c.values / 2;
  }
  if (c.row->table == kEnergyTable && c.complex) c.kept = 1;
  c.rows_per_value = c.complex ? c.values / 2 : c.values;
  c.node_table = c.row->table == 1 || c.row->table == 10 || c.row->table == 11;
  c.slot = memory_slot(c.row->table, c.row->entry, c.complex);
  return true;
}

}  // namespace

namespace vorsk::model {

size_t set_contour_cache_floats(size_t floats) {
  const size_t previous = cache_floats;
  cache_floats = std::max<size_t>(floats, 1);
  return previous;
}

}  // namespace vorsk::model

namespace {

// One node's entry of a node table: its id and values (0 + v turns -0 into
// 0, as the element entries have it), the rest cleared; N > 0 fixes the
// count of values.
template <class Entry, size_t N>
void put_node_entry(unsigned char* at, int id, const float* values, size_t count = N) {
  Entry e{};
  e.id = id;
  const size_t n = N > 0 ? N : count;
  for (size_t j = 0; j < n; ++j) e.values[j] = 0.0f + values[j];
  std::memcpy(at, &e, sizeof e);
}

int write_result_datablocks(OP2_file_control_s* output, TQ_OP2_add_data_s* data, const OP2_ele_info_s* table,
                            const float* steps, const int* step_count, int* memory, const int* matrix,
                            const ResultColumns* source, const int* analysis, const int* type, const int* kind,
                            const int* count, const int* ids) {
  const bool in_memory = option_field(300) == 1;
  const int layer = option_field(64) == 3 ? 3 : 1;
  int point = option_field(83);
  if (point < 1 || point >= 5) point = 1;

  const int n = *count;
  if (n < 1 || ids == nullptr) return st::kOk;
  if (data == nullptr || data->ident == nullptr) return st::kOp2Output;
  Ident ident(data->ident);
  op2_ident_reset(ident);

  int data_type = 0;
  if (source != nullptr) {
    data_type = source->data_type;
    if (source->values == nullptr ||
        (data_type != vorsk::store::kRealSingle && data_type != vorsk::store::kComplexSingle))
      return st::kInvalid;
  } else {
    int exists = 0, form = 0, rows = 0, columns = 0, status = 0;
    DUHINFO(memory, matrix, &exists, &data_type, &form, &rows, &columns, &status);
    if (status != 0 || exists != 1) return st::kNothingSolved;
  }

  Call c;
  if (!make_call(*analysis, *type, *kind, data_type, c)) return st::kInvalid;
  c.layer = layer;
  c.point = point;
  c.second_layer_only = option_field(297) == 2;
  const int S = std::max(*step_count, 0);
  if (S > 0 && steps == nullptr) return st::kInvalid;

  ident.word(kApproachWord) = c.approach;
  ident.word(kTableWord) = c.row->table;
  ident.word(kComplexWord) = c.word4;
  ident.word(kFormatWord) = c.format;

  TQ_contour_result_s* result = nullptr;
  if (in_memory) {
    result = Xcontour_result;
    if (result == nullptr || !contour_result_resize(result, S)) return st::kOp2Output;
  } else if (output == nullptr) {
    return st::kOp2Output;
  }

  bool flags[kComponents] = {};
  const int flagged = op2_component_flags(c.row->table, c.type, flags);

  std::vector<Item> items;
  std::vector<Group> groups;
  make_groups(c, table, n, ids, items, groups);
  long total = static_cast<long>(S) * static_cast<long>(items.size());
  if (c.type != kContours && c.type != kStrength) total *= flagged;

  if (!in_memory && OP2_init_wv_dtblk_write_param(output) != 0) return st::kOp2Output;

  const bool listing = debug_listing_on();
  ColumnCache cache(memory, c, S, items, source);
  if (const int opened = cache.open(source != nullptr ? 0 : *matrix); opened != 0) return opened;
  if (listing) {
    tq_debug_syslog("*************** Contour Results Raw Data ***************** : %s", c.row->name);
    tq_debug_syslog("%s", component_labels(c));
  }

  Writer writer(c, in_memory ? nullptr : output, data, ident, cache, items, groups, result);
  for (int first = 0; first < S; first += cache.chunk()) {
    if (const int loaded = cache.load(first); loaded != 0) return loaded;
    for (int s = first; s < std::min(S, first + cache.chunk()); ++s) {
      if (listing) op2_debug_list_contours(c, cache, items, groups, s, steps[s]);
      if (const int written = writer.step(s, steps[s], flags, static_cast<int>(total)); written != 0) return written;
    }
  }
  return writer.failed() ? st::kOp2Output : st::kOk;
}

}  // namespace

extern "C" {

int op2_write_result_datablocks(OP2_file_control_s* output, OP2_file_control_s* /*modal*/, TQ_OP2_add_data_s* data,
                                const OP2_ele_info_s* table, const float* steps, const int* step_count,
                                int* memory, const int* matrix, const int* analysis, const int* type,
                                const int* kind, const int* count, const int* ids) {
  // Memory that runs out for the writer's buffers is an output failure.
  try {
    return write_result_datablocks(output, data, table, steps, step_count, memory, matrix, nullptr, analysis, type,
                                   kind, count, ids);
  } catch (const std::bad_alloc&) {
    return st::kOp2Output;
  }
}

}  // extern "C"

namespace vorsk::model {

int op2_write_result_columns(OP2_file_control_s* output, TQ_OP2_add_data_s* data, const OP2_ele_info_s* table,
                             const float* steps, int step_count, const ResultColumns& source, int analysis, int type,
                             int kind, int count, const int* ids) {
  try {
    return write_result_datablocks(output, data, table, steps, &step_count, nullptr, nullptr, &source, &analysis,
                                   &type, &kind, &count, ids);
  } catch (const std::bad_alloc&) {
    return st::kOp2Output;
  }
}


std::unique_ptr<NodeContourTables> NodeContourTables::open(TQ_OP2_add_data_s* data, int analysis, int type,
                                                           int kind, int data_type, int steps, int items) {
  // As the writer decides: in memory, header data present, no debug listing,
  // a node table that every step stores whatever the component fields hold.
  Call c;
  if (option_field(300) != 1 || Xcontour_result == nullptr || data == nullptr || data->ident == nullptr ||
      steps < 1 || items < 1 || (data_type != vorsk::store::kRealSingle && data_type != vorsk::store::kComplexSingle) ||
      !make_call(analysis, type, kind, data_type, c) || !c.node_table || c.type != kContours || debug_listing_on())
    return nullptr;
  try {
    std::unique_ptr<NodeContourTables> t(new NodeContourTables);
    t->slot_ = c.slot;
    t->size_ = contour_entry_size(c.slot);
    t->per_step_ = static_cast<size_t>(c.values);
    t->count_ = std::min<size_t>(c.complex ? 16 : 8, t->per_step_);
    t->complex_ = c.complex;
    t->items_ = static_cast<size_t>(items);
    t->tables_.assign(static_cast<size_t>(steps), nullptr);
    // The runs of all steps stay in the core's cache.
    constexpr size_t kRunBytes = size_t{1} << 19;
    t->block_ = std::clamp<size_t>(kRunBytes / (static_cast<size_t>(steps) * t->size_), 1, t->items_);
    t->runs_.resize(t->block_ * t->size_ * static_cast<size_t>(steps));
    for (unsigned char*& table : t->tables_) {
      table = static_cast<unsigned char*>(SM_alloc((t->items_ + 1) * t->size_));
      if (table == nullptr) return nullptr;
    }
    return t;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

NodeContourTables::~NodeContourTables() {
  for (unsigned char* table : tables_) SM_free(table);
}

void NodeContourTables::put(int id, const float* column) {
  if (added_ + pending_ == items_) return;
  // The node's entry of each step goes into that step's run.
  const size_t steps = tables_.size(), run = block_ * size_;
  unsigned char* at = runs_.data() + pending_ * size_;
  for (size_t s = 0; s < steps; ++s, at += run, column += per_step_) {
    if (complex_ && count_ == 12) {
      put_node_entry<TQ_contour_node_complex_s, 12>(at, id, column);
    } else if (complex_) {
      put_node_entry<TQ_contour_node_complex_s, 0>(at, id, column, count_);
    } else if (count_ == 6) {
      put_node_entry<TQ_contour_node_s, 6>(at, id, column);
    } else {
      put_node_entry<TQ_contour_node_s, 0>(at, id, column, count_);
    }
  }
  if (++pending_ == block_) flush();
}

void NodeContourTables::flush() {
  const size_t run = block_ * size_;
  for (size_t s = 0; s < tables_.size(); ++s)
    std::memcpy(tables_[s] + added_ * size_, runs_.data() + s * run, pending_ * size_);
  added_ += pending_;
  pending_ = 0;
}

int NodeContourTables::finish(const float* step_values) {
  flush();
  TQ_contour_result_s* result = Xcontour_result;
  const int steps = static_cast<int>(tables_.size());
  if (result == nullptr || !contour_result_resize(result, steps)) return st::kOp2Output;
  for (int s = 0; s < steps; ++s) {
    unsigned char*& table = tables_[static_cast<size_t>(s)];
    std::memset(table + added_ * size_, 0, size_);
    TQ_contour_step_s& record = result->steps[s];
    std::memcpy(&record.step_value, &step_values[s], sizeof(float));
    contour_record_adopt_node_table(&record, slot_, table, static_cast<int>(added_));
    table = nullptr;
  }
  return st::kOk;
}

}  // namespace vorsk::model
