// Stands in for the HTTP stream client, which this build does not contain: an "http://" input
// ends the program with a clear message instead of being opened as a file.
#include "driver/driver.h"
#include "input/input.h"

const char* proxy_setting = nullptr;
const char* auth_setting = nullptr;

int open_http_stream(const char* url) {
    fatal("%s: HTTP streams are not supported by this build.\n", url);
}
