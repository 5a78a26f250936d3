// The work-storage stack over Xdstore: blocks are offsets into the array,
// sizes are 32-bit words rounded up to an even count.
#include "base/base.hpp"
#include "toskel/toskel.h"

namespace {

// Words kept free for routines that allocate later, unless the caller asks
// for the whole store with a negative block count.
constexpr int kReserve = 5000;

constexpr long round_even(long words) { return words + (words & 1); }

}  // namespace

extern "C" {

void DSTINIT(const int* size) {
  Xdifsto = 0;
  Xmaxsto = *size;
  // A new work store starts empty: blocks an earlier evaluation left
  // unreleased belong to the store it freed.
  Xcursto = 0;
  Ximaxfn = 50;
}

void DSTALLO(const int* count, int* sizes, int* offsets, int* status) {
  *status = vorsk::status::kOk;
  const int n = fifiabs(*count);
  const long remembered = Xcursto;
  const long limit = *count > 0 ? static_cast<long>(Xmaxsto) - kReserve : Xmaxsto;
  long cursor = Xcursto;
  auto fail = [&] {
    Xcursto = static_cast<int>(remembered);
    *status = vorsk::status::kStoreBadDimension;
  };
  if (n == 0) return fail();  // there is no last block to allocate

  for (int i = 0; i < n - 1; ++i) {
    offsets[i] = static_cast<int>(Xdifsto + cursor);
    const long size = sizes[i];
    if (size < 1 || size + cursor > limit) return fail();
    cursor += round_even(size);
  }
  long last = sizes[n - 1];
  if (last < 0) return fail();
  if (last == 0) {
    if (cursor >= limit) return fail();
    last = limit - cursor - 1;
    sizes[n - 1] = static_cast<int>(last);
  } else if (round_even(last) + cursor > limit) {
    return fail();
  }
  offsets[n - 1] = static_cast<int>(Xdifsto + cursor);
  cursor += round_even(last);
  Xcursto = static_cast<int>(cursor);
}

void DSTMARK(int* mark) { *mark = Xdifsto + Xcursto; }

int DSTREL(const int* mark) {
  const long m = *mark == 0 ? Xdifsto : *mark;
  if (m > static_cast<long>(Xdifsto) + Xcursto) return vorsk::status::kStoreMarkAbove;
  if (m < Xdifsto) return vorsk::status::kStoreMarkBelow;
  Xcursto = static_cast<int>(round_even(m - Xdifsto));
  return vorsk::status::kOk;
}

}  // extern "C"
