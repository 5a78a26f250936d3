// Strength contours: the collection of strength values into the contour
// matrix of one evaluation.
#include "base/base.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;

extern "C" {

void EVNSTMT(const int* /*context*/, int* memory, const int* input, const void* /*unused*/, const int* /*entry*/,
             const int* rows, const int* columns, int k, int j, int output, int* status) {
  static const char* const kName = "EVNSTMT";
  *status = st::kOk;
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
    const int start = static_cast<int>((k - 1) * words + 1);
    count = static_cast<int>(words);
    DUHWRIT(memory, &output, &column_mode, &j, &start, &count, &real, values, &code);
  }
  if (code != 0) report_routine_error(kName, &st::kCalleeCode, &code, status);
}

}  // extern "C"
