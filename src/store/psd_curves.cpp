// PSD statistics of a curve held in the store: the abscissae in a one-column
// permanent matrix, the PSD values in one row or column of another; the RMS
// value or the level-crossing rate of the curve.
#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

enum class Statistic { kRms, kCrossingRate };

struct Request {
  int abscissa = 0;
  int matrix = 0;
  int mode = 0;
  int index = 0;
  int order = 0;  // DUPRMS2: moment selector and curve type
  int curve = 0;
  int option = 0;  // DUPLVX2: option and level
  float level = 0.0f;
};

// Reads the curve into the work store and applies the kernel; returns the
// driver's own failure (0 when the kernel was reached: its status is then in
// *status). The work store and the matrices opened here are released on
// every path.
int drive(int* memory, Statistic statistic, const Request& r, float* result, int* status) {
  WorkBlocks blocks;
  const int permanent = Xnfixdu[0];
  Matrix x, y;
  if (x.open(memory, r.abscissa, 0, permanent) != 0 || !x.exists()) return st::kStoreFailure;
  const Attributes ax = x.attributes();
  if (ax.columns != 1) return st::kStoreFailure;
  const int n = ax.rows;
  if (y.open(memory, r.matrix, 0, permanent) != 0 || !y.exists()) return st::kStoreFailure;
  const Attributes ay = y.attributes();
  int first_row = 1, rows = 1, first_column = 1, columns = 1, leading = 1, length = 0;
  switch (r.mode) {
    case 1:
      first_row = r.index;
      columns = length = ay.columns;
      break;
    case 2:
      first_column = r.index;
      rows = length = ay.rows;
      leading = rows > 1 ? rows : 1;
      break;
    default: return st::kStoreFailure;
  }
  if (length != n) return st::kStoreFailure;
  // The kernel takes the abscissae as plain frequencies: a complex abscissa
  // matrix would hand it interleaved parts.
  if (ax.type != kRealSingle || (ay.type != kRealSingle && ay.type != kComplexSingle)) return st::kStoreFailure;
  const long words = static_cast<long>(n) * (ay.type == kRealSingle ? 2 : 3);
  float* block = blocks.take(words);
  if (block == nullptr) return st::kWorkStoreExhausted;
  float* values = block + n;
  int code = 0;
  const int one = 1;
  int handle = x.handle();
  const int abscissa_leading = n > 1 ? n : 1;
  hmgets(memory, &handle, &one, &n, &one, &one, block, &abscissa_leading, &code);
  if (code == 0) {
    handle = y.handle();
    hmgets(memory, &handle, &first_row, &rows, &first_column, &columns, values, &leading, &code);
  }
  if (code != 0) return st::kStoreFailure;
  const int released_x = x.release(), released_y = y.release();
  if (released_x != 0 || released_y != 0) return st::kStoreFailure;
  if (ay.type != kRealSingle) return st::kStoreFailure;
  if (statistic == Statistic::kRms) {
    DUPRMS2(block, values, &n, &r.order, &r.curve, result, status);
  } else {
    DUPLVX2(block, values, &n, &r.level, &r.option, result, status);
  }
  return st::kOk;
}

void finish(const char* routine, int code, int result_type, const float* result, double* result_double,
            int* status) {
  if (code != 0) {
    fail_own(routine, code, status);
    return;
  }
  if (result_type == kRealDouble) *result_double = *result;
}

}  // namespace

extern "C" {

void DUHPRMS(int* memory, const int* abscissa, const int* matrix, const int* mode, const int* index,
             const int* order, const int* curve, const int* result_type, float* result, double* result_double,
             int* status) {
  *status = st::kOk;
  const Request r{
      .abscissa = *abscissa, .matrix = *matrix, .mode = *mode, .index = *index, .order = *order, .curve = *curve};
  const int code = drive(memory, Statistic::kRms, r, result, status);
  finish("DUHPRMS", code, *result_type, result, result_double, status);
}

void DUHPLVX(int* memory, const int* abscissa, const int* matrix, const int* mode, const int* index,
             const int* option, const int* result_type, const float* level, float* result, double* result_double,
             int* status) {
  *status = st::kOk;
  const Request r{
      .abscissa = *abscissa, .matrix = *matrix, .mode = *mode, .index = *index, .option = *option, .level = *level};
  const int code = drive(memory, Statistic::kCrossingRate, r, result, status);
  finish("DUHPLVX", code, *result_type, result, result_double, status);
}

}  // extern "C"
