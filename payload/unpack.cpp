// Placeholder until extraction lands.
#include "payload/unpack.h"

#include "payload/reader.h"

wchar_t main_executable_path[path_capacity];

void unpack_attached_data() {
    unsigned short unit = 0;
    read_attached_data(&unit, 2);
}
