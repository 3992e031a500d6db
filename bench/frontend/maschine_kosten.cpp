// CPU time of the machine alone for a number of frames, the way the front
// end drives it (sound on, the ring drained after every frame), so that the
// front end's own share can be told apart. Prints one line:
//   frames=N cpu_s=T cpu_pro_emu_s=T/(N/59.95)
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "talviren.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "Aufruf: %s ROMDIR FRAMES\n", argv[0]);
        return 1;
    }
    Machine* m = m_new(argv[1], true);
    if (!m) {
        fprintf(stderr, "maschine_kosten: ROMs in '%s' fehlen\n", argv[1]);
        return 1;
    }
    m->audio_on = 1;
    static int16_t buf[4096 * 2];
    long frames = atol(argv[2]);
    clock_t t0 = clock();
    for (long i = 0; i < frames; i++) {
        m_frame(m);
        while (m_audio_read(m, buf, 4096) > 0) {}
    }
    double s = (double)(clock() - t0) / CLOCKS_PER_SEC;
    printf("frames=%ld cpu_s=%.4f cpu_pro_emu_s=%.5f\n", frames, s, s / (frames / 59.95));
    m_free(m);
    return 0;
}
