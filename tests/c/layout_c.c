/* The public records as a C99 compiler lays them out, for the C++ layout test to compare. */
#include <stddef.h>

#include "tavo.h"
#include "layout_fields.h"

#define C_FIELD(T, f) {#T "." #f, offsetof(T, f), sizeof(((T *)0)->f)},
#define C_RECORD(T) {#T, 0, sizeof(T)},

static const tavo_test_layout c_layout[] = {
    TAVO_LAYOUT_FIELDS(C_FIELD)
    TAVO_LAYOUT_RECORDS(C_RECORD)
};

int32_t tavo_test_c_layout(const tavo_test_layout **out) {
    *out = c_layout;
    return (int32_t)(sizeof c_layout / sizeof c_layout[0]);
}
