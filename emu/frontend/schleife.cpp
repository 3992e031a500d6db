// The main loop: one pass per machine frame (events, emulation, audio,
// presentation, pacing). It sits on top of the front end's other files:
// events (ereignisse.cpp), actions (aktionen.cpp), the window (fenster.cpp)
// and the service (dienst_anbindung.cpp); none of them calls back into it.
#include "fe_intern.h"

#include <cstdlib>

namespace {

int16_t abuf[ABUF_FRAMES * 2]; // one static transfer buffer: nothing allocated per frame

uint32_t q_queued(void* c) { return SDL_GetQueuedAudioSize(*(SDL_AudioDeviceID*)c); }
void q_clear(void* c) { SDL_ClearQueuedAudio(*(SDL_AudioDeviceID*)c); }
void q_pause(void* c, int on) { SDL_PauseAudioDevice(*(SDL_AudioDeviceID*)c, on); }
void q_queue(void* c, const void* d, uint32_t n) { SDL_QueueAudio(*(SDL_AudioDeviceID*)c, d, n); }
int m_lesen(void* c, int16_t* dst, int max) { return m_audio_read((Machine*)c, dst, max); }

// Every half second of warp: the speed as a multiple of real time.
void warp_messen(uint64_t jetzt) {
    const uint64_t dt = jetzt - fe.warp_seit;
    if (dt < fe.takt.freq / 2) return;
    const double sekunden = double(dt) / double(fe.takt.freq);
    const double fach = double(fe.warp_bilder) / (sekunden * (ist_pal() ? 50.3 : 59.95));
    if (!fe.pause) {
        snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Warp %.1fx", fach);
        titel_erneuern(fe.win);
    }
    fe.warp_seit = jetzt;
    fe.warp_bilder = 0;
}

} // namespace

void schleife() {
    fe.running = true;
    fe.takt.freq = SDL_GetPerformanceFrequency();
    fe.takt.deadline = SDL_GetPerformanceCounter();
    TonGeraet geraet = {&fe.dev, q_queued, q_clear, q_pause, q_queue};
    if (fe.opt.warp) warp_schalten(true);
    while (fe.running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ereignis(e);

        if (!fe.pause) {
            if (fe.opt.run_n > 0 && !fe.run_geladen && ++fe.run_zaehler > 149) {
                lade(fe.opt.run, fe.opt.run_n, 0);
                fe.run_geladen = fe.opt.run_n;
            }

            m_frame(fe.m);
            fe.warp_bilder++;

            if (fe.dienst == DIENST_STARTED && ++fe.dienst_zaehler == 60) dienst_erste_pruefung();

            if (fe.shot_after > 0 && ++fe.shot_zaehler == fe.shot_after) {
                screenshot(false);
                fe.running = false;
            }
        }

        // The monitor and the editor are served in pause too.
        fehlersuche_bild(!fe.pause);

        if (fe.dev) {
            if (fe.warp || fe.pause) {
                while (m_audio_read(fe.m, abuf, ABUF_FRAMES) > 0) {}
            } else {
                ton_pumpe(&fe.ton, geraet, m_lesen, fe.m, abuf,
                          getenv("TALVIREN_AUDIO_STATS") != nullptr);
            }
        }

        fenster_fixup();
        // In warp the picture is shown at most 60 times a second, and only
        // as often as keeps presenting within a tenth of the time: with a
        // software renderer one presentation can cost as much as ten frames
        // of the machine, and the host's time belongs to the machine.
        const uint64_t jetzt = SDL_GetPerformanceCounter();
        const uint64_t abstand =
            fe.takt.freq / 60 > 9 * fe.zeigen_dauer ? fe.takt.freq / 60 : 9 * fe.zeigen_dauer;
        if (!fe.warp || fe.pause || jetzt - fe.gezeigt >= abstand) {
            zeigen();
            fe.gezeigt = SDL_GetPerformanceCounter();
            fe.zeigen_dauer = fe.gezeigt - jetzt;
        }
        if (fe.warp && !fe.pause) {
            warp_messen(jetzt);
            continue;
        }

        uint32_t ms = takt_schritt(&fe.takt, SDL_GetPerformanceCounter(), ist_pal());
        if (ms) SDL_Delay(ms);
    }
}
