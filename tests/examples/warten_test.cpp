// The scheduler's fast forms give the same machine as their plain forms: a
// waiting processor taken in whole stretches as one stepped cycle by cycle,
// plain memory taken straight from the page table as through the bus
// hooks. The kernel's prompt waiting for keys, and each example waiting for
// its frames, run both ways side by side and compared after every frame.
#include "talviren.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

namespace {

// The fast form that machine a of a pair runs in its plain form.
enum Form { WARTEN, BUS };

struct Paar {
    Machine* a; // the plain form: waits stepped cycle by cycle, or every access hooked
    Machine* b; // as shipped
};

Paar neu(Form f) {
    Paar p{m_new(ROM_DIR, true), m_new(ROM_DIR, true)};
    if (p.a) {
        if (f == WARTEN)
            p.a->warten_einzeln = 1;
        else
            p.a->bus_einzeln = 1;
        p.a->audio_on = 1;
    }
    if (p.b) p.b->audio_on = 1;
    return p;
}

// Everything a program, the picture or the sound can tell apart.
void vergleichen(const Machine* a, const Machine* b, int bild) {
    SCOPED_TRACE("Bild " + std::to_string(bild));
    ASSERT_EQ(a->cpu.cycles, b->cpu.cycles);
    ASSERT_EQ(a->cpu.PC, b->cpu.PC);
    ASSERT_EQ(a->cpu.A, b->cpu.A);
    ASSERT_EQ(a->cpu.X, b->cpu.X);
    ASSERT_EQ(a->cpu.Y, b->cpu.Y);
    ASSERT_EQ(a->cpu.S, b->cpu.S);
    ASSERT_EQ(a->cpu.P, b->cpu.P);
    ASSERT_EQ(a->cpu.waiting, b->cpu.waiting);
    ASSERT_EQ(a->line_phase, b->line_phase);
    ASSERT_EQ(a->tick_rest, b->tick_rest);
    ASSERT_EQ(a->usec_count, b->usec_count);
    ASSERT_EQ(a->sys_flags, b->sys_flags);
    ASSERT_EQ(0, std::memcmp(a->ram, b->ram, RAM_SIZE));
    ASSERT_EQ(0, std::memcmp(a->io_regs, b->io_regs, IO_SIZE));
    ASSERT_EQ(0, std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf));
    ASSERT_EQ(a->audio_wr, b->audio_wr);
    ASSERT_EQ(0, std::memcmp(a->audio_ring, b->audio_ring, sizeof a->audio_ring));
    // Where the next 48 kHz frame stands: a silent Orgel shows no other trace
    // of a tick put into the wrong frame.
    ASSERT_EQ(a->audio_phase, b->audio_phase);
    ASSERT_EQ(a->audio_count, b->audio_count);
    ASSERT_EQ(a->audio_sum_l, b->audio_sum_l);
    ASSERT_EQ(a->audio_sum_r, b->audio_sum_r);
}

// Runs both to frame `bis`; returns how many frames ended with the
// processor waiting (the stretches the scheduler takes at once).
int frames(Paar& p, int von, int bis) {
    int wartend = 0;
    for (int i = von; i < bis; i++) {
        m_frame(p.a);
        m_frame(p.b);
        vergleichen(p.a, p.b, i);
        if (::testing::Test::HasFatalFailure()) break;
        wartend += p.b->cpu.waiting;
    }
    return wartend;
}

class Schlicht : public ::testing::TestWithParam<Form> {};

TEST_P(Schlicht, PromptMitTasten) {
    Paar p = neu(GetParam());
    ASSERT_NE(p.a, nullptr);
    ASSERT_NE(p.b, nullptr);
    // Once the banner stands, the kernel waits for keys.
    frames(p, 0, 30);
    EXPECT_GE(frames(p, 30, 60), 25);
    // Keys at the prompt: a press and its release wake the waiting kernel.
    const uint8_t tasten[] = {0x1E, 0x30, 0x2E, 0x1C}; // a b c Return (set 1)
    int bild = 60;
    for (uint8_t t : tasten) {
        for (uint8_t los : {uint8_t(0), uint8_t(1)}) {
            m_key(p.a, false, t, los);
            m_key(p.b, false, t, los);
            frames(p, bild, bild + 3);
            bild += 3;
            if (HasFatalFailure()) break;
        }
    }
    frames(p, bild, bild + 30);
    m_free(p.a);
    m_free(p.b);
}

INSTANTIATE_TEST_SUITE_P(Formen, Schlicht, ::testing::Values(WARTEN, BUS),
                         [](const ::testing::TestParamInfo<Form>& i) {
                             return std::string(i.param == WARTEN ? "Warten" : "Bus");
                         });

class SchlichtBeispiel : public ::testing::TestWithParam<std::tuple<const char*, Form>> {};

TEST_P(SchlichtBeispiel, WieSchnell) {
    Paar p = neu(std::get<1>(GetParam()));
    ASSERT_NE(p.a, nullptr);
    ASSERT_NE(p.b, nullptr);
    frames(p, 0, 30);
    const std::string pfad = std::string(BEISPIEL_DIR) + "/" + std::get<0>(GetParam()) + ".tal";
    ASSERT_TRUE(m_load_program(p.a, pfad.c_str()));
    ASSERT_TRUE(m_load_program(p.b, pfad.c_str()));
    frames(p, 30, 150);
    m_free(p.a);
    m_free(p.b);
}

INSTANTIATE_TEST_SUITE_P(Beispiele, SchlichtBeispiel,
                         ::testing::Combine(::testing::Values("text", "kacheln", "bitmap",
                                                              "sprites", "copper", "kran", "orgel"),
                                            ::testing::Values(WARTEN, BUS)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, Form>>& i) {
                             return std::string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) == WARTEN ? "_Warten" : "_Bus");
                         });

} // namespace
