// Soak run of the machine library: every program runs for a given span of
// emulated time while random keys, mouse moves, wheel steps, disk images,
// modules and warm and cold resets hit it. Programs are the TAL files named
// on the command line plus programs of random bytes. Resident memory and
// open descriptors are measured after a warm-up that uses every kind of
// event once and again at the end; any growth fails the run, and so does a
// single frame that does not return.
//
// zv_dauerlauf --roms DIR --tmp DIR [--minuten M] [--zufall N] [--seed S]
//              [--haeufig N] [--ohne-speicherpruefung] [PROG.TAL ...]
// --haeufig N makes the rare events (disks, modules, resets) N times as
// frequent, for short runs.
#include "talviren.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Status {
    long rss_kb = -1, hwm_kb = -1, belegt = -1;
    int fds = -1;
};

long feld_kb(const char* name) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char z[256];
    long v = -1;
    size_t n = strlen(name);
    while (fgets(z, sizeof z, f))
        if (!strncmp(z, name, n)) {
            v = atol(z + n);
            break;
        }
    fclose(f);
    return v;
}

int offene_fds() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// Free pages the allocator still holds go back to the system first, so that
// resident memory counts only what is in use.
Status messen() {
    malloc_trim(0);
    Status s;
    s.rss_kb = feld_kb("VmRSS:");
    s.hwm_kb = feld_kb("VmHWM:");
    s.fds = offene_fds();
    struct mallinfo2 mi = mallinfo2();
    s.belegt = (long)(mi.uordblks + mi.hblkhd);
    return s;
}

bool schreiben(const std::string& p, const std::vector<uint8_t>& d) {
    FILE* f = fopen(p.c_str(), "wb");
    if (!f) return false;
    bool ok = d.empty() || fwrite(d.data(), 1, d.size(), f) == d.size();
    return fclose(f) == 0 && ok;
}

void haengt(int) {
    static const char t[] = "zv_dauerlauf: ein Bild kehrt nicht zurueck\n";
    if (write(2, t, sizeof t - 1)) {}
    _exit(3);
}

struct Lauf {
    Machine* m;
    std::mt19937 rnd;
    std::string tmp;
    std::vector<std::string> images; // disk images in tmp
    uint64_t bilder = 0, resets = 0, mounts = 0, module = 0, tasten = 0, maus = 0;

    uint32_t haeufig = 1; // divides the mean spacing of the rare events

    uint32_t zahl(uint32_t n) { return n ? rnd() % n : 0; }
    bool selten(uint32_t abstand) { return zahl(abstand / haeufig + 1) == 0; }

    // A disk image of random size (a trailing partial sector sometimes)
    // and random content.
    void neues_image(int i) {
        std::vector<uint8_t> d(zahl(64) * 512 + (zahl(4) == 0 ? zahl(512) : 0));
        for (auto& b : d) b = (uint8_t)rnd();
        schreiben(images[i], d);
        chmod(images[i].c_str(), zahl(5) == 0 ? 0444 : 0644);
    }

    // A module of random bytes; size up to the 4 MB limit, or just the limit.
    bool modul(bool gross) {
        static uint8_t d[MODULE_MAX];
        size_t n = gross ? MODULE_MAX : 1 + zahl(65536);
        for (size_t i = 0; i < n; i++) d[i] = (uint8_t)rnd();
        const std::string p = tmp + "/zufall.mod";
        FILE* f = fopen(p.c_str(), "wb");
        if (!f) return false;
        bool ok = fwrite(d, 1, n, f) == n;
        return fclose(f) == 0 && ok && m_insert_module(m, p.c_str());
    }

    // A program of random bytes with the start flag, at a random place.
    bool zufallsprogramm() {
        std::vector<uint8_t> d(16 + 1 + zahl(8192));
        for (auto& b : d) b = (uint8_t)rnd();
        memcpy(d.data(), "TAL\x01", 4);
        static const uint8_t banken[] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x10, 0x40, 0xFD};
        uint8_t bank = banken[zahl(sizeof banken)];
        uint16_t adr = bank == 0 ? (uint16_t)(0x0800 + zahl(0xB000)) : (uint16_t)rnd();
        d[4] = adr & 0xFF;
        d[5] = adr >> 8;
        d[6] = bank;
        d[7] = 1;
        uint32_t n = (uint32_t)d.size() - 16 + (zahl(8) == 0 ? zahl(1000) : 0);
        memcpy(&d[12], &n, 4);
        const std::string p = tmp + "/zufall.tal";
        return schreiben(p, d) && m_load_program(m, p.c_str());
    }

    // One step of random outside events before a frame.
    void ereignisse(const std::string& prog, bool alle) {
        uint32_t w = zahl(1000);
        if (alle || w < 60) { // keys: real make codes, extended ones, any byte
            static const uint8_t echt[] = {0x1C, 0x32, 0x5A, 0x29, 0x12, 0x59, 0x14, 0x11,
                                           0x66, 0x76, 0x75, 0x72, 0x6B, 0x74, 0x0D, 0x05};
            uint8_t code = zahl(3) ? echt[zahl(sizeof echt)] : (uint8_t)rnd();
            int n = 1 + (int)zahl(zahl(10) == 0 ? 40 : 3); // sometimes a burst beyond the queue
            for (int i = 0; i < n; i++) m_key(m, zahl(4) == 0, code, (uint8_t)zahl(2));
            tasten += n;
        }
        if (alle || w < 200) {
            m_mouse(m, (int32_t)zahl(1400) - 300, (int32_t)zahl(800) - 200, (uint8_t)rnd());
            if (zahl(4) == 0) m->mouse_wheel = (uint8_t)(m->mouse_wheel + (zahl(2) ? 1 : -1));
            maus++;
        }
        if (alle || selten(600)) {
            int d = (int)zahl(3), i = (int)zahl((uint32_t)images.size());
            neues_image(i);
            m_mount(m, d, images[i].c_str());
            mounts++;
        }
        if (alle || selten(900)) m_eject(m, (int)zahl(4));
        if (alle || selten(3000)) {
            modul(false);
            module++;
        }
        if (alle || selten(4000)) m_eject_module(m);
        if (alle || selten(2000)) m_set_pal(m, zahl(2));
        if (alle || selten(1500)) {
            m_reset(m, zahl(2) == 0);
            resets++;
            // After some resets the program comes back, as a user loads it again.
            if (zahl(2)) laden(prog);
        }
    }

    void laden(const std::string& prog) {
        if (prog.empty())
            zufallsprogramm();
        else
            m_load_program(m, prog.c_str());
    }

    void bild() {
        int16_t puffer[2048 * 2];
        alarm(30);
        m_frame(m);
        alarm(0);
        while (m_audio_read(m, puffer, 2048) == 2048) {}
        bilder++;
    }
};

} // namespace

int main(int argc, char** argv) {
    // The allocator's per-thread cache counts as in use in its statistics;
    // without it the bytes in use are exact. The run starts itself again
    // with the cache off.
    if (!getenv("ZV_DAUERLAUF_NEU")) {
        setenv("ZV_DAUERLAUF_NEU", "1", 1);
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        execv("/proc/self/exe", argv);
        perror("zv_dauerlauf: execv");
        return 2;
    }
    const char* roms = nullptr;
    std::string tmp;
    double minuten = 10;
    int zufall = 0;
    unsigned seed = 1;
    uint32_t haeufig = 1;
    bool pruefen = true;
    std::vector<std::string> progs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--roms" && v)
            roms = argv[++i];
        else if (a == "--tmp" && v)
            tmp = argv[++i];
        else if (a == "--minuten" && v)
            minuten = atof(argv[++i]);
        else if (a == "--zufall" && v)
            zufall = atoi(argv[++i]);
        else if (a == "--seed" && v)
            seed = (unsigned)strtoul(argv[++i], nullptr, 10);
        else if (a == "--haeufig" && v)
            haeufig = (uint32_t)atoi(argv[++i]);
        else if (a == "--ohne-speicherpruefung")
            pruefen = false;
        else if (a[0] == '-') {
            fprintf(stderr, "zv_dauerlauf: unbekannt: %s\n", a.c_str());
            return 2;
        } else
            progs.push_back(a);
    }
    if (!roms || tmp.empty()) {
        fprintf(stderr, "zv_dauerlauf: --roms DIR und --tmp DIR fehlen\n");
        return 2;
    }
    for (int i = 0; i < zufall; i++) progs.push_back(""); // "" = random bytes
    signal(SIGALRM, haengt);
    // Fixed allocator thresholds: large blocks always come from and go back
    // to the system, so resident memory shows what is really held and not
    // what the allocator keeps cached after a module was freed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);

    Lauf l;
    l.rnd.seed(seed);
    l.haeufig = haeufig ? haeufig : 1;
    l.tmp = tmp;
    for (int i = 0; i < 4; i++) l.images.push_back(tmp + "/disk" + std::to_string(i) + ".img");
    l.m = m_new(roms, true);
    if (!l.m) {
        fprintf(stderr, "zv_dauerlauf: keine Maschine aus %s\n", roms);
        return 2;
    }
    l.m->audio_on = 1;
    // SD-RAM is allocated lazily by the host; a random program touching new
    // pages is not a leak, so every page is made resident first.
    memset(l.m->sdram, 0, SDRAM_SIZE);

    // Warm-up: every kind of event once, the largest module once, so that
    // buffers and allocator pools have reached their size.
    l.modul(true);
    l.ereignisse("", true);
    l.zufallsprogramm();
    for (int i = 0; i < 120; i++) l.bild();
    m_eject_module(l.m);
    // One-time allocations of the C library (output buffer, time zone data
    // for the clock) happen here and not in the measured span.
    uint8_t uhr[7];
    rtc_jetzt(l.m, uhr);
    printf("Dauerlauf: %zu Programme zu %.2f emulierten Minuten\n", progs.size(), minuten);
    fflush(stdout);
    const Status vorher = messen();

    const uint64_t je_programm = (uint64_t)(minuten * 60 * 59.95 + 0.5);
    int nr = 0;
    for (const std::string& prog : progs) {
        nr++;
        m_reset(l.m, true);
        l.laden(prog);
        const uint64_t b0 = l.bilder;
        for (uint64_t i = 0; i < je_programm; i++) {
            l.ereignisse(prog, false);
            l.bild();
        }
        const Status jetzt = messen();
        printf("Programm %d (%s): %llu Bilder, VmRSS %ld kB, VmHWM %ld kB, belegt %ld\n", nr,
               prog.empty() ? "Zufall" : prog.c_str(), (unsigned long long)(l.bilder - b0),
               jetzt.rss_kb, jetzt.hwm_kb, jetzt.belegt);
        fflush(stdout);
    }
    m_eject_module(l.m);
    for (int d = 0; d < DRIVES; d++) m_eject(l.m, d);
    const Status nachher = messen();
    printf(
        "Dauerlauf: %d Programme, %.1f emulierte Minuten, %llu Bilder, %llu Resets, "
        "%llu Disk-Wechsel, %llu Module, %llu Tasten, %llu Mausschritte\n",
        nr, l.bilder / 59.95 / 60, (unsigned long long)l.bilder, (unsigned long long)l.resets,
        (unsigned long long)l.mounts, (unsigned long long)l.module, (unsigned long long)l.tasten,
        (unsigned long long)l.maus);
    printf(
        "Speicher: VmRSS %ld -> %ld kB, VmHWM %ld -> %ld kB, belegt %ld -> %ld Bytes, "
        "Deskriptoren %d -> %d\n",
        vorher.rss_kb, nachher.rss_kb, vorher.hwm_kb, nachher.hwm_kb, vorher.belegt, nachher.belegt,
        vorher.fds, nachher.fds);
    m_free(l.m);
    int rc = 0;
    if (nachher.fds > vorher.fds) {
        fprintf(stderr, "zv_dauerlauf: %d Deskriptoren mehr offen\n", nachher.fds - vorher.fds);
        rc = 1;
    }
    // The bytes handed out by the allocator and the peak must not grow at
    // all; resident memory by at most four pages (stack, C library).
    if (pruefen && (nachher.belegt > vorher.belegt || nachher.rss_kb > vorher.rss_kb + 16 ||
                    nachher.hwm_kb > vorher.hwm_kb)) {
        fprintf(stderr, "zv_dauerlauf: Speicher gewachsen\n");
        rc = 1;
    }
    return rc;
}
