// The terminal of the control keys (-C): standard input without canonical mode and echo while
// quobel plays in the terminal's foreground, its modes given back on every way out (the exit
// handlers; end_by_signal for SIGTERM, SIGHUP and SIGQUIT) and around job-control stops; the key
// bytes decoded into key codes.
// SPDX-License-Identifier: MIT
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "driver/driver_internal.h"

namespace {

termios saved_modes;                        // the terminal's modes before quobel changed them
volatile sig_atomic_t modes_changed = 0;    // 1 while the terminal is in key mode
volatile sig_atomic_t keys_started = 0;     // 1 once start_control_keys took the terminal
pid_t keys_owner = 0;  // the process that took the terminal (a buffer process inherits the
                       // handlers, and leaves the terminal alone)
int keys_lost = 0;                          // 1 once the terminal gave an end of file or error
// How long the rest of an escape sequence may take before a lone escape key is dropped.
constexpr int KEY_SEQUENCE_MS = 100;

// Bytes read from the terminal and not yet decoded: an arrow key's escape sequence may arrive
// in pieces.
constexpr int KEY_BYTES = 16;
unsigned char pending[KEY_BYTES];
int pending_bytes = 0;
bool stale_pending = false;  // nothing came behind the pending bytes at the last look

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Key mode: no line editing, no echo; signals from the keyboard (Ctrl+C, Ctrl+Z) stay on.
void enter_key_mode() {
    if (!in_foreground()) return;
    termios modes = saved_modes;
    modes.c_lflag &= tcflag_t(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) modes_changed = 1;
}

// Ctrl+Z or SIGTSTP: the modes are given back, then the process stops; when it continues, key
// mode comes back. tcsetattr may be called in a signal handler (POSIX.1, async-signal-safe
// functions).
void stop_with_terminal(int) {
    const int saved_errno = errno;
    const bool owner = getpid() == keys_owner;
    if (owner) restore_terminal();
    raise_with_default_action(SIGTSTP);
    // Continued here.
    install_signal(SIGTSTP, stop_with_terminal);
    if (owner) enter_key_mode();
    errno = saved_errno;
}

// Continued after a stop that could not be caught (SIGSTOP), or after the shell took the
// terminal back: key mode again when quobel is in the foreground.
void continue_with_terminal(int) {
    const int saved_errno = errno;
    if (keys_started && getpid() == keys_owner) enter_key_mode();
    errno = saved_errno;
}

void restore_at_exit() { restore_terminal(); }

}  // namespace

void restore_terminal() {
    if (!modes_changed || getpid() != keys_owner) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    modes_changed = 0;
}

int start_control_keys() {
    if (!isatty(STDIN_FILENO) || !in_foreground()) return 0;
    if (tcgetattr(STDIN_FILENO, &saved_modes) < 0) return 0;
    keys_owner = getpid();
    std::atexit(restore_at_exit);
    install_signal(SIGTSTP, stop_with_terminal);
    install_signal(SIGCONT, continue_with_terminal);
    keys_started = 1;
    enter_key_mode();
    return 1;
}

int decode_key(const unsigned char* bytes, int count, int* used) {
    *used = 0;
    if (count <= 0) return KEY_NONE;
    *used = 1;
    switch (bytes[0]) {
        case ' ':
        case 'p':
        case 'P': return KEY_PAUSE;
        case 'q':
        case 'Q': return KEY_QUIT;
        case 'n':
        case 'N':
        case 'f':
        case 'F': return KEY_NEXT;
        case 'b':
        case 'B': return KEY_BACK;
        case ',': return KEY_SEEK_BACK;
        case '.': return KEY_SEEK_FORWARD;
        case '+': return KEY_GAIN_UP;
        case '-': return KEY_GAIN_DOWN;
        case 0x1B: break;  // an escape sequence, below
        default: return KEY_IGNORED;
    }
    // The arrow keys: ESC [ C / ESC [ D, or ESC O C / ESC O D in the keypad's application mode.
    if (count < 3) {
        const bool may_grow = count == 1 || bytes[1] == '[' || bytes[1] == 'O';
        if (may_grow) *used = 0;
        return may_grow ? KEY_NONE : KEY_IGNORED;
    }
    if (bytes[1] != '[' && bytes[1] != 'O') return KEY_IGNORED;
    *used = 3;
    if (bytes[2] == 'C') return KEY_SEEK_FORWARD;
    if (bytes[2] == 'D') return KEY_SEEK_BACK;
    return KEY_IGNORED;
}

int control_keys_active() { return keys_started && !keys_lost ? 1 : 0; }

int next_control_key(int wait) {
    if (!control_keys_active()) return KEY_NONE;
    for (;;) {
        int used = 0;
        int key = decode_key(pending, pending_bytes, &used);
        if (used == 0 && pending_bytes == KEY_BYTES) {
            used = pending_bytes;  // cannot grow into a key any more
            key = KEY_IGNORED;
        }
        if (used > 0) {
            pending_bytes -= used;
            std::memmove(pending, pending + used, size_t(pending_bytes));
            if (key != KEY_IGNORED) return key;
            continue;
        }
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        // An escape sequence's rest follows at once; a lone escape is dropped after a pause
        // while waiting, or when a frame later nothing has followed it (playback never waits).
        const int timeout_ms = wait ? (pending_bytes > 0 ? KEY_SEQUENCE_MS : -1) : 0;
        const int ready = poll(&p, 1, timeout_ms);
        if (ready <= 0) {
            if (ready == 0 && pending_bytes > 0 && (wait || stale_pending)) pending_bytes = 0;
            stale_pending = ready == 0 && pending_bytes > 0;
            if (ready == 0 && wait) continue;
            return KEY_NONE;  // nothing waiting, or a signal ended the wait
        }
        stale_pending = false;
        const ssize_t got =
            read(STDIN_FILENO, pending + pending_bytes, size_t(KEY_BYTES - pending_bytes));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            keys_lost = 1;  // the terminal has gone: no more keys, and no wait for one
            return KEY_NONE;
        }
        if (got < 0) return KEY_NONE;
        pending_bytes += int(got);
    }
}
