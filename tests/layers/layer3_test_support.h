// Helpers of the Layer III unit tests (with the common ones of layer_test_support.h): the
// Huffman codes read from tests/reference/huffman.txt, and granule records with neutral defaults.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "layers/layer_test_support.h"
#include "layers/layers_internal.h"
#include "support/kernel_arches.h"

namespace layer3_test {

using layer_test::bit_writer;

// One codeword of huffman.txt: the leaf value it stands for and its bits.
struct codeword {
    int value;  // x * 16 + y, or v * 8 + w * 4 + x * 2 + y for quadruples
    std::string bits;
};
struct code_table {
    int linbits = 0;
    bool defined = false;
    std::vector<codeword> codes;
};

// Tables 0..31 by number; count1 A and B at 32 and 33.
inline std::map<int, code_table> read_huffman_file() {
    std::map<int, code_table> tables;
    std::ifstream in(std::string(QUOBEL_REFERENCE_DIR) + "/huffman.txt");
    std::string line;
    code_table* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word == "table" || word == "count1") {
            std::string id, key;
            f >> id >> key;
            const int number = word == "table" ? std::stoi(id) : (id == "A" ? 32 : 33);
            current = &tables[number];
            current->defined = key != "undefined";
            if (key == "linbits") f >> current->linbits;
            continue;
        }
        std::vector<std::string> fields{word};
        while (f >> word) fields.push_back(word);
        codeword c;
        if (fields.size() == 4)
            c.value = std::stoi(fields[0]) * 16 + std::stoi(fields[1]);
        else
            c.value = std::stoi(fields[0]) * 8 + std::stoi(fields[1]) * 4 + std::stoi(fields[2]) * 2 +
                      std::stoi(fields[3]);
        c.bits = fields.back();
        current->codes.push_back(c);
    }
    return tables;
}

// A long-block granule with unity gain, no scale factors and every pair in region 0.
inline granule_info plain_granule() {
    granule_info gi{};
    gi.scfsi = -1;
    gi.global_gain_base = 46;
    gi.region1_start = 288;
    gi.region2_start = 288;
    return gi;
}

// One granule's fields in bitstream order (window switching or not); returns the bits written.
struct granule_fields {
    int part2_3_length = 0, big_values = 0, global_gain = 210, scalefac_compress = 0;
    int window_switching = 0, block_type = 0, mixed = 0;
    int table_select[3] = {0, 0, 0}, subblock_gain[3] = {0, 0, 0};
    int region0_count = 0, region1_count = 0;
    int preflag = 0, scalefac_scale = 0, count1table_select = 0;
};

inline void put_granule(bit_writer& b, const granule_fields& g, int lsf) {
    b.put(g.part2_3_length, 12).put(g.big_values, 9).put(g.global_gain, 8);
    b.put(g.scalefac_compress, lsf ? 9 : 4).put(g.window_switching, 1);
    if (g.window_switching) {
        b.put(g.block_type, 2).put(g.mixed, 1).put(g.table_select[0], 5).put(g.table_select[1], 5);
        for (int w = 0; w < 3; ++w) b.put(g.subblock_gain[w], 3);
    } else {
        for (int r = 0; r < 3; ++r) b.put(g.table_select[r], 5);
        b.put(g.region0_count, 4).put(g.region1_count, 3);
    }
    if (!lsf) b.put(g.preflag, 1);
    b.put(g.scalefac_scale, 1).put(g.count1table_select, 1);
}

// Side information of a whole frame: channel c's fields in every granule, scfsi 0.
inline void put_side_info(bit_writer& b, int channels, int lsf, const granule_fields* per_channel,
                          int main_data_begin = 0) {
    b.put(main_data_begin, lsf ? 8 : 9).put(0, lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
    if (!lsf)
        for (int c = 0; c < channels; ++c) b.put(0, 4);
    for (int gr = 0; gr < (lsf ? 1 : 2); ++gr)
        for (int c = 0; c < channels; ++c) put_granule(b, per_channel[c], lsf);
}
inline void put_side_info(bit_writer& b, int channels, int lsf, const granule_fields& g, int main_data_begin = 0) {
    const granule_fields both[2] = {g, g};
    put_side_info(b, channels, lsf, both, main_data_begin);
}

class Layer3Tables : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_layer3_tables(); }
};

}  // namespace layer3_test
