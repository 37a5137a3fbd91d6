// The manual page against the option table: every option of the program, long name and short
// letter, is described in doc/quobel.1.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver_internal.h"

namespace {

std::string manual_page_source() {
    std::ifstream in(std::string(QUOBEL_FIXTURES_DIR) + "/../../doc/quobel.1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// roff writes a literal minus as "\-"; option names appear in bold at the start of a tag line
// or inline.
std::string roff_option(const std::string& dashes_and_name) {
    std::string out;
    for (char c : dashes_and_name) {
        if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

TEST(ManualPage, DescribesEveryOptionOfTheTable) {
    const std::string page = manual_page_source();
    ASSERT_FALSE(page.empty()) << "doc/quobel.1 is missing";
    for (const option_entry* e = option_table; e->long_name; ++e) {
        SCOPED_TRACE(e->long_name);
        EXPECT_NE(page.find(roff_option(std::string("--") + e->long_name)), std::string::npos);
        if (e->short_letter) {
            const std::string letter = roff_option(std::string("-") + e->short_letter);
            EXPECT_NE(page.find(".BR " + letter), std::string::npos) << letter;
        }
    }
}

}  // namespace
