// Orgel, plain form: one tick as the chip does it, step by step on the
// record, in the order the chip works (voices, PCM channels, echo, outputs
// and sums, filter, synth drive, mix and limit, echo send). No derived field
// is read and none kept up to date (orgel_sync renews them), so that this
// form stands for the chip itself: the fast form (orgel.cpp, the lanes) is
// tested against it, tick by tick.
#include "orgel_plain.h"

namespace {

// ---------------------------------------------------------------- voices

// The waveform from the accumulator A before this tick's addition; M is the
// modulating voice's accumulator, lfsr the noise register after this tick's
// shift. Each waveform bit of ctrl (4 triangle, 5 sawtooth, 6 pulse, 7
// noise) takes its wave into the AND; with none set the output rests at the
// middle, $800.
uint32_t voice_wave(const OrgelVoice& v, uint32_t A, uint32_t M, uint32_t lfsr) {
    const uint32_t c = v.ctrl;
    if ((c & 0xF0) == 0) return 0x800;
    // The triangle is bits 22-11, mirrored while bit 23 is set (bit 23
    // XOR the modulator's with ring modulation).
    const uint32_t top = ((A ^ (c & 0x04 ? M : 0)) >> 23) & 1;
    const uint32_t triangle = ((A >> 11) & 0xFFF) ^ (top ? 0xFFF : 0);
    const uint32_t sawtooth = A >> 12;
    const uint32_t pulse = (A >> 12) >= v.pw ? 0xFFF : 0;
    uint32_t w = 0xFFF;
    if (c & 0x10) w &= triangle;
    if (c & 0x20) w &= sawtooth;
    if (c & 0x40) w &= pulse;
    if (c & 0x80) w &= orgel_noise_of(lfsr);
    return w;
}

// The envelope at a tick: a gate edge starts the attack (0 -> 1) or the
// release (1 -> 0); otherwise the rate counter counts up to the period of
// the current state and steps the envelope when it has passed it.
void envelope(OrgelVoice& v) {
    const uint8_t gate = v.ctrl & 1;
    if (gate != v.prev_gate) {
        v.prev_gate = gate;
        v.rate_count = 0;
        if (gate) {
            v.env_state = ENV_ATTACK;
        } else {
            v.env_state = ENV_RELEASE;
            v.exp_count = 0;
        }
        return;
    }
    if (v.rate_count < orgel_env_period(v)) {
        v.rate_count++;
        return;
    }
    v.rate_count = 0;
    orgel_envelope_step(v);
}

// One voice: edges, oscillator, noise register, waveform, envelope. A is
// the voice's accumulator before the tick, M the modulator's; sync_edge
// tells whether the modulator's bit 23 rose.
void voice_tick(OrgelVoice& v, uint32_t A, uint32_t M, bool sync_edge) {
    const bool noise_edge = ((A >> 19) & 1) && !v.bit19;
    v.msb = (A >> 23) & 1;
    v.bit19 = (A >> 19) & 1;
    if (v.ctrl & 0x08) {
        // The test bit holds the accumulator and the noise register.
        v.acc = 0;
        v.lfsr = 0x7FFFF8;
    } else {
        v.acc = (v.ctrl & 0x02) && sync_edge ? 0 : (A + v.freq) & 0xFFFFFF;
        if (noise_edge) v.lfsr = orgel_lfsr_step(v.lfsr);
    }
    v.wave = (uint16_t)voice_wave(v, A, M, v.lfsr);
    envelope(v);
}

// The voice's output: the waveform around its middle, times the envelope
// and the level.
int32_t voice_out(const OrgelVoice& v) {
    return (((((int32_t)v.wave - 2048) * v.env) >> 8) * v.level) >> 4;
}

// ---------------------------------------------------------------- channels

// The sample byte at a 24-bit address: main RAM in banks 0-3, the window in
// bank $FD, SD-RAM everywhere else; 0 where there is no memory.
uint8_t sample_at(uint32_t a, const uint8_t* ram, const uint8_t* sdram, const uint8_t* window) {
    if (a <= 0x3FFFF) return ram ? ram[a] : 0;
    if ((a >> 16) == 0xFD) return window ? window[a & 0xFFFF] : 0;
    return sdram ? sdram[a] : 0;
}

// One channel: while it plays, frac carries it on to the next sample (to
// the loop start at the end, or it stops there), and it fetches the byte at
// its position; every tick, whether it plays or not, the bit reduction,
// the hold and the overdrive make its output.
void channel_tick(OrgelPcm& p, const uint8_t* ram, const uint8_t* sdram, const uint8_t* window) {
    if (p.playing) {
        const uint32_t f = (uint32_t)p.frac + p.rate;
        p.frac = (uint16_t)f;
        if (f > 0xFFFF) {
            const uint32_t next = p.pos + 1;
            if (next < p.length)
                p.pos = next;
            else if (p.loop)
                p.pos = p.loop_start;
            else
                p.playing = 0;
        }
        p.raw = sample_at((p.start + p.pos) & 0xFFFFFF, ram, sdram, window);
    }
    if (p.hold != 0 && p.hold_count != 0) {
        p.hold_count--;
    } else {
        // Counting down from hold makes the refresh period hold + 1 ticks,
        // so every hold setting differs (hold 1 halves the sample rate).
        p.held = p.raw & ORGEL_CRUSH_MASK[p.crush & 7];
        p.hold_count = p.hold;
    }
    p.out = ORGEL_DRIVE.t[p.drive & 15][p.held];
}

// ---------------------------------------------------------------- mix

// The 20-bit wrap of the filter input and the 28-bit wrap of its state.
int32_t wrap20(int32_t x) { return (int32_t)((uint32_t)x << 12) >> 12; }
int32_t wrap28(int64_t x) { return (int32_t)((uint32_t)x << 4) >> 4; }

// One side of the output: 3 x volume times the sum, taken in 32 bits with
// wrapping, >> 4, limited to -32767 ... 32767.
int16_t limit(int32_t sum, int32_t vol) {
    const int32_t s = (int32_t)((uint32_t)sum * (uint32_t)(3 * vol));
    if (s > 0x7FFFF) return 32767;
    return (int16_t)((s >> 4) < -32767 ? -32767 : s >> 4);
}

} // namespace

int32_t orgel_echo_read(Orgel* o, const uint8_t* sdram) {
    int32_t value;
    if (o->echo_restart) {
        o->echo_restart = 0;
        o->echo_index = 0;
        o->echo_fill = 0;
        value = 0;
    } else if (o->echo_fill < o->echo_len) {
        value = 0;
    } else {
        const uint8_t* s = sdram + (uint32_t)o->echo_bank * 0x10000u + 2u * o->echo_index;
        value = (int16_t)(uint16_t)(s[0] | (s[1] << 8));
    }
    o->echo_out = (int16_t)value;
    return value;
}

void orgel_echo_write(Orgel* o, uint8_t* sdram, int32_t value, int32_t in) {
    const int32_t w = orgel_clamp16(((o->echo_fb * value) >> 4) + in);
    uint8_t* d = sdram + (uint32_t)o->echo_bank * 0x10000u + 2u * o->echo_index;
    d[0] = (uint8_t)w;
    d[1] = (uint8_t)((uint32_t)w >> 8);
    if (++o->echo_index >= o->echo_len) o->echo_index = 0;
    if (o->echo_fill < o->echo_len) o->echo_fill++;
}

void orgel_plain_tick(Orgel* o, const uint8_t* ram, uint8_t* sdram, const uint8_t* window) {
    // 1. Voices. Voice k is modulated by voice k - 1 (voice 0 by voice 3).
    // All edges compare the accumulators as they were before this tick
    // with the bits stored at the last tick, so the four are taken first.
    uint32_t S[4];
    bool rose[4];
    for (int k = 0; k < 4; k++) {
        S[k] = o->v[k].acc;
        rose[k] = ((S[k] >> 23) & 1) && !o->v[k].msb;
    }
    for (int k = 0; k < 4; k++) {
        const int m = (k + 3) & 3;
        voice_tick(o->v[k], S[k], S[m], rose[m]);
    }

    // 2. PCM channels.
    for (OrgelPcm& p : o->p) channel_tick(p, ram, sdram, window);

    // 3. Echo: the delay line steps every 32nd tick.
    if (o->echo_bank == 0)
        o->echo_out = 0;
    else if (orgel_echo_due(o, sdram))
        orgel_echo_write(o, sdram, orgel_echo_read(o, sdram), o->echo_in);
    o->echo_phase = (o->echo_phase + 1) & 31;

    // 4, 5. Outputs of the voices and the playing channels, summed into
    // the filter input (routed ones), the two sides (the others, panned)
    // and the echo send (all playing channels).
    int32_t in = 0, synth_l = 0, synth_r = 0, pcm_l = 0, pcm_r = 0, send = 0;
    for (int k = 0; k < 4; k++) {
        const OrgelVoice& v = o->v[k];
        const int32_t s = voice_out(v);
        if ((o->res_route >> k) & 1) {
            in += s;
        } else {
            synth_l += s * (v.pan >> 4);
            synth_r += s * (v.pan & 15);
        }
    }
    for (const OrgelPcm& p : o->p) {
        if (!p.playing) continue;
        const int32_t s = p.out * p.volume;
        if (p.to_filter) {
            in += (o->pcm_level * s) >> 4;
        } else {
            pcm_l += s * (p.pan >> 4);
            pcm_r += s * (p.pan & 15);
        }
        send += p.echo_send * s;
    }

    // 6. State-variable filter, 28-bit wrapping state: the new low pass
    // from the old band pass, the high pass from the new low pass, the new
    // band pass from the new high pass.
    const int64_t vi = (int64_t)wrap20(in) * 256;
    const int64_t w = orgel_cutoff_w(o->cutoff);
    const int64_t d = 92680 - (o->res_route >> 4) * 5570;
    const int64_t bp0 = o->bp;
    o->lp = wrap28(o->lp + ((w * bp0) >> 16));
    o->hp = wrap28(vi - o->lp - ((d * bp0) >> 16));
    o->bp = wrap28(bp0 + ((w * o->hp) >> 16));
    const uint8_t mv = o->mode_vol;
    int32_t f = ((mv & 0x10 ? o->lp : 0) + (mv & 0x20 ? o->bp : 0) + (mv & 0x40 ? o->hp : 0)) >> 8;

    // 7. Synth drive on the filter output: soft knee above 1536, capped at
    // 2560.
    if (o->synth_drive) {
        const int32_t x = ((2 * o->synth_drive + 4) * f) >> 2;
        int32_t a = x < 0 ? -x : x;
        if (a > 1536) {
            a = (a >> 2) + 1152;
            if (a > 2560) a = 2560;
        }
        f = x < 0 ? -a : a;
    }

    // 8. Mix and limit: the filter output on both sides, the unfiltered
    // voices and channels panned, the echo's return.
    const int32_t e = (o->echo_out * o->echo_level * o->pcm_level) >> 6;
    const int32_t left = f + (synth_l >> 4) + ((pcm_l * o->pcm_level) >> 8) + e;
    const int32_t right = f + (synth_r >> 4) + ((pcm_r * o->pcm_level) >> 8) + e;
    o->out_left = limit(left, mv & 15);
    o->out_right = limit(right, mv & 15);

    // 9. Echo send for the next step; wraps to 16 bits.
    o->echo_in = (int16_t)(uint16_t)(uint32_t)((int32_t)((uint32_t)send +
                                                         4u * o->synth_send * (uint32_t)f) >>
                                               6);
}
