// Node data of the modal OP2 file through the mesh/result-file toolkit: the
// matrix of a node's displacement coordinate system.
#include <cstring>
#include <string>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "toolkit/toolkit.hpp"
#include "vorsk/toolkit.h"

namespace {

namespace st = vorsk::status;

constexpr int kProbeWords = 99;
constexpr int kProbeQuery = 999;

// One option field of the first option array (0 when it cannot be read).
int option_field(const void* context, int field) {
  const int mode = 0, event = 0, sub = 1, one = 1;
  int value = 0, status = 0;
  EVNINFO(static_cast<const int*>(context), &mode, &event, &sub, &field, &one, &value, &status);
  return status == st::kOk ? value : 0;
}

// The node's displacement-system matrix, or the identity when the node has
// none, the toolkit cannot answer, or an option asks for the basic system.
void displacement_matrix(const void* context, int reader, int node_id, double matrix[3][3], bool options = true) {
  int csys = 0;
  TQ_ZMK_ask_nodal_csys_id(reader, node_id, 0, &csys);
  bool basic = csys == 0;
  if (options) {
    const int fields[] = {option_field(context, Xreference_now == 1 ? 282 : 67), option_field(context, 231),
                          option_field(context, 251), option_field(context, 275)};
    for (int value : fields) basic = basic || value != 0;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i][j] = i == j ? 1.0 : 0.0;
  if (basic) return;
  // A cylindrical or spherical system has its directions at the node.
  float xyz[3];
  if (TQ_ZMK_ask_node_coords(reader, node_id, xyz) == 0) {
    const double point[3] = {xyz[0], xyz[1], xyz[2]};
    tq_zmk_csys_axes_at(reader, csys, point, matrix);  // the identity when it cannot answer
    return;
  }
  double origin[3];
  TQ_ZMK_ask_csys_infor(reader, csys, origin, matrix);
}

// The toolkit's reader of the modal file as the last node found it. Finding
// it asks the file system for the file each time; while the reader stays
// loaded on that file a node takes it as it is. Forgotten when the
// evaluation call ends.
struct ModalReader {
  std::string file;
  int reader = -1;
};

ModalReader& modal_reader() {
  static ModalReader cached;
  return cached;
}

int modal_file_reader() {
  const char* file = Xpfcptr1 != nullptr ? Xpfcptr1->file_name : nullptr;
  ModalReader& cached = modal_reader();
  if (file != nullptr && cached.reader >= 0 && cached.file == file) {
    const auto* readers = vorsk::toolkit::collection();
    const auto* reader = readers != nullptr ? readers->readerById(cached.reader) : nullptr;
    if (reader != nullptr && reader->isLoaded() && reader->fileName() == file) return cached.reader;
  }
  int reader = -1;
  TQ_ZMK_open_file(file, false, &reader);
  if (file != nullptr && reader >= 0) {
    cached.file = file;
    cached.reader = reader;
  } else {
    cached.reader = -1;
  }
  return reader;
}

}  // namespace

namespace vorsk::model {

void grid_displacement_axes(int node_id, double matrix[3][3]) {
  displacement_matrix(nullptr, modal_file_reader(), node_id, matrix, false);
}

void forget_modal_reader() {
  ModalReader& cached = modal_reader();
  cached.reader = -1;
  cached.file.clear();
  cached.file.shrink_to_fit();
}

}  // namespace vorsk::model

extern "C" void DUNDINF(const void* context, const int* code, const int* query, const int* node_id, void* out,
                        int* status) {
  const int reader = modal_file_reader();
  *status = st::kOk;
  int mark = 0;
  DSTMARK(&mark);
  switch (*code) {
    case 2: case 3: case 5: case 6:
      break;
    case 4:
    case 7: {
      double matrix[3][3];
      displacement_matrix(context, reader, *node_id, matrix);
      const int nine = 9, doubles = 4, floats = 2;
      int flag = 0;
      if (*code == 4) {
        DUACOPY(matrix, matrix, matrix, matrix, out, out, out, out, &nine, &doubles, &flag);
      } else {
        DUACONV(matrix, matrix, matrix, matrix, &doubles, &floats, &nine, &flag);
        std::memcpy(out, matrix, nine * sizeof(float));
      }
      break;
    }
    default: {  // 1 and any code outside 2-7
      const int blocks = 1;
      int size = kProbeWords, offset = 0, alloc = 0;
      DSTALLO(&blocks, &size, &offset, &alloc);
      if (alloc != st::kOk) {
        report_routine_error("DUNDINF", &st::kOwnCode, &st::kWorkStoreExhausted, status);
        break;
      }
      *static_cast<int*>(out) = *query == kProbeQuery ? kProbeWords : 0;
      break;
    }
  }
  DSTREL(&mark);
}
