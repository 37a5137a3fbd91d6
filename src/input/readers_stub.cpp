// Placeholder of the stream readers until their units exist.
#include "input/input.h"

reader mapped_reader;
reader file_reader;
reader* current_reader = nullptr;
const char* proxy_setting = nullptr;
const char* auth_setting = nullptr;

void open_input(const char*, int) {}
int open_http_stream(const char*) { return -1; }
