// Linked into the second run of the video tests: clears vid_avx2 before any
// test runs, so the 128-bit paths are checked on hosts that have AVX2 too.
#include <gtest/gtest.h>

#include "video.h"

namespace {

struct NarrowVectors : ::testing::Environment {
    void SetUp() override { vid_avx2 = false; }
};

const ::testing::Environment* const narrow = ::testing::AddGlobalTestEnvironment(new NarrowVectors);

} // namespace
