// What every per-mode table shares: the record scan and selection, record
// ids and their positions in the modal files, the column factors, the
// `_RSF2` gate, point reads and the table matrix.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace st = vorsk::status;

int Report::own(int code) const {
  const int kind = st::kOwnCode;
  report_routine_error(routine_, &kind, &code, status_);
  return code;
}

int Report::callee(int code) const {
  if (not_found_ && code == -st::kNothingSolvedInternal) return quiet(st::kNothingSolvedInternal);
  const int kind = st::kCalleeCode;
  report_routine_error(routine_, &kind, &code, status_);
  return code;
}

// Only damping 1 or 2 can apply the term. EVNINFO is asked about the current event `Xcurevnt` with
// fixed arguments, and the term applies only when that query succeeds and returns kind 3.
bool frequency_term_applies(const int* flag, int damping) {
  if (damping != 1 && damping != 2) return false;
  const int mode = 10, sub = 3, first = 2, count = 1;
  int kind = 0, status = 0;
  EVNINFO(flag, &mode, &Xcurevnt, &sub, &first, &count, &kind, &status);
  return status == 0 && kind == 3;
}

// Field numbers are 1-based. When the reference field is allowed and `Xreference_now` is 1, it
// replaces `field`, so field 5 reads `Xiopfld1[4]`.
int option_field(int field, int reference_field, bool allowed) {
  const int k = allowed && Xreference_now == 1 ? reference_field : field;
  return Xiopfld1[k - 1];
}

bool record_selected(int quantity, const int* ints, ActiveRule rule) {
  // Under `kIsOne` a record is active only when its first int is 1. Under the other rule any
  // nonzero first int counts.
  const bool active = rule == ActiveRule::kIsOne ? ints[0] == 1 : ints[0] != 0;
  switch (quantity) {
    // Load sets are chosen by their second int alone, whether or not the record is active.
    case kLoadSets: return ints[1] == -1;
    case kAllModes: return active;
    case kModesSet2First:
    case kModeVelocity:
    case kModeAcceleration: return active && ints[1] == 2;
    case kModesSet1: return active && ints[1] == 1;
    // Quantities not listed here take every record.
    default: return true;
  }
}

int record_id(int quantity, const int* ints) {
  switch (quantity) {
    case kStaticRecord: return 1;
    case kLoadSets:
    // A positive second int is packed as a digit, so (3, 2) gives 32. Otherwise the two ints are
    // multiplied: (3, -1) gives -3 and (3, 0) gives 0.
    case kForces: return ints[1] > 0 ? 10 * ints[0] + ints[1] : ints[0] * ints[1];
    case kEnforced:
    case kEnforcedAcceleration: return 10 * ints[0] + ints[1];
    // Any other quantity carries its id in the third int.
    default: return ints[2];
  }
}

std::span<TableRecord> take_records(vorsk::store::WorkBlocks& work, int n) {
  static_assert(sizeof(TableRecord) == 4 * sizeof(float) && alignof(TableRecord) <= alignof(float));
  // An empty span stands for both "nothing asked" and "work store exhausted", and callers cannot
  // tell these apart.
  if (n < 1) return {};
  float* block = work.take(4L * n);
  if (block == nullptr) return {};
  auto* records = reinterpret_cast<TableRecord*>(block);
  // Placement new starts each record's lifetime on the raw float block and value-initializes it.
  for (int i = 0; i < n; ++i) ::new (static_cast<void*>(records + i)) TableRecord{};
  return {records, static_cast<size_t>(n)};
}

std::span<int> take_ints(vorsk::store::WorkBlocks& work, int n) {
  static_assert(sizeof(int) == sizeof(float) && alignof(int) <= alignof(float));
  if (n < 1) return {};
  float* block = work.take(n);
  if (block == nullptr) return {};
  auto* ints = reinterpret_cast<int*>(block);
  // Each int takes one float word of the block and starts at zero.
  for (int i = 0; i < n; ++i) ::new (static_cast<void*>(ints + i)) int{0};
  return {ints, static_cast<size_t>(n)};
}

int collect_records(const int* flag, int event, int quantity, int records, ActiveRule rule,
                    std::span<TableRecord> out) {
  size_t found = 0;
  int ints[vorsk::control::kRecordInts];
  float reals[vorsk::control::kRecordReals];
  // Records are numbered from 1, and the scan stops as soon as `out` is full.
  for (int k = 1; k <= records && found < out.size(); ++k) {
    int status = 0;
    EVNLOAD(flag, &quantity, &event, &k, ints, reals, &status);
    // A record whose load fails is skipped the same way as one the rule rejects.
    if (status != 0 || !record_selected(quantity, ints, rule)) continue;
    // The record keeps its id and real words 0, 4 and 5.
    out[found++] = {record_id(quantity, ints), reals[0], reals[4], reals[5]};
  }
  return static_cast<int>(found);
}

ModePositions::ModePositions(int records) : records_(records) {
  int trailer[7] = {};
  // The position lookup is switched on only when the trailer of datablock 60 can be read and its
  // second word differs from the record count. Otherwise `lookup_` keeps its initial value.
  if (Xpfcptr1 != nullptr && OP2_read_datablock_trailer(Xpfcptr1, 60, trailer) == 0) {
    lookup_ = trailer[1] != records;
  }
}

int ModePositions::position(int id) const {
  // Without the lookup, an id is already its 1-based position.
  if (!lookup_) return id;
  if (Xpfcptr1 == nullptr || Xpfcptr1->mode_numbers == nullptr) return 0;
  // The search covers at most as many mode numbers as there are records. It yields 0 when the id
  // is absent or there is no list.
  return list_index(Xpfcptr1->mode_numbers, std::min(records_, Xpfcptr1->mode_count), id);
}

int list_index(const int* list, int count, int value) {
  if (list == nullptr || count <= 0) return 0;
  const std::span<const int> ids(list, static_cast<size_t>(count));
  const auto it = std::find(ids.begin(), ids.end(), value);
  // The result is the 1-based index of the first match, or 0 when not found. For example, value 9
  // in {7, 9, 9} gives 2.
  return it == ids.end() ? 0 : static_cast<int>(it - ids.begin()) + 1;
}

int force_position(int id) {
  // Ids of 1 or more are searched among the static loads. Zero and negative ids are searched by
  // their negation among the load set labels, so -4 looks up 4.
  return id >= 1 ? list_index(Xstatic_load_info, Xnamodes, id) : list_index(Xloadset_label, Xnum_loadset, -id);
}

int connection_position(int id) { return list_index(Xconnection_dof_info, Xncmodes, id); }

int column_factor(int quantity, int component, int damping, const TableRecord& record, ColumnFactor& factor) {
  // Resetting `factor` first means cases that set nothing leave it value-initialized.
  factor = {};
  const float omega = vorsk::kernels::kTwoPi * record.frequency;
  const bool divides = quantity == kModeAcceleration || (quantity == kModeVelocity && damping != 2);
  // This check runs before any division by omega. Written as `!(>=)`, it rejects NaN as well as
  // tiny values.
  if (divides && !(std::fabs(omega) >= kSmallestOmega)) return st::kInvalid;
  switch (quantity) {
    case kModeVelocity: {
      float value = 0.0f;
      if (damping == 1) {
        value = -2.0f * record.viscous / omega;
      } else if (damping == 2) {
        value = -record.structural;
      } else {
        // With no damping choice, structural damping counts as half-weight viscous. For example,
        // viscous 0.02, structural 0.04 and omega 10 give -2 * (0.02 + 0.02) / 10 = -0.008.
        value = -2.0f * (record.viscous + 0.5f * record.structural) / omega;
      }
      factor = {ColumnFactor::Kind::kReal, value, 0.0f};
      return st::kOk;
    }
    case kModeAcceleration: {
      const double square = static_cast<double>(omega) * static_cast<double>(omega);
      // Omega is squared in double. For omega 10 the factor is -0.01.
      factor = {ColumnFactor::Kind::kReal, -1.0f / static_cast<float>(square), 0.0f};
      return st::kOk;
    }
    case kReactions:
      // A velocity reaction is multiplied by (0, omega), and an acceleration reaction by (-omega²,
      // 0). Other components keep the cleared factor.
      if (component == kVelocity) factor = {ColumnFactor::Kind::kComplex, 0.0f, omega};
      if (component == kAcceleration) {
        const double square = static_cast<double>(omega) * static_cast<double>(omega);
        factor = {ColumnFactor::Kind::kComplex, static_cast<float>(-square), 0.0f};
      }
      return st::kOk;
    default: return st::kOk;
  }
}

int scale_column(const ColumnFactor& factor, float* values, int n, int type) {
  int flag = 0;
  switch (factor.kind) {
    case ColumnFactor::Kind::kNone: return st::kOk;
    case ColumnFactor::Kind::kReal:
      // The values are scaled in place by the real part only. A nonzero flag from the kernel
      // becomes `kInvalid`.
      DUASCAL(values, values, values, values, &n, &type, &factor.re, &flag);
      return flag == 0 ? st::kOk : st::kInvalid;
    case ColumnFactor::Kind::kComplex: {
      if (type != vorsk::kernels::kComplexSingle) {
        // A real table takes a real factor; (0, omega) has no real form.
        if (factor.im != 0.0f) return st::kInvalid;
        DUASCAL(values, values, values, values, &n, &type, &factor.re, &flag);
        return flag == 0 ? st::kOk : st::kInvalid;
      }
      // Complex single tables take the factor as one (re, im) pair.
      const float z[2] = {factor.re, factor.im};
      DUACSCL(values, &n, z, &flag);
      return st::kOk;
    }
  }
  return st::kOk;
}

long buffer_words(long base, int type) {
  // Words per value are 1 for real single, 4 for complex double and 2 otherwise. For example, 10
  // complex single values take 20 words.
  return base * (type == vorsk::kernels::kRealSingle ? 1 : type == vorsk::kernels::kComplexDouble ? 4 : 2);
}

bool table_type(int type) { return type == vorsk::kernels::kRealSingle || type == vorsk::kernels::kComplexSingle; }

PointRead read_point(OP2_file_control_s* file, int position, int kind, int read_mode, int point, int element,
                     int type, std::span<float> rest) {
  // DURDOP2 may write up to a complex element force: read into a block of
  // that size, then take what fits.
  std::array<float, 2 * vorsk::model::kElementReadFloats> values;
  PointRead read;
  DURDOP2(file, &position, &kind, &read_mode, &point, &element, &type, &read.count, values.data(), nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &read.status);
  // A negative count from the read is taken as zero words.
  const size_t words = static_cast<size_t>(std::max(read.count, 0)) * static_cast<size_t>(buffer_words(1, type));
  if (words > rest.size()) {
    // When the values do not fit, nothing is copied and the count is zeroed. The caller then sees
    // only the overflow flag and the status.
    read.overflow = true;
    read.count = 0;
    return read;
  }
  std::copy_n(values.begin(), words, rest.begin());
  return read;
}

int TableMatrix::create(int rows) {
  // The size is rows times columns values, converted to words of the table's type.
  const long words = buffer_words(static_cast<long>(rows) * columns_, type_);
  if (work_ != nullptr && words > 0) table_ = work_->take(words);
  if (table_ != nullptr) {
    // When the work store gives a block, the table is built there zeroed, and `finish` writes it
    // in one call.
    std::fill_n(table_, words, 0.0f);
  } else {
    const bool keep = false;
    // Without a block, the old matrix is dropped so that column writes go straight to a fresh one.
    vorsk::store::kill_matrix(memory_, number_, keep);
  }
  // A matrix of the same shape stays; the whole table is written over it.
  const int code = vorsk::store::create_matrix(memory_, number_, type_, vorsk::store::kForm, rows, columns_);
  // `rows_` changes only on success, and `write` and `finish` use it for the column stride and
  // size.
  if (code == st::kOk) rows_ = rows;
  return code;
}

int TableMatrix::write(int column, int count, const float* values) {
  if (table_ != nullptr) {
    const long words = buffer_words(count, type_);
    // Columns are 1-based and laid out contiguously. For complex single with 6 rows, column 3
    // starts at word 24.
    std::copy_n(values, words, table_ + (column - 1) * buffer_words(rows_, type_));
    return st::kOk;
  }
  const int mode = 2, first = 1;
  int n = count, status = 0;
  DUHWRIT(memory_, &number_, &mode, &column, &first, &n, &type_, values, &status);
  return status;
}

int TableMatrix::finish() {
  // The table is written only when the data went to a block and `create` has set the rows.
  if (table_ == nullptr || rows_ < 0) return st::kOk;
  const int whole = 3, unused = 0;
  int n = rows_ * columns_, status = 0;
  DUHWRIT(memory_, &number_, &whole, &unused, &unused, &n, &type_, table_, &status);
  return status;
}

int element_code(int quantity, int component, bool forces_negative) {
  // Columns: stress, strain, force (and shell resultant), strain energy.
  int family = 0;
  switch (component) {
    case kStress: family = 0; break;
    case kStrain: family = 1; break;
    case kElementForce:
    case kShellResultant: family = 2; break;
    case kEnergy: family = 3; break;
    default: return 0;
  }
  // Static records give 40 to 43, one code per family.
  if (quantity == kStaticRecord) return 40 + family;
  // Strain energy has a code only for load sets.
  if (family == 3) return quantity == kLoadSets ? 35 : 0;
  int base = 0;  // the code of the stress family
  switch (quantity) {
    case kEnforced: base = 18; break;
    case kForces: base = forces_negative ? 20 : 19; break;
    case kLoadSets: base = 20; break;
    case kEnforcedAcceleration: base = 21; break;
    case kAllModes:
    case kModesSet2First:
    case kModeVelocity:
    case kModeAcceleration:
    case kModesSet1: base = 17; break;
    default: return 0;
  }
  // Each family adds 5 to the stress code. For example, forces with a non-negative flag and strain
  // give 19 + 5 = 24, and modes with element force give 17 + 10 = 27.
  return base + 5 * family;
}

int node_force_code(int quantity, bool forces_negative) {
  switch (quantity) {
    case kAllModes:
    case kModesSet2First:
    case kModeVelocity:
    case kModeAcceleration:
    // All modal quantities share one code.
    case kModesSet1: return 12;
    case kEnforced: return 13;
    // Negative forces share the load sets' code.
    case kForces: return forces_negative ? 15 : 14;
    case kLoadSets: return 15;
    case kEnforcedAcceleration: return 16;
    default: return 0;
  }
}

int convert_element_group(float* buffer, int count, int result_class, int type, int point_option,
                          int two_point_option) {
  const bool complex_data = type == vorsk::kernels::kComplexSingle;
  const int one = 1;
  int status = 0;
  // Values come in sets of six, with at least one set. A count of 18 gives 3 sets, and a count of
  // 4 gives 1.
  const int sets = std::max(count / 6, 1);
  if (result_class == 2) {
    if (Xevalmsk == 1) {
      (complex_data ? evn_two_point_reorder_complex : evn_two_point_reorder_real)(buffer, &one, &status);
    } else {
      (complex_data ? evn_two_point_select_complex : evn_two_point_select_real)(buffer, &one, &two_point_option,
                                                                                 &status);
    }
    // Two-point data is reordered or selected in place, and the count stays the same.
    return count;
  }
  if (result_class == 1) {
    if (Xevalmsk == 1) {
      (complex_data ? evn_line_copy_complex : evn_line_copy_real)(buffer, &one, &status);
    } else {
      (complex_data ? evn_line_point_complex : evn_line_point_real)(buffer, &one, &sets, &point_option, &status);
    }
    // Line data keeps one set's worth of values.
    return count / sets;
  }
  if (count >= 12) {
    (complex_data ? evn_first_set_complex : evn_first_set_real)(buffer, &one, &sets, &one, &status);
    return count / sets;
  }
  return count;
}

}  // namespace vorsk::recovery
