// The output OP2 file of contour results: creating it (or opening it for
// appending) before an evaluation, and the header data every result block of
// the evaluation starts from.
#include <cstring>
#include <span>

#include "base/status.hpp"
#include "korba/korba.h"
#include "model/model.hpp"

namespace {

namespace st = vorsk::status;

constexpr const char* kFileHeader = "Vexa5.0";
constexpr int kBlockWordCount = 7;
constexpr size_t kTextBytes = 128;

// Blocks of the modal file copied into a new output file: the grids always,
// the rest of the model when option field 299 asks for it (in this order).
constexpr int kGridBlock = 51;
constexpr int kModelBlocks[] = {41, 42, 43, 44, 46, 47, 48, 49, 55, 52, 45};

// 1-based words of the identification record.
constexpr int kSubcaseWord = 6;
constexpr int kFlagWord = 22;
constexpr int kValueWord = 23;
constexpr int kSecondValueWord = 24;
constexpr int kTitleWord = 53;
constexpr int kSubtitleWord = 85;
constexpr int kLabelWord = 117;

// Evaluation types that set flags and values.
constexpr int kStrength = 2;
constexpr int kRms = 21;
constexpr int kCrossingRate = 22;
constexpr int kPeak = 31;

// The option arrays as passed (field k = element k - 1; no array reads 0).
struct Options {
  const int* ints;
  const float* floats;
  int field(int k) const { return ints != nullptr ? ints[k - 1] : 0; }
  float real(int k) const { return floats != nullptr ? floats[k - 1] : 0.0f; }
};

class Ident {
 public:
  explicit Ident(OP2_virtual_IDENT148_s& record) : words_(record.words) {}
  int& word(int k) { return words_[static_cast<size_t>(k) - 1]; }
  void set_float(int k, float value) { std::memcpy(&word(k), &value, sizeof value); }
  void set_text(int k, const char* text) {
    STR_snprintf(reinterpret_cast<char*>(&word(k)), kTextBytes, "%s", text != nullptr ? text : "");
  }

 private:
  std::span<int, 148> words_;
};

// The flag bits of the strength-check options (option field 230 and 238):
// also sets the second value for the checks that carry one.
void stress_check_flags(const Options& o, Ident& id) {
  int& flags = id.word(kFlagWord);
  const int option238_bit = o.field(238) == 0 ? 64 : o.field(238) == 1 ? 128 : 0;
  switch (o.field(230)) {
    case 1: flags |= 2; break;
    case 2: flags |= 4; break;
    case 3:
      flags |= 8;
      id.set_float(kSecondValueWord, o.real(121));
      break;
    case 4: flags |= 16 | option238_bit; break;
    case 5:
      flags |= 32 | option238_bit;
      id.set_float(kSecondValueWord, o.real(122));
      break;
    default: break;
  }
}

void strength_flags(const Options& o, Ident& id) {
  int& flags = id.word(kFlagWord);
  if (o.field(11) == 1) {
    flags |= 0x100;
    id.set_float(kValueWord, o.real(12));
  } else if (o.field(12) == 1) {
    id.set_float(kValueWord, o.real(13));
  }
  id.set_float(kSecondValueWord, o.real(14));
  if ((o.field(11) == 1 && o.field(23) == 0) || (o.field(12) == 1 && o.field(22) == 0)) flags |= 0x200;
  switch (o.field(26)) {
    case 1: flags |= 0x400; break;
    case 2: flags |= 0x800; break;
    case 3: flags |= 0x1000; break;
    default: break;
  }
  if (o.field(27) == 2) flags |= 0x2000;
  stress_check_flags(o, id);
}

void random_and_peak_flags(const Options& o, int type, int selector, Ident& id) {
  if (selector == 0 || selector == 2) id.word(kValueWord) = o.field(5);
  id.word(kFlagWord) = o.field(82);
  if (type == kPeak) {
    stress_check_flags(o, id);
  } else if (selector >= 0 && selector <= 8 && selector % 2 == 0) {
    id.set_float(kSecondValueWord, o.real(141 + selector / 2));
  }
}

// A new output file: the header and the blocks copied from the modal file
// (their failures are not reported).
int create_file(const char* name, OP2_file_control_s* source, const Options& o, OP2_file_control_s** output) {
  if (OP2_open_output2_file(name, 2, output) != 0 || *output == nullptr) return st::kOp2Open;
  OP2_file_control_s& out = **output;
  if (source != nullptr) {
    out.word_size = source->word_size;
    out.byte_order = source->byte_order;
    out.precision = source->precision;
  }
  OP2_write_file_header(&out, kFileHeader);
  OP2_copy_data_block(source, &out, kGridBlock);
  if (o.field(299) != 0) {
    for (int code : kModelBlocks) OP2_copy_data_block(source, &out, code);
  }
  return st::kOk;
}

// An existing output file, opened for appending after its largest subcase.
int append_file(const char* name, OP2_file_control_s** output) {
  if (OP2_open_output2_file(name, 5, output) != 0 || *output == nullptr) return st::kOp2Open;
  if (OP2_build_file_index(*output) != 0) {
    // A file that cannot be read back is left as it is, and no open control
    // is handed out for it.
    OP2_close_output2_file(*output);
    *output = nullptr;
    return st::kOp2Open;
  }
  OP2_ask_max_subcase(*output);
  return st::kOk;
}

}  // namespace

extern "C" {

int op2_add_data_create(TQ_OP2_add_data_s** data) {
  auto* record = static_cast<TQ_OP2_add_data_s*>(SM_alloc(sizeof(TQ_OP2_add_data_s)));
  if (record != nullptr) {
    record->ident = nullptr;
    record->block_words = nullptr;
  }
  *data = record;
  return st::kOk;
}

void OP2_wrt_param_free(TQ_OP2_add_data_s* data) {
  if (data == nullptr) return;
  SM_free(data->ident);
  SM_free(data->block_words);
  SM_free(data);
}

int OP2_writer_general_infor_sol(const char* name, OP2_file_control_s* source, OP2_file_control_s** output,
                                 TQ_OP2_add_data_s** data, const char* title, const char* label,
                                 const int* ints, const float* floats, int evaluation_type, int selector) {
  const Options o{ints, floats};
  const bool in_memory = o.field(300) == 1;
  // The name is asked for also in memory: the host always passes one.
  if (name == nullptr || name[0] == '\0') return st::kOp2Open;

  op2_add_data_create(data);
  if (*data == nullptr) return st::kOp2Open;
  (*data)->block_words = static_cast<int*>(SM_calloc(kBlockWordCount, sizeof(int)));

  if (!in_memory) {
    const int status = OP2_ask_output2_file_exist(name) != 0 ? create_file(name, source, o, output)
                                                             : append_file(name, output);
    if (status != st::kOk) return status;
  }

  auto* record = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  if (record == nullptr) return st::kOp2Open;
  OP2_init_virtual_IDENT148(record);
  (*data)->ident = record;
  Ident id(*record);

  if (!in_memory) id.word(kSubcaseWord) = ++(*output)->subcase_counter;
  id.set_text(kTitleWord, title);
  id.set_text(kSubtitleWord, "subtitle");
  id.set_text(kLabelWord, label);

  switch (evaluation_type) {
    case kStrength: strength_flags(o, id); break;
    case kRms:
    case kCrossingRate:
    case kPeak: random_and_peak_flags(o, evaluation_type, selector, id); break;
    default: break;
  }
  return st::kOk;
}

}  // extern "C"
