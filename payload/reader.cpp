// Placeholder until the reader lands.
#include "payload/reader.h"

#include "launcher/fatal.h"

void open_attached_data() {}
void read_attached_data(void*, uint64_t) { fatal_decode_error(); }
void close_attached_data() {}
