// Handing decoded samples to the ring: pieces that end inside the data area, at its end, or run
// past it to its start (frame lengths changing without a format change, conversion to a higher
// rate) arrive in the ring whole and in order, and the write index follows them; a full ring
// gives way to an interrupt.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "buffer/buffer.h"
#include "output/output.h"

namespace {

constexpr int RING_BYTES = 7 * FIFO_FRAME_BYTES;  // the smallest ring, 32256 bytes

class RingCommit : public ::testing::Test {
  protected:
    void SetUp() override { fifo_create(&buffer_fifo, RING_BYTES, 0, 0); }
    void TearDown() override {
        fifo_close_player_end(buffer_fifo);
        fifo_close_buffer_end(buffer_fifo);
        fifo_destroy(buffer_fifo);
        buffer_fifo = nullptr;
    }
    // The used bytes of the ring, read from the read index the way the buffer process plays.
    std::vector<unsigned char> ring_contents() const {
        std::vector<unsigned char> out;
        int32_t r = buffer_fifo->read_index.load();
        for (int n = fifo_used_bytes(buffer_fifo); n > 0; --n) {
            out.push_back(buffer_fifo->data[r]);
            r = (r + 1) % buffer_fifo->size;
        }
        return out;
    }
};

struct commit_case {
    const char* name;
    int32_t start;  // write index (and read index: the ring starts empty)
    int bytes;      // bytes the player hands on
    int32_t end;    // write index after the commit
};

constexpr commit_case commit_cases[] = {
    {"frame inside the data area", 0, 4608, 4608},
    {"frame ending at the end of the data area", RING_BYTES - 4608, 4608, 0},
    {"Layer II frame behind Layer I frames", RING_BYTES - 1536, 4608, 3072},
    {"converted frame of several pieces' length", RING_BYTES - 100, 17000, 16900},
    {"longest piece from the last byte", RING_BYTES - 1, PCM_BUFFER_BYTES - pcm_size,
     PCM_BUFFER_BYTES - pcm_size - 1},
    {"piece that fills the ring", 5000, RING_BYTES - 1, 4999},
};

TEST_F(RingCommit, PiecesArriveWholeAndInOrder) {
    for (const commit_case& c : commit_cases) {
        SCOPED_TRACE(c.name);
        buffer_fifo->write_index.store(c.start);
        buffer_fifo->read_index.store(c.start);
        std::vector<unsigned char> piece(size_t(c.bytes));
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7 + 3);

        EXPECT_EQ(buffer_put_samples(piece.data(), c.bytes, nullptr), 1);

        EXPECT_EQ(buffer_fifo->write_index.load(), c.end);
        EXPECT_EQ(ring_contents(), piece);
    }
}

// A full ring whose buffer process takes nothing: the interrupt ends the wait, the rest of the
// piece is dropped and what fitted stays, in whole sample frames of any size (24 bytes hold
// whole frames of 1, 2, 3, 4, 6 and 8 bytes).
TEST_F(RingCommit, FullRingGivesWayToAnInterrupt) {
    std::vector<unsigned char> piece(RING_BYTES + 4608, 0x5a);
    const volatile sig_atomic_t interrupted = 1;
    EXPECT_EQ(buffer_put_samples(piece.data(), int(piece.size()), &interrupted), 0);
    EXPECT_EQ(fifo_used_bytes(buffer_fifo), (RING_BYTES - 1) / 24 * 24);
}

}  // namespace
