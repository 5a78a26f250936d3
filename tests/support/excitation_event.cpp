/*
 * Writes function records into function files through the MRN_AFU library, and builds an
 * excitation event that the evaluation state is pointed at. write_function fills a fresh ADF
 * header's control words, which are numbered from 1, and appends one record. ExcitationEvent
 * gathers records per table, each padded to 20 ints and 10 reals. install() then writes the record
 * counts into header 3, copies the header areas and points the X* globals at the object's own
 * vectors. Because those globals hold pointers into the vectors, all records must be added before
 * install() and the object must outlive their use; the destructor nulls the pointers.
 */
#include "excitation_event.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/base.hpp"

namespace vorsk::test {

namespace {

// Control words are numbered from 1, so word k is stored at index k - 1.
void set_word(MRN_adf_header_s& h, int k, int value) { h.control[k - 1] = value; }
// Copies the float's bit pattern into the int control word instead of converting its value.
void set_float_word(MRN_adf_header_s& h, int k, float value) { std::memcpy(&h.control[k - 1], &value, sizeof value); }

}  // namespace

void write_function(const std::string& file, int number, const FunctionData& data) {
  if (!std::filesystem::exists(file)) {
    ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  }
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  // A complex record stores (re, im) pairs, so 8 floats in y give n = 4 points.
  const int n = static_cast<int>(data.complex ? data.y.size() / 2 : data.y.size());
  h.ints[3] = number;
  set_word(h, 1, number);
  set_word(h, 5, data.kind);
  set_word(h, 12, data.complex ? 5 : 2);
  set_word(h, 13, data.evenly_spaced ? 1 : 0);
  set_word(h, 14, n);
  set_word(h, 15, 18);  // frequency abscissa
  set_word(h, 20, data.quantity);
  set_word(h, 21, data.qualifier);
  set_word(h, 62, data.unit);
  set_float_word(h, 97, data.first);
  set_float_word(h, 98, data.step);
  // With even spacing no abscissa array is passed, and the points follow from words 97 and 98
  // (first and step).
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, data.evenly_spaced ? nullptr : data.x.data(), data.y.data(), n,
                               data.evenly_spaced ? 1 : 0, data.complex ? 1 : 0),
            MRN_OK);
}

FunctionData real_function(std::vector<float> x, std::vector<float> y) {
  FunctionData s;
  s.x = std::move(x);
  s.y = std::move(y);
  return s;
}

ExcitationEvent::ExcitationEvent() : ints_(428, 0), floats_(50, 0.0f) {
  for (int field : {41, 42, 43}) header3(field) = -1;
}

ExcitationEvent::~ExcitationEvent() {
  Xia_nomod = Xia_dyfrc = Xia_dyenf = Xia_csfrc = nullptr;
  Xra_nomod = Xra_dyfrc = Xra_dyenf = Xra_csfrc = nullptr;
  Xnvevdef = nullptr;
  Xafu_input = nullptr;
}

void ExcitationEvent::Table::add(std::vector<int> i, std::vector<float> r, const std::string& file) {
  // Each record is padded or cut to the fixed 20-int, 10-real layout, which keeps count() =
  // ints.size() / 20 exact; add_mode(1, 2, 5.0f) stores {1, 2, 0, ...} and {5.0, 0, ...}.
  i.resize(20, 0);
  r.resize(10, 0.0f);
  ints.insert(ints.end(), i.begin(), i.end());
  reals.insert(reals.end(), r.begin(), r.end());
  files.push_back(file);
}

void ExcitationEvent::add_mode(int active, int set, float hz) { modes_.add({active, set}, {hz}, ""); }
void ExcitationEvent::add_mode(std::vector<int> i, std::vector<float> r) {
  modes_.add(std::move(i), std::move(r), "");
}
void ExcitationEvent::add_force(std::vector<int> i, std::vector<float> r, const std::string& file) {
  forces_.add(std::move(i), std::move(r), file);
}
void ExcitationEvent::add_motion(std::vector<int> i, std::vector<float> r, const std::string& file) {
  motions_.add(std::move(i), std::move(r), file);
}
void ExcitationEvent::add_cross(std::vector<int> i, std::vector<float> r, const std::string& file) {
  crosses_.add(std::move(i), std::move(r), file);
}

std::vector<int> ExcitationEvent::with_function(int record) {
  std::vector<int> i(20, 0);
  // Int 17 is at index 16 and int 20 at index 19, because fields count from 1.
  i[16] = 1;
  i[19] = record;
  return i;
}

void ExcitationEvent::install() {
  // The counts are taken when install() runs, so records added afterwards are not counted until
  // install() is called again.
  header3(24) = modes_.count();
  header3(26) = forces_.count();
  header3(27) = motions_.count();
  header3(30) = crosses_.count();
  Xnvevdef = ints_.data();
  // Header 3's field 1 is ints_[246], which matches header3(field) = ints_[245 + field].
  std::memcpy(Xihdfld3, ints_.data() + 246, sizeof Xihdfld3);
  std::memcpy(Xihdfld4, floats_.data(), sizeof Xihdfld4);
  Xia_nomod = modes_.ints.data();
  Xra_nomod = modes_.reals.data();
  Xia_dyfrc = forces_.ints.data();
  Xra_dyfrc = forces_.reals.data();
  Xia_dyenf = motions_.ints.data();
  Xra_dyenf = motions_.reals.data();
  Xia_csfrc = crosses_.ints.data();
  Xra_csfrc = crosses_.reals.data();
  references_.clear();
  for (const Table* t : {&forces_, &motions_, &crosses_}) {
    // Every force, motion and cross record gets a reference, even one whose file is ""; mode
    // records get none. Each reference keeps file.c_str(), so the table's strings must not change
    // while the event is installed.
    for (const std::string& file : t->files) references_.push_back({file.c_str(), -1, 0, nullptr});
  }
  Xafu_input = references_.empty() ? nullptr : references_.data();
}

std::vector<int> ExcitationEvent::record_ints() const {
  std::vector<int> all;
  for (const Table* t : {&modes_, &forces_, &motions_, &crosses_}) all.insert(all.end(), t->ints.begin(), t->ints.end());
  return all;
}

std::vector<float> ExcitationEvent::record_floats() const {
  std::vector<float> all;
  for (const Table* t : {&modes_, &forces_, &motions_, &crosses_}) {
    // Reals are kept as double in the tables and narrowed back to float here.
    for (double r : t->reals) all.push_back(static_cast<float>(r));
  }
  return all;
}

}  // namespace vorsk::test
