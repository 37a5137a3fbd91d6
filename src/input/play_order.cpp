// The order of the inputs: names from the playlists (-@: a file, an "http://" or "https://"
// URL or standard input; a URL that turns out to be a playlist), then the remaining command-line
// arguments; shuffled (-z) or random (-Z) play. Lists are M3U (one name a line, "#EXTINF"
// titles) or PLS ("[playlist]", FileN= and TitleN= lines in any order, played by number).
// SPDX-License-Identifier: MIT
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace {

// A seed from the system's random source, so that runs started within the same second differ;
// the time and the process number only where that source is unavailable.
unsigned random_seed() {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == ssize_t(sizeof seed)) return seed;
    return unsigned(std::time(nullptr)) ^ (unsigned(getpid()) << 16);
}

constexpr int PLAY_LIST_GROWTH = 8;
// Lists naming lists: deeper ones are refused, so that a list naming itself ends.
constexpr size_t PLAYLIST_MAX_DEPTH = 8;
constexpr char PLS_HEADER[] = "[playlist]";
constexpr char EXTINF_KEY[] = "#EXTINF:";

struct pls_entry {
    std::string name;
    std::string title;
};

// One playlist being read.
struct playlist {
    FILE* stream = nullptr;    // null until opened
    std::string name;          // as given: a file, "-", or the URL the list came from
    std::string shown;         // as messages name it
    std::string directory;     // of a local list: put in front of relative entries
    http_stream* opened = nullptr;  // a list from a server, opened but not yet read
    bool remote = false;       // came from a server: its entries are URLs, never local files
    bool format_known = false; // the first line was looked at
    bool is_pls = false;
    int line_number = 0;       // lines read so far
    std::string pending_title; // the #EXTINF title for the next entry
    std::vector<pls_entry> pls_entries;  // a PLS list, in number order
    size_t next_pls = 0;
};

std::vector<playlist> lists;    // the innermost list last
bool list_interrupted = false;  // an interrupt broke off fetching a list: play ends
char line_buffer[PLAYLIST_ENTRY_BYTES];
// The name last returned: an entry resolved against its list; may be longer than the line.
std::string returned_name;
std::string returned_title;

char** play_list = nullptr;
int play_count = 0;
int* shuffle_order = nullptr;
int play_position = 0;
int argument_index = 1;  // next command-line input name

void push_list(const char* name) {
    playlist list;
    list.name = name;
    if (list.name.empty() || list.name == "-") {
        list.shown = "standard input";
    } else {
        list.shown = displayed_name(name);
        list.remote = is_http_url(name);
        const size_t slash = list.name.rfind('/');
        if (!list.remote && slash != std::string::npos) list.directory = list.name.substr(0, slash + 1);
    }
    lists.push_back(std::move(list));
}

void end_list() {
    playlist& list = lists.back();
    if (list.stream && list.stream != stdin) std::fclose(list.stream);
    if (list.opened) http_stream_close(list.opened);
    lists.pop_back();
}

// Opens the innermost list: false when it cannot be (reported, counted as a failed input; an
// interrupt while fetching it from a server ends play).
bool open_list(playlist& list) {
    if (list.shown == "standard input") {
        list.stream = stdin;
    } else if (list.opened || list.remote) {
        http_stream* s = list.opened;
        list.opened = nullptr;
        if (!s) {
            int got = open_http_stream(list.name.c_str(), &s);
            if (got == HTTP_INTERRUPTED) list_interrupted = true;
            if (got != HTTP_OPENED) {
                if (got == HTTP_FAILED) ++failed_inputs;
                return false;
            }
        }
        list.stream = http_stream_file(s);
        if (!list.stream) {
            http_stream_close(s);
            fatal_system_error("fopencookie");
        }
    } else {
        list.stream = std::fopen(list.name.c_str(), "r");
        // A directory opens, but no line can be read from it.
        struct stat status;
        if (list.stream && fstat(fileno(list.stream), &status) == 0 && S_ISDIR(status.st_mode)) {
            std::fclose(list.stream);
            list.stream = nullptr;
            errno = EISDIR;
        }
        if (!list.stream) {
            report_system_error(list.shown.c_str());
            ++failed_inputs;
            return false;
        }
    }
    if (param.verbose) std::fprintf(stderr, "Using playlist from %s ...\n", list.shown.c_str());
    return true;
}

bool is_blank(const char* text) {
    return text[std::strspn(text, " \t")] == '\0';
}

// Whether a line is the "[playlist]" header of a PLS list (any case, blanks around it).
bool is_pls_header(const char* line) {
    line += std::strspn(line, " \t");
    const size_t chars = sizeof PLS_HEADER - 1;
    return strncasecmp(line, PLS_HEADER, chars) == 0 && is_blank(line + chars);
}

// Reads the rest of a PLS list: its FileN and TitleN lines, in any order, then played by N.
void collect_pls(playlist& list) {
    std::map<long, pls_entry> entries;
    for (;;) {
        int got = read_playlist_line(list.stream, line_buffer);
        if (got == 0) break;
        ++list.line_number;
        long number;
        int is_file;
        const char* value;
        size_t chars;
        if (got < 0 || !parse_pls_line(line_buffer, &number, &is_file, &value, &chars)) continue;
        if (!entries.count(number) && entries.size() >= size_t(PLAYLIST_MAX_ENTRIES)) {
            std::fprintf(stderr, "Playlist %s has more than %d entries; the rest is left out.\n",
                         list.shown.c_str(), PLAYLIST_MAX_ENTRIES);
            break;
        }
        pls_entry& entry = entries[number];
        (is_file ? entry.name : entry.title).assign(value, chars);
    }
    for (auto& numbered : entries)
        if (!numbered.second.name.empty()) list.pls_entries.push_back(std::move(numbered.second));
}

// The name an entry of the list stands for, in returned_name; false when it is refused
// (reported, counted as a failed input).
bool resolve_entry(const playlist& list, const char* entry) {
    if (is_http_url(entry)) {
        returned_name = entry;
        return true;
    }
    if (list.remote) {
        // A list from a server names places on the web: URLs, and names relative to its own URL
        // (RFC 3986), never a file of this machine (an absolute path, another scheme).
        char url[URL_WORK_BYTES];
        if (entry[0] != '/' && resolve_location(list.name.c_str(), entry, url) == 1) {
            returned_name = url;
            return true;
        }
        std::fprintf(stderr, "Playlist %s: entry \"%s\" refused: a list from a server names no local files.\n",
                     list.shown.c_str(), displayable_text(entry, std::strlen(entry)).c_str());
        ++failed_inputs;
        return false;
    }
    // Other relative names are taken from the list's directory.
    returned_name = entry[0] != '/' ? list.directory + entry : std::string(entry);
    return true;
}

// The next name of the innermost list, or null at its end (the list is then closed for good).
const char* next_entry_of(playlist& list) {
    if (!list.stream && !open_list(list)) return nullptr;
    for (;;) {
        if (list.is_pls) {
            if (list.next_pls >= list.pls_entries.size()) return nullptr;
            const pls_entry& entry = list.pls_entries[list.next_pls++];
            if (!resolve_entry(list, entry.name.c_str())) continue;
            returned_title = entry.title;
            return returned_name.c_str();
        }
        int got = read_playlist_line(list.stream, line_buffer);
        if (got == 0) return nullptr;
        ++list.line_number;
        if (got < 0) {
            std::fprintf(stderr,
                         "Playlist %s, line %d: entry longer than %d characters, skipped.\n",
                         list.shown.c_str(), list.line_number, PLAYLIST_ENTRY_CHARS);
            continue;
        }
        if (!list.format_known && !is_blank(line_buffer)) {
            list.format_known = true;
            if (is_pls_header(line_buffer)) {
                list.is_pls = true;
                collect_pls(list);
                continue;
            }
        }
        if (const char* title = extinf_title(line_buffer)) {
            list.pending_title = title;
            continue;
        }
        if (line_buffer[0] == '\0' || line_buffer[0] == '#') continue;
        if (!resolve_entry(list, line_buffer)) {
            list.pending_title.clear();
            continue;
        }
        returned_title = std::move(list.pending_title);
        list.pending_title.clear();
        return returned_name.c_str();
    }
}

// The next name of the lists, innermost first; null when every list has ended.
const char* next_list_entry() {
    while (!lists.empty() && !list_interrupted) {
        if (const char* name = next_entry_of(lists.back())) return name;
        end_list();
    }
    return nullptr;
}

}  // namespace

int parse_pls_line(const char* line, long* number, int* is_file, const char** value,
                   size_t* value_chars) {
    line += std::strspn(line, " \t");
    size_t key_chars;
    if (strncasecmp(line, "File", 4) == 0) {
        *is_file = 1;
        key_chars = 4;
    } else if (strncasecmp(line, "Title", 5) == 0) {
        *is_file = 0;
        key_chars = 5;
    } else {
        return 0;
    }
    const char* digits = line + key_chars;
    const size_t digit_chars = std::strspn(digits, "0123456789");
    // A number of more than 9 digits is no entry of a real list.
    if (digit_chars == 0 || digit_chars > 9 || digits[digit_chars] != '=') return 0;
    *number = std::strtol(digits, nullptr, 10);
    if (*number < 1) return 0;
    const char* text = digits + digit_chars + 1;
    size_t chars = std::strcspn(text, "\r\n");
    while (chars > 0 && (text[chars - 1] == ' ' || text[chars - 1] == '\t')) --chars;
    *value = text;
    *value_chars = chars;
    return 1;
}

const char* extinf_title(const char* line) {
    if (strncasecmp(line, EXTINF_KEY, sizeof EXTINF_KEY - 1) != 0) return nullptr;
    const char* comma = std::strchr(line, ',');
    return comma ? comma + 1 : line + std::strlen(line);
}

bool is_playlist_type(const char* content_type) {
    static constexpr const char* types[] = {"audio/x-scpls", "audio/x-mpegurl", "audio/mpegurl"};
    for (const char* type : types)
        if (strcasecmp(content_type, type) == 0) return true;
    return false;
}

bool is_playlist_url(const char* url) {
    const char* rest = url + url_prefix_chars(url);
    const size_t path_start = std::strcspn(rest, "/?#");
    if (rest[path_start] != '/') return false;
    const std::string path(rest + path_start, std::strcspn(rest + path_start, "?#"));
    for (const char* ending : {".pls", ".m3u", ".m3u8"}) {
        const size_t n = std::strlen(ending);
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, ending) == 0) return true;
    }
    return false;
}

void begin_remote_playlist(http_stream* s, const char* url) {
    if (lists.size() >= PLAYLIST_MAX_DEPTH) {
        std::fprintf(stderr, "Playlist %s is nested too deeply; skipped.\n", displayed_name(url).c_str());
        ++failed_inputs;
        http_stream_close(s);
        return;
    }
    push_list(url);
    lists.back().opened = s;
}

const char* playlist_entry_title() {
    return returned_title.c_str();
}

int read_playlist_line(FILE* list, char* entry) {
    int chars = 0;
    bool in_entry = true;  // before the first tab, carriage return or line feed
    bool too_long = false;
    int c;
    while ((c = std::getc(list)) != EOF && c != '\n') {
        // A line without end (from a server) ends with the list at an interrupt.
        if (input_interrupted()) return 0;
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
    returned_title.clear();
    if (list_file) {
        push_list(list_file);
        list_file = nullptr;
    }
    if (const char* name = next_list_entry()) return name;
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
        if (play_count >= PLAYLIST_MAX_ENTRIES) {
            std::fprintf(stderr,
                         "Shuffle and random play take the first %d names; the rest is left out.\n",
                         PLAYLIST_MAX_ENTRIES);
            break;
        }
        if (capacity - play_count < 2) {
            capacity = 2 * capacity + PLAY_LIST_GROWTH;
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
    std::srand(random_seed());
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
    // A played name that turned out to be a list: its entries come first, in their order.
    returned_title.clear();
    if (const char* name = next_list_entry()) return name;
    if (!play_list || !play_list[play_position]) return nullptr;
    if (param.shuffle == 1) return play_list[shuffle_order[play_position++]];
    return play_list[std::rand() % play_count];
}
