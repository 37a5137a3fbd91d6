// The order of the inputs: names from the playlist (-@: a file, an "http://" URL or standard
// input), then the remaining command-line arguments; shuffled (-z) or random (-Z) play.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "driver/driver.h"
#include "input/input.h"

namespace {

constexpr int PLAY_LIST_GROWTH = 8;

FILE* list_stream = nullptr;
char* list_directory = nullptr;
std::string list_shown_name;    // the list as messages name it
int list_line_number = 0;       // lines read from the list so far
bool list_interrupted = false;  // an interrupt broke off fetching the list: play ends
char line_buffer[PLAYLIST_ENTRY_BYTES];
// A playlist entry with the list's directory in front; may be longer than the line buffer.
std::string joined_name;

char** play_list = nullptr;
int play_count = 0;
int* shuffle_order = nullptr;
int play_position = 0;
int argument_index = 1;  // next command-line input name

// Opens the list; false when an interrupt broke off fetching it from a server.
bool open_list_stream() {
    list_line_number = 0;
    if (list_file[0] == '\0' || std::strcmp(list_file, "-") == 0) {
        list_stream = stdin;
        list_file = nullptr;
        list_shown_name = "standard input";
    } else if (is_http_url(list_file)) {
        int fd = open_http_stream(list_file);
        if (fd == HTTP_INTERRUPTED) return false;
        list_stream = fdopen(fd, "r");
        if (!list_stream) fatal_system_error(list_file);
        list_shown_name = displayed_name(list_file);
    } else {
        list_stream = std::fopen(list_file, "r");
        if (!list_stream) fatal_system_error(list_file);
        // A directory opens, but no line can be read from it.
        struct stat status;
        if (fstat(fileno(list_stream), &status) == 0 && S_ISDIR(status.st_mode)) {
            std::fclose(list_stream);
            list_stream = nullptr;
            errno = EISDIR;
            fatal_system_error(list_file);
        }
        list_shown_name = list_file;
    }
    if (param.verbose)
        std::fprintf(stderr, "Using playlist from %s ...\n", list_shown_name.c_str());
    return true;
}

void end_list() {
    if (list_stream && list_stream != stdin) std::fclose(list_stream);
    list_stream = nullptr;
    list_file = nullptr;
}

// The next usable line of the playlist, or null at its end (the list is then closed for good).
const char* next_list_entry() {
    if (!list_stream && !open_list_stream()) {
        list_interrupted = true;
        end_list();
        return nullptr;
    }
    for (;;) {
        int got = read_playlist_line(list_stream, line_buffer);
        if (got == 0) break;
        ++list_line_number;
        if (got < 0) {
            std::fprintf(stderr,
                         "Playlist %s, line %d: entry longer than %d characters, skipped.\n",
                         list_shown_name.c_str(), list_line_number, PLAYLIST_ENTRY_CHARS);
            continue;
        }
        if (line_buffer[0] == '\0' || line_buffer[0] == '#') continue;
        // An entry that is a URL keeps its own form; other relative names are taken from the
        // list's directory (on the list's server when the list came from one).
        if (list_directory && line_buffer[0] != '/' && !is_http_url(line_buffer)) {
            joined_name.assign(list_directory);
            joined_name.append(line_buffer);
            return joined_name.c_str();
        }
        return line_buffer;
    }
    end_list();
    return nullptr;
}

}  // namespace

int read_playlist_line(FILE* list, char* entry) {
    int chars = 0;
    bool in_entry = true;  // before the first tab, carriage return or line feed
    bool too_long = false;
    int c;
    while ((c = std::getc(list)) != EOF && c != '\n') {
        if (c == '\t' || c == '\r') in_entry = false;
        if (!in_entry) continue;
        if (chars == PLAYLIST_ENTRY_CHARS) {
            too_long = true;
            continue;
        }
        entry[chars++] = c == '\\' ? '/' : char(c);
    }
    entry[chars] = '\0';
    if (c == EOF && chars == 0 && !too_long) return 0;
    if (too_long) {
        entry[0] = '\0';
        return -1;
    }
    return 1;
}

const char* next_input_name(int argc, char** argv) {
    if (list_file && !list_directory) {
        if (const char* slash = std::strrchr(list_file, '/')) {
            list_directory = strndup(list_file, size_t(slash - list_file) + 1);
            if (!list_directory) fatal_system_error("malloc");
        }
    }
    if (list_file || list_stream) {
        if (const char* name = next_list_entry()) return name;
    }
    if (list_interrupted) return nullptr;
    if (argument_index >= argc) return nullptr;
    return argv[argument_index++];
}

void prepare_play_order(int argc, char** argv, int first_name) {
    argument_index = first_name;
    play_count = 0;
    if (param.shuffle == 0 || param.remote) return;
    int capacity = 0;
    while (const char* name = next_input_name(argc, argv)) {
        if (capacity - play_count < 2) {
            capacity += PLAY_LIST_GROWTH;
            auto grown = static_cast<char**>(std::realloc(play_list, sizeof(char*) * size_t(capacity)));
            if (!grown) fatal_system_error("realloc");
            play_list = grown;
        }
        play_list[play_count] = strdup(name);
        if (!play_list[play_count]) fatal_system_error("malloc");
        ++play_count;
        play_list[play_count] = nullptr;
    }
    if (play_list) {
        auto cut = static_cast<char**>(std::realloc(play_list, sizeof(char*) * size_t(play_count + 1)));
        if (cut) play_list = cut;
    }
    build_shuffle_order(play_count);
}

void build_shuffle_order(int count) {
    std::srand(unsigned(std::time(nullptr)));
    std::free(shuffle_order);
    shuffle_order = static_cast<int*>(std::malloc(sizeof(int) * size_t(count + 1)));
    if (!shuffle_order) fatal_system_error("malloc");
    for (int i = 0; i < count; ++i) shuffle_order[i] = i;
    if (count < 2) return;
    // Every position is exchanged once with a uniformly chosen other position.
    for (int i = 0; i < count; ++i) {
        int j = (std::rand() % (4 * (count - 1))) / 4;
        if (j >= i) ++j;
        int t = shuffle_order[i];
        shuffle_order[i] = shuffle_order[j];
        shuffle_order[j] = t;
    }
}

const char* choose_next_input(int argc, char** argv) {
    if (param.shuffle == 0) return next_input_name(argc, argv);
    if (!play_list || !play_list[play_position]) return nullptr;
    if (param.shuffle == 1) return play_list[shuffle_order[play_position++]];
    return play_list[std::rand() % play_count];
}
