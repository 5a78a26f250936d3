// The one translation unit that defines the exported module-wide state.
#include <cstdint>

#include "vorsk/types.h"

#define VORSK_STATE_VAR(type, name) type name{};
#define VORSK_STATE_ARRAY(type, name, length) type name[length]{};
#define VORSK_STATE_ARRAY2(type, name, rows, columns) type name[rows][columns]{};
#include "vorsk/state.h"
