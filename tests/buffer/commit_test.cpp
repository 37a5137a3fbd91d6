// Committing decoded samples into the ring: pieces that end inside the data area, at its end, or
// run past it into the spare bytes (frame lengths changing without a format change, conversion
// to a higher rate) arrive in the ring whole and in order, and the write index follows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "buffer/buffer.h"
#include "output/output.h"

namespace {

constexpr int RING_BYTES = 7 * FIFO_FRAME_BYTES;  // the smallest ring, 32256 bytes

class RingCommit : public ::testing::Test {
  protected:
    void SetUp() override {
        fifo_create(&buffer_fifo, RING_BYTES, 0, PCM_BUFFER_BYTES);
        // Each case leaves the ring at least FIFO_MIN_FREE_BYTES free, so no commit waits.
        buffer_plan_frames(44100, 44100);
    }
    void TearDown() override {
        fifo_close_player_end(buffer_fifo);
        fifo_close_buffer_end(buffer_fifo);
        fifo_destroy(buffer_fifo);
        buffer_fifo = nullptr;
        pcm_buffer = nullptr;
        pcm_fill = 0;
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
    int bytes;      // bytes the decoders wrote at pcm_buffer
    int32_t end;    // write index after the commit
};

constexpr commit_case commit_cases[] = {
    {"frame inside the data area", 0, 4608, 4608},
    {"frame ending at the end of the data area", RING_BYTES - 4608, 4608, 0},
    {"Layer II frame behind Layer I frames", RING_BYTES - 1536, 4608, 3072},
    {"converted frame of several pieces' length", RING_BYTES - 100, 17000, 16900},
    {"longest piece from the last byte", RING_BYTES - 1, PCM_BUFFER_BYTES - pcm_size,
     PCM_BUFFER_BYTES - pcm_size - 1},
};

TEST_F(RingCommit, PiecesArriveWholeAndInOrder) {
    for (const commit_case& c : commit_cases) {
        SCOPED_TRACE(c.name);
        buffer_fifo->write_index.store(c.start);
        buffer_fifo->read_index.store(c.start);
        pcm_buffer = buffer_fifo->data + c.start;
        std::vector<unsigned char> piece(size_t(c.bytes));
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7 + 3);
        for (size_t i = 0; i < piece.size(); ++i) pcm_buffer[i] = piece[i];
        pcm_fill = c.bytes;

        buffer_commit_samples(1);

        EXPECT_EQ(buffer_fifo->write_index.load(), c.end);
        EXPECT_EQ(pcm_buffer, buffer_fifo->data + c.end);
        EXPECT_EQ(pcm_fill, 0);
        EXPECT_EQ(ring_contents(), piece);
    }
}

TEST_F(RingCommit, InterruptedFrameIsNotCommitted) {
    buffer_fifo->write_index.store(9216);
    buffer_fifo->read_index.store(9216);
    pcm_buffer = buffer_fifo->data + 9216;
    pcm_fill = 4608;
    buffer_commit_samples(0);
    EXPECT_EQ(buffer_fifo->write_index.load(), 9216);
    EXPECT_EQ(pcm_buffer, buffer_fifo->data + 9216);
    EXPECT_EQ(pcm_fill, 0);
    EXPECT_EQ(fifo_used_bytes(buffer_fifo), 0);
}

}  // namespace
