// Remote control. The line protocol is not part of this build yet: the loop ends at once.
#include "control/control.h"

void remote_control_loop(frame*) {}
