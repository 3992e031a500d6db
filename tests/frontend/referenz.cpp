// Runs the machine without a window for a number of frames and writes what
// it produced, as the front end would have received it: the raw frame
// buffer after the last frame and every audio frame, in order.
//   fe_referenz ROMDIR FRAMES FRAMEBUF.raw AUDIO.raw [--disk1 IMG]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talviren.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "Aufruf: %s ROMDIR FRAMES FRAMEBUF.raw AUDIO.raw [--disk1 IMG]\n", argv[0]);
        return 1;
    }
    Machine* m = m_new(argv[1], true);
    if (!m) {
        fprintf(stderr, "fe_referenz: ROMs in '%s' fehlen\n", argv[1]);
        return 1;
    }
    if (argc >= 7 && strcmp(argv[5], "--disk1") == 0 && !m_mount(m, 1, argv[6])) {
        fprintf(stderr, "fe_referenz: Image '%s' nicht lesbar\n", argv[6]);
        return 1;
    }
    m->audio_on = 1;
    FILE* ton = fopen(argv[4], "wb");
    if (!ton) return 1;
    static int16_t buf[4096 * 2];
    long frames = atol(argv[2]);
    for (long i = 0; i < frames; i++) {
        m_frame(m);
        int n;
        while ((n = m_audio_read(m, buf, 4096)) > 0) fwrite(buf, 4, (size_t)n, ton);
    }
    fclose(ton);
    FILE* fb = fopen(argv[3], "wb");
    if (!fb || fwrite(m->framebuf, sizeof m->framebuf, 1, fb) != 1) return 1;
    fclose(fb);
    m_free(m);
    return 0;
}
