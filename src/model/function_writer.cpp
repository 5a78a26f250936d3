// Function-file records, writing side: a response function as a new record
// of the output function file and as a plot record for the host.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "sorpa/sorpa.h"

namespace {

constexpr int kWriteFile = 1;
constexpr int kMakePlot = 2;
constexpr int kWriteAndPlot = 3;
constexpr int kPlotRecordLimit = 50;
constexpr int kNoticeEvery = 50;
constexpr int kNameChars = 40;
constexpr int kSuffixStart = 21;  // the label part of Xafu_prefix starts at character 22
constexpr int kNotWritable = -1;
constexpr int kLoadedMode = 3;
constexpr int kNameField = 2003;

// Record high index of the output file, found at the first record of an
// evaluation; `valid` is false when that query failed.
struct HighIndex {
  int value = 0;
  bool valid = true;
};
HighIndex high_index;

int word(const int* block, int k) { return block[k - 1]; }
bool is_complex_form(int form) { return form > 4; }

// Text of a fixed-size character field up to its first NUL.
std::string field_text(const char* chars, size_t size) { return std::string(chars, strnlen(chars, size)); }

void set_text(char (&field)[MRN_TEXT_CHARS], const std::string& text, size_t limit) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), std::min(limit, sizeof field)));
}

struct HeaderDeleter {
  void operator()(MRN_adf_header_s* h) const { SM_free(h); }
};

// The abscissa and ordinate arrays of the file from the caller's values:
// evenly spaced values are the ordinates as they are; listed ones are split
// into `x` and `y`.
struct Points {
  std::vector<float> x;
  std::vector<float> y;
  const float* abscissas = nullptr;
  const float* ordinates = nullptr;
};
void lay_out_points(const int* control, const float* values, Points& points) {
  const size_t n = static_cast<size_t>(std::max(word(control, 14), 0));
  const bool complex_data = is_complex_form(word(control, 12));
  const size_t per_point = complex_data ? 2 : 1;
  if (word(control, 13) == 1) {
    points.ordinates = values;
    return;
  }
  points.x.resize(n);
  points.y.resize(n * per_point);
  const size_t stride = per_point + 1;
  for (size_t i = 0; i < n; ++i) {
    points.x[i] = values[i * stride];
    for (size_t j = 0; j < per_point; ++j) points.y[i * per_point + j] = values[i * stride + 1 + j];
  }
  points.abscissas = points.x.empty() ? nullptr : points.x.data();
  points.ordinates = points.y.data();
}

// Whether the record may go to `file` (`exists`: whether it was there),
// creating the file when it was not.
int ready_to_append(const char* file, bool exists) {
  if (!exists) return MRN_AFU_create_empty_afu(file);
  if (CFI_is_access_permitted(file, 2) != 1 || !high_index.valid) return kNotWritable;
  return 0;
}

// Counts a record that reached the file towards the load notices. Only those
// count, so a file that took none is never announced to the host.
void count_appended(const char* file, int unit) {
  Xrecord_number_store += 1;
  if (Xrecord_number_store % kNoticeEvery == 0) {
    tq_afu_load_payload payload{file, unit, kLoadedMode};
    CALLBACK_call_list(MRN_load_afu_file_reason, &payload);
    Xrecord_number_store = 0;
  }
}

// Appends the record to `file` (`exists`: whether it was there), creating
// the file when it was not.
int write_to_file(const char* file, bool exists, int unit, const MRN_adf_header_s* header, const float* values) {
  const int* control = header->control;
  Points points;
  lay_out_points(control, values, points);
  int status = ready_to_append(file, exists);
  if (status != 0) return status;
  status = MRN_AFU_add_record(file, unit, header, points.abscissas, points.ordinates, word(control, 14),
                              word(control, 13), is_complex_form(word(control, 12)) ? 1 : 0);
  if (status != 0) return status;
  count_appended(file, unit);
  return status;
}

// Appends a plot copy to Xfunction_result. When memory runs out, whatever was
// made is freed and no plot record is added (Xrecord_number unchanged).
void make_plot_record(const MRN_adf_header_s* header, const float* values) {
  if (Xfunction_result == nullptr) {
    Xfunction_result = static_cast<TQ_function_result_s*>(SM_calloc(1, sizeof(TQ_function_result_s)));
    if (Xfunction_result == nullptr) return;
  }
  auto* sources = static_cast<GRAFEL_record_src_s**>(
      SM_realloc(Xfunction_result->sources, static_cast<size_t>(Xrecord_number + 1) * sizeof(GRAFEL_record_src_s*)));
  if (sources == nullptr) return;  // the old list stays valid
  Xfunction_result->sources = sources;
  auto* source = static_cast<GRAFEL_record_src_s*>(SM_alloc(sizeof(GRAFEL_record_src_s)));
  if (source == nullptr) return;
  GRAFEL_init_record_src(source);
  source->kind = GRAFEL_RECORD_SRC_ARRAY;
  source->array = static_cast<GRAFEL_arr_record_s*>(SM_alloc(sizeof(GRAFEL_arr_record_s)));
  int unused = 0;
  if (source->array != nullptr) GRAFEL_init_arr_record(source->array);
  if (source->array == nullptr || afu_build_plot_record(header, values, &unused, source->array) != 0) {
    GRAFEL_free_record_src(source);
    SM_free(source);
    return;
  }
  sources[Xrecord_number] = source;
  Xrecord_number += 1;
}

char* copy_or_null(const char* chars, size_t size) {
  const std::string text = field_text(chars, size);
  return text.empty() ? nullptr : SM_string_copy(text.c_str());
}

}  // namespace

namespace vorsk::model {

namespace {
std::atomic<bool> background_appends{true};
thread_local RecordAppends* active_appends = nullptr;
}  // namespace

// The queued appends and the thread that makes them. The caller fills slot
// `queued % kDepth` while fewer than kDepth appends wait to be accounted
// for; the thread makes append `done`; the caller then accounts for the
// finished ones in order (load notices, the first failure) and moves `seen`
// past them. A slot is not filled again before it was accounted for.
struct RecordAppends::Writer {
  static constexpr size_t kDepth = 32;
  // The thread looks for queued appends every kPoll and is woken only when
  // kWake of them wait (or the caller waits for them): waking it for each
  // record would cost the caller about as much as the append itself.
  static constexpr size_t kWake = kDepth / 2;
  static constexpr std::chrono::microseconds kPoll{500};
  struct Item {
    std::string file;
    int unit = 0;
    MRN_adf_header_s header{};
    std::vector<float> x;
    std::vector<float> y;
    int n = 0;
    int spacing = 0;
    int is_complex = 0;
    int eval_index = 0;   // Xrecord_eval_index once the record had its number
    bool notice = false;  // a load notice is due once the record is in the file
  };

  std::array<Item, kDepth> items;
  std::mutex mutex;
  std::condition_variable to_writer;
  std::condition_variable to_caller;
  // Guarded by the mutex; queued, seen and flush are written by the caller only.
  size_t queued = 0;
  size_t done = 0;
  size_t seen = 0;
  bool flush = false;      // the caller waits for every append
  bool signalled = false;  // the thread was woken and has not looked yet
  int failure = 0;     // the writer's status of the first failed append
  size_t failed_at = 0;
  bool stop = false;
  // The caller's own.
  int failed = 0;  // the failure, once accounted for
  bool reported = false;
  std::string known_file;  // found there and writable when this evaluation queued to it
  std::thread thread;  // last: starts once everything above is made

  Writer() : thread([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    to_writer.notify_one();
    thread.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // After an append that brings a load notice, the thread waits until the
  // caller has sent it: the host is told of the file as it was at that record.
  bool held() const { return done > seen && items[(done - 1) % kDepth].notice; }
  bool may_write() const { return done < queued && (stop || !held()); }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stop && done == queued) return;
      to_writer.wait_for(lock, kPoll, [this] { return stop || signalled || (flush && may_write()); });
      signalled = false;
      while (may_write()) {
        const Item& item = items[done % kDepth];
        if (failure == 0) {  // after a failure the rest is dropped
          lock.unlock();
          const int status = MRN_AFU_add_record(item.file.c_str(), item.unit, &item.header,
                                                item.x.empty() ? nullptr : item.x.data(),
                                                item.y.empty() ? nullptr : item.y.data(), item.n, item.spacing,
                                                item.is_complex);
          lock.lock();
          if (status != 0) {
            failure = status;
            failed_at = done;
          }
        }
        ++done;
        to_caller.notify_one();
      }
    }
  }

  // Accounts for the finished appends on the calling thread, after waiting
  // until every append is done (`all`) or a slot is free (`room`).
  void settle(bool all, bool room) {
    if (all) {
      {
        std::lock_guard lock(mutex);
        flush = true;
      }
      to_writer.notify_one();
    }
    for (;;) {
      size_t upto = 0;
      int fault = 0;
      size_t fault_at = 0;
      {
        std::unique_lock lock(mutex);
        to_caller.wait(lock, [&] {
          return seen < done || !((all && done < queued) || (room && queued - seen >= kDepth));
        });
        upto = done;
        fault = failure;
        fault_at = failed_at;
        if (upto == seen) {
          flush = false;
          return;
        }
      }
      bool release = false;
      for (size_t j = seen; j < upto; ++j) {
        const Item& item = items[j % kDepth];
        release = release || item.notice;
        if (fault != 0 && j >= fault_at) {
          // The numbers given to the records after the failed one are taken back.
          if (j == fault_at) {
            failed = fault;
            Xrecord_eval_index = item.eval_index;
          }
          continue;
        }
        count_appended(item.file.c_str(), item.unit);
      }
      {
        std::lock_guard lock(mutex);
        seen = upto;
      }
      if (release && (all || room)) to_writer.notify_one();
    }
  }

  // The failure to give any record written after it (0: none).
  int failure_to_report() {
    if (failed != 0) reported = true;
    return failed;
  }

  // Queues the append of a numbered record; may throw when memory runs out
  // (nothing is queued then).
  int push(const char* file, int unit, const MRN_adf_header_s& header, const float* values) {
    settle(false, true);
    if (const int f = failure_to_report(); f != 0) return f;
    Item& item = items[queued % kDepth];
    const int* control = header.control;
    const size_t n = static_cast<size_t>(std::max(word(control, 14), 0));
    const bool complex_data = is_complex_form(word(control, 12));
    item.file.assign(file);
    item.unit = unit;
    item.header = header;
    item.n = word(control, 14);
    item.spacing = word(control, 13);
    item.is_complex = complex_data ? 1 : 0;
    if (item.spacing == 1) {
      item.x.clear();
      item.y.assign(values, values + n * (complex_data ? 2 : 1));
    } else {
      Points points;
      lay_out_points(control, values, points);
      item.x.swap(points.x);
      item.y.swap(points.y);
    }
    item.eval_index = Xrecord_eval_index;
    const long long pending = static_cast<long long>(queued - seen);
    item.notice = (static_cast<long long>(Xrecord_number_store) + pending + 1) % kNoticeEvery == 0;
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      ++queued;
      if (!signalled && queued - done >= kWake) wake = signalled = true;
    }
    if (wake) to_writer.notify_one();
    return 0;
  }
};

RecordAppends::RecordAppends() {
  if (active_appends == nullptr) {
    active_appends = this;
    owner_ = true;
  }
}

RecordAppends::~RecordAppends() {
  finish();
  writer_.reset();
  if (owner_) active_appends = nullptr;
}

void RecordAppends::finish() {
  if (writer_ != nullptr) writer_->settle(true, false);
}

RecordAppends* RecordAppends::active() { return active_appends; }

RecordAppends::Writer* RecordAppends::writer(bool start) {
  if (writer_ == nullptr && start && owner_ && !unavailable_ && background_appends.load()) {
    try {
      writer_ = std::make_unique<Writer>();
    } catch (...) {
      unavailable_ = true;  // no thread: the records are appended at once
    }
  }
  return writer_.get();
}

int take_append_failure() {
  RecordAppends* appends = RecordAppends::active();
  RecordAppends::Writer* writer = appends != nullptr ? appends->writer(false) : nullptr;
  if (writer == nullptr) return 0;
  writer->settle(false, false);
  if (writer->failed == 0 || writer->reported) return 0;
  writer->reported = true;
  return writer->failed;
}

bool set_background_appends(bool on) { return background_appends.exchange(on); }

}  // namespace vorsk::model

namespace {

// Hands the append of a numbered record to the writer thread. Whatever is
// decided about the file itself (its creation, a refusal) comes after the
// queued appends, as it would without them.
// `known`: the evaluation queued to the file before, so it was there and
// writable.
int queue_to_file(vorsk::model::RecordAppends::Writer& writer, const char* file, bool exists, bool known, int unit,
                  const MRN_adf_header_s* header, const float* values) {
  auto at_once = [&] {
    writer.settle(true, false);
    if (const int failed = writer.failure_to_report(); failed != 0) return failed;
    return write_to_file(file, exists, unit, header, values);
  };
  if (!high_index.valid || (!known && (!exists || CFI_is_access_permitted(file, 2) != 1))) return at_once();
  try {
    const int status = writer.push(file, unit, *header, values);
    if (status == 0 && !known) writer.known_file = file;
    return status;
  } catch (...) {
    return at_once();
  }
}

}  // namespace

extern "C" {

int afu_fill_adf_header(const int* control, const int* companion, MRN_adf_header_s* header) {
  int status = 0;
  for (int i = 0; i < MRN_HEADER_INTS; ++i) {
    agtfui(&MRN_header_int_fields[i], control, companion, &header->ints[i], &status);
    if (status != 0) return 0;
  }
  for (int i = 0; i < MRN_HEADER_REALS; ++i) {
    agtfur(&MRN_header_real_fields[i], control, companion, &header->reals[i], &status);
    if (status != 0) return 0;
  }
  const int length = MRN_TEXT_CHARS;
  for (int i = 0; i < MRN_HEADER_TEXTS; ++i) {
    char text[MRN_TEXT_CHARS + 1];
    agtfuc(&MRN_header_text_fields[i], control, companion, text, &length, &status);
    if (status != 0) return 0;
    set_text(header->texts[i], text, MRN_TEXT_CHARS);
  }
  // The packed labels of fields 53 and 56 as text at the start of fields 2039 and 2045.
  char label[5];
  ccvpts(&header->ints[7], 1, label);
  std::memcpy(header->texts[12], label, sizeof label);
  ccvpts(&header->ints[9], 1, label);
  std::memcpy(header->texts[14], label, sizeof label);
  for (int k = 0; k < MRN_BLOCK_WORDS; ++k) {
    if (k == 1) continue;  // the second word keeps its initial value
    header->control[k] = control[k];
    header->companion[k] = companion[k];
  }
  return 0;
}

int afu_record_label(const int* control, const int* companion, const char* suffix, char** label) {
  char text[MRN_TEXT_CHARS + 1] = {};
  const int length = MRN_TEXT_CHARS;
  int status = 0;
  agtfuc(&kNameField, control, companion, text, &length, &status);
  // "<record number>_(<suffix><name>)", put together without a format
  // string: it is made for every record.
  char number[16];
  const char* end = std::to_chars(number, number + sizeof number, word(control, 1)).ptr;
  const std::string_view parts[] = {{number, static_cast<size_t>(end - number)},
                                    "_(",
                                    suffix != nullptr ? suffix : "",
                                    {text, strnlen(text, sizeof text)},
                                    ")"};
  size_t size = 1;
  for (const std::string_view part : parts) size += part.size();
  *label = static_cast<char*>(SM_alloc(size));
  if (*label != nullptr) {
    char* at = *label;
    for (const std::string_view part : parts) at = std::copy(part.begin(), part.end(), at);
    *at = '\0';
  }
  return 0;
}

int afu_build_plot_record(const MRN_adf_header_s* header, const float* values, int* /*unused*/,
                          GRAFEL_arr_record_s* record) {
  const int* control = header->control;
  const int n = std::max(word(control, 14), 0);
  const int form = word(control, 12);
  const bool complex_class = form >= 5 && form <= 8;
  const size_t points = static_cast<size_t>(n);
  // On a failed allocation everything made here is freed and the record is
  // left empty.
  auto give_up = [record]() {
    SM_free(record->abscissas);
    SM_free(record->ordinates);
    SM_free(record->imaginary);
    SM_free(record->name);
    for (GRAFEL_unit_info_s* unit : {record->abscissa_unit, record->ordinate_unit}) {
      GRAFEL_UNIT_free_unit_info(unit);
      SM_free(unit);
    }
    GRAFEL_init_arr_record(record);
    return vorsk::status::kWorkStoreExhausted;
  };
  record->count = n;
  record->abscissas = static_cast<double*>(SM_calloc(points > 0 ? points : 1, sizeof(double)));
  record->ordinates = static_cast<double*>(SM_calloc(points > 0 ? points : 1, sizeof(double)));
  if (is_complex_form(form)) {
    record->imaginary = static_cast<double*>(SM_calloc(points > 0 ? points : 1, sizeof(double)));
    record->complex_form = form == 7 || form == 8 ? 1 : 0;
    if (record->imaginary == nullptr) return give_up();
  }
  if (record->abscissas == nullptr || record->ordinates == nullptr) return give_up();
  std::span<double> x(record->abscissas, points);
  std::span<double> y(record->ordinates, points);
  std::span<double> z(record->imaginary != nullptr ? record->imaginary : record->ordinates, points);
  const int spacing = word(control, 13);
  if (spacing == 1) {
    float first = 0.0f;
    float step = 0.0f;
    std::memcpy(&first, &control[96], sizeof first);
    std::memcpy(&step, &control[97], sizeof step);
    for (size_t i = 0; i < points; ++i) {
      x[i] = static_cast<double>(i) * static_cast<double>(step) + static_cast<double>(first);
      if (complex_class) {
        y[i] = values[2 * i];
        z[i] = values[2 * i + 1];
      } else {
        y[i] = values[i];
      }
    }
  } else if (spacing == 0) {
    const size_t stride = complex_class ? 3 : 2;
    for (size_t i = 0; i < points; ++i) {
      x[i] = values[i * stride];
      y[i] = values[i * stride + 1];
      if (complex_class) z[i] = values[i * stride + 2];
    }
  }
  record->name = SM_string_copy(field_text(header->texts[2], MRN_TEXT_CHARS).c_str());
  if (record->name == nullptr) return give_up();
  record->function_kind = word(control, 5);
  record->abscissa_form = spacing == 1 ? 0 : (spacing == 0 ? 1 : spacing);
  GRAFEL_afu_units_s units{};
  const int unit_words[18] = {15, 61, 16, 17, 18, 19, 20, 62, 21, 22, 23, 24, 25, 63, 26, 27, 28, 29};
  for (int i = 0; i < 18; ++i) units.words[i] = word(control, unit_words[i]);
  units.abscissa_text = copy_or_null(header->texts[7], MRN_TEXT_CHARS);
  units.ordinate_text = copy_or_null(header->texts[9], MRN_TEXT_CHARS);
  const bool texts_missing = (units.abscissa_text == nullptr && !field_text(header->texts[7], MRN_TEXT_CHARS).empty()) ||
                             (units.ordinate_text == nullptr && !field_text(header->texts[9], MRN_TEXT_CHARS).empty());
  record->abscissa_unit = static_cast<GRAFEL_unit_info_s*>(SM_alloc(sizeof(GRAFEL_unit_info_s)));
  record->ordinate_unit = static_cast<GRAFEL_unit_info_s*>(SM_alloc(sizeof(GRAFEL_unit_info_s)));
  if (texts_missing || record->abscissa_unit == nullptr || record->ordinate_unit == nullptr) {
    SM_free(units.abscissa_text);
    SM_free(units.ordinate_text);
    if (record->abscissa_unit != nullptr) GRAFEL_UNIT_init_unit_info(record->abscissa_unit);
    if (record->ordinate_unit != nullptr) GRAFEL_UNIT_init_unit_info(record->ordinate_unit);
    return give_up();
  }
  GRAFEL_UNIT_init_unit_info(record->abscissa_unit);
  GRAFEL_UNIT_init_unit_info(record->ordinate_unit);
  GRAFEL_UNIT_load_afu_units(word(control, 5), &units, record->abscissa_unit, record->ordinate_unit);
  SM_free(units.abscissa_text);
  SM_free(units.ordinate_text);
  return 0;
}

int afu_write_function_record(int* /*unused1*/, const int* mode, int* control, int* companion, const float* values,
                              int* /*unused2*/, int* /*unused3*/, const char* file) {
  using vorsk::model::RecordAppends;
  RecordAppends* appends = RecordAppends::active();
  const bool to_file = (*mode == kWriteFile || *mode == kWriteAndPlot) && file != nullptr;
  const bool to_plot = (*mode == kMakePlot || *mode == kWriteAndPlot) && Xrecord_number < kPlotRecordLimit;
  // With appends in the background, a failed one ends what is written, and a
  // record written here comes after the queued ones.
  RecordAppends::Writer* queued = appends != nullptr ? appends->writer(false) : nullptr;
  if (queued != nullptr) {
    queued->settle(!to_file || to_plot, false);
    if (const int failed = queued->failure_to_report(); failed != 0) return failed;
  }
  if (values == nullptr && word(control, 14) > 0) return vorsk::status::kInvalid;
  if (word(control, 20) == 9 && word(control, 21) == 1) control[19] = 26;
  const int unit = vorsk::model::loaded_file_unit(file);

  // A new evaluation starts from the file as it is now.
  if (Xrecord_eval_index == 0) high_index = HighIndex{};
  const bool known = to_file && !to_plot && queued != nullptr && queued->known_file == file;
  const bool exists = file != nullptr && (known || CFI_ask_file_exist(file) == 0);
  if (!exists) {
    high_index = HighIndex{};
  } else if (Xrecord_eval_index == 0) {
    int high = 0;
    if (MRN_AFU_get_records_high_index(file, unit, &high) == 0) {
      high_index.value = high;
    } else {
      high_index.valid = false;
    }
  }

  std::unique_ptr<MRN_adf_header_s, HeaderDeleter> header(
      static_cast<MRN_adf_header_s*>(SM_alloc(sizeof(MRN_adf_header_s))));
  if (header == nullptr) return vorsk::status::kWorkStoreExhausted;
  MRN_AFU_init_adf_header(header.get());
  afu_fill_adf_header(control, companion, header.get());

  Xrecord_eval_index += 1;
  const int number = high_index.value + Xrecord_eval_index;
  header->ints[3] = number;
  header->control[0] = number;

  const std::string prefix = field_text(Xafu_prefix, kSuffixStart);
  const std::string suffix = field_text(Xafu_prefix + kSuffixStart, sizeof Xafu_prefix - kSuffixStart);
  char* label = nullptr;
  afu_record_label(header->control, header->companion, suffix.c_str(), &label);
  set_text(header->texts[2], prefix + (label != nullptr ? label : ""), kNameChars);
  SM_free(label);

  char stamp[MRN_TEXT_CHARS + 1] = {};
  MRN_AFU_ask_clock_time(stamp, sizeof stamp);
  set_text(header->texts[5], stamp, MRN_TEXT_CHARS);

  int status = 0;
  if (to_file) {
    RecordAppends::Writer* queue = appends != nullptr && !to_plot ? appends->writer(true) : nullptr;
    status = queue != nullptr ? queue_to_file(*queue, file, exists, known, unit, header.get(), values)
                              : write_to_file(file, exists, unit, header.get(), values);
  }
  if (to_plot) make_plot_record(header.get(), values);
  return status;
}

}  // extern "C"
