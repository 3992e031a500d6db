#include "orgel.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Reset, SetsDocumentedState) {
    Orgel o;
    std::memset(&o, 0xAB, sizeof o);
    orgel_reset(&o);
    for (const OrgelVoice& v : o.v) {
        EXPECT_EQ(v.level, 15);
        EXPECT_EQ(v.pan, 0xFF);
        EXPECT_EQ(v.env_state, ENV_RELEASE);
        EXPECT_EQ(v.lfsr, 0x7FFFF8u);
        EXPECT_EQ(v.acc, 0u);
        EXPECT_EQ(v.env, 0);
    }
    EXPECT_EQ(o.mode_vol, 0x0F);
    EXPECT_EQ(o.pcm_level, 4);
    EXPECT_EQ(o.echo_restart, 1);
    for (const OrgelPcm& p : o.p) {
        EXPECT_EQ(p.volume, 63);
        EXPECT_EQ(p.pan, 0xFF);
        EXPECT_EQ(p.playing, 0);
    }
}
