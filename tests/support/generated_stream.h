// Test helper: the bytes of a stream that one of the test build's generators (tests/tools)
// writes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_tools {

// Runs tool (gen_mp3, write_l12, ...) with -o FILE and arguments, FILE a new file in the test's
// temporary folder, and returns what it wrote; empty when the tool fails.
inline std::vector<unsigned char> generated_stream(const std::string& tool,
                                                   const std::string& arguments) {
    const std::string path = test_temp::make_file(tool + "-");
    const std::string command = std::string(QUOBEL_TOOLS_DIR) + "/" + tool + " -o " + path + " " +
                                arguments + " > /dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<unsigned char> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) data.push_back((unsigned char)c);
        std::fclose(f);
    }
    return data;
}

}  // namespace test_tools
