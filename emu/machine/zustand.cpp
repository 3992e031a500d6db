// Machine state files. The machine record is saved whole, as this build lays
// it out, so that no field of any device can be left behind: the header
// carries the record's size and a format version, and a file of another
// build's layout is refused instead of misread. What the record cannot
// carry is written beside it: SD-RAM (its non-zero pages), the module image,
// the window as the processor sees it, and for each drive the image file it
// holds with the file's identity and a checksum of its contents. Pointers in
// the saved record are cleared; a load sets them for the machine it fills.
//
// A loaded record is outside input: every field that the devices use as an
// index, a divisor or a loop bound is checked before the machine takes it.
//
// Layout (header little-endian, record and sections in host order, guarded
// by the byte-order mark):
//   "TZUSTAND"  version u32  byte-order mark u32 (0x01020304 as stored by
//   the host)  record size u64  file length u64  checksum u64 (over
//   everything after the header)
//   record (sizeof(Machine) bytes)
//   flags u32 (bit 0 SD-RAM)
//   module length u32, module bytes
//   window (65536 bytes)
//   SD-RAM, when present: page count u32, then per page index u32 and 4096
//   bytes (pages in ascending order; pages not named are zero)
//   three drives: present u8; if present path length u16, path, size u64,
//   device u64, inode u64, checksum u64
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "geraete.h"
#include "talviren.h"

namespace {

const char MAGIC[8] = {'T', 'Z', 'U', 'S', 'T', 'A', 'N', 'D'};
constexpr uint32_t BYTE_ORDER_MARK = 0x01020304;
constexpr size_t HEADER = 40;
constexpr uint32_t PAGE = 4096;
constexpr uint32_t PAGES = SDRAM_SIZE / PAGE;
// The largest file this build can write: the header, the record, the
// sections with a full module, every SD-RAM page and three longest paths.
constexpr uint64_t FILE_MAX = HEADER + sizeof(Machine) + 4 + 4 + MODULE_MAX + WINDOW_SIZE + 4 +
                              uint64_t(PAGES) * (4 + PAGE) + 3 * (1 + 2 + DRIVE_PATH_MAX + 32);

void fehler(char* err, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void fehler(char* err, size_t n, const char* fmt, ...) {
    if (!n) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, n, fmt, ap);
    va_end(ap);
}

// 64-bit checksum: FNV-1a over 8-byte words and then the tail bytes. Each
// step is a bijection of the running value, so any one changed word (or
// byte) changes the result.
struct Summe {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0x100000001B3ull;
        }
        for (; n; --n, ++p) h = (h ^ *p) * 0x100000001B3ull;
    }
};

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t rd32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t rd64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A growing output buffer; `ok` turns false when memory runs out.
struct Puffer {
    uint8_t* p = nullptr;
    size_t n = 0, cap = 0;
    bool ok = true;
    ~Puffer() { std::free(p); }
    void add(const void* d, size_t len) {
        if (!ok) return;
        if (n + len > cap) {
            size_t neu = cap ? cap : 1 << 20;
            while (neu < n + len) neu *= 2;
            uint8_t* q = static_cast<uint8_t*>(std::realloc(p, neu));
            if (!q) {
                ok = false;
                return;
            }
            p = q;
            cap = neu;
        }
        std::memcpy(p + n, d, len);
        n += len;
    }
    template <class T>
    void wert(T v) {
        add(&v, sizeof v);
    }
};

// Bounds-checked reading of the sections.
struct Leser {
    const uint8_t* p;
    size_t n;
    bool ok = true;
    const uint8_t* nimm(size_t len) {
        if (!ok || len > n) {
            ok = false;
            return nullptr;
        }
        const uint8_t* r = p;
        p += len;
        n -= len;
        return r;
    }
    template <class T>
    T wert() {
        T v{};
        if (const uint8_t* q = nimm(sizeof v)) std::memcpy(&v, q, sizeof v);
        return v;
    }
};

// Identity and contents of one image file.
struct Abdruck {
    uint64_t size, dev, ino, sum;
};

bool abdruck(int fd, Abdruck* a) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    a->size = uint64_t(st.st_size);
    a->dev = uint64_t(st.st_dev);
    a->ino = uint64_t(st.st_ino);
    Summe s;
    constexpr size_t BLOCK = 1 << 16;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(BLOCK));
    if (!block) return false;
    bool ok = true;
    for (uint64_t pos = 0; ok && pos < a->size;) {
        const ssize_t r = pread(fd, block, BLOCK, off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
            ok = false;
        else {
            s.add(block, size_t(r));
            pos += uint64_t(r);
        }
    }
    std::free(block);
    a->sum = s.h;
    return ok;
}

// ---- the record's fields that index, divide or bound a loop ------------

// Empty when the record can run; else which field is out of its range.
const char* feld_falsch(const Machine* m) {
    if (m->module_len < 0 || uint32_t(m->module_len) > MODULE_MAX) return "Modullaenge";
    if (m->module_present > 1) return "Modul";
    if (!m->module_present && m->module_len) return "Modullaenge";
    if (m->key_count < 0 || m->key_count > KEY_QUEUE) return "Tastenpuffer";
    if (m->tick_rest < 0 || m->tick_rest > 7) return "Taktrest";
    if (m->line_phase < 0 || m->line_phase >= LINE_PHASE) return "Zeilenphase";
    // A century either way covers every clock setting (two-digit years).
    const int64_t hundert_jahre = int64_t(100) * 366 * 86400;
    if (m->rtc_offset < -hundert_jahre || m->rtc_offset > hundert_jahre) return "Uhr";
    const Video& v = m->vid;
    if (v.lines_per_frame != LINES_NTSC && v.lines_per_frame != LINES_PAL) return "Zeilenzahl";
    if (v.raster_line < 0 || v.raster_line >= v.lines_per_frame) return "Rasterzeile";
    if (v.disp_line < -1 || v.disp_line >= v.lines_per_frame) return "Anzeigezeile";
    if (v.conv_pos < 0 || v.conv_pos > VID_W) return "Wandlerposition";
    if (v.glow_head > 2) return "Leuchtspur";
    if (m->cop.state > COP_HALTED) return "Copper";
    if (m->audio_count < 0 || m->audio_count > 64) return "Tonmittel";
    if (m->audio_phase < 0 || m->audio_phase >= 1000000) return "Tonphase";
    if (m->audio_wr - m->audio_rd > AUDIO_RING) return "Tonpuffer";
    const Orgel& o = m->orgel;
    if (o.live) return "Orgel";
    for (const OrgelVoice& s : o.v)
        if (s.env_state > ENV_RELEASE) return "Orgel-Huellkurve";
    if (o.echo_len > 0x7FFF || o.echo_index > 0x7FFF || o.echo_phase > 31) return "Orgel-Echo";
    for (int d = 0; d < DRIVES; ++d) {
        const Laufwerk& lw = m->drive[d];
        if (lw.read_only > 1 || lw.growable > 1) return "Laufwerk";
        if (std::memchr(lw.path, 0, sizeof lw.path) == nullptr) return "Laufwerkspfad";
        if (((m->disk_status >> d) & 1) != (lw.path[0] != 0)) return "Laufwerksstatus";
    }
    return nullptr;
}

// Clears what points into this process: host memory, descriptors, the
// processor's hooks and the tables built from them.
void zeiger_loeschen(Machine* k) {
    k->cpu.ctx = nullptr;
    k->cpu.rd = nullptr;
    k->cpu.wr = nullptr;
    k->cpu.rd_pages = nullptr;
    k->cpu.wr_pages = nullptr;
    k->vor_befehl = nullptr;
    k->debug = nullptr;
    k->sdram = nullptr;
    k->window = nullptr;
    k->module_data = nullptr;
    for (Laufwerk& d : k->drive) d.fd = -1;
    std::memset(&k->karte, 0, sizeof k->karte);
    Orgel& o = k->orgel;
    o.mem_ram = o.mem_sdram = o.mem_window = nullptr;
    std::memset(o.bank, 0, sizeof o.bank);
    std::memset(o.ln.base, 0, sizeof o.ln.base);
}

void schliessen(Machine* k) {
    for (Laufwerk& d : k->drive)
        if (d.fd >= 0) {
            close(d.fd);
            d.fd = -1;
        }
}

} // namespace

bool m_save_state(Machine* m, const char* path, char* err, size_t err_size) {
    if (err_size) err[0] = 0;
    if (!path || !*path) {
        fehler(err, err_size, "Zustand: kein Dateiname");
        return false;
    }
    // The file is renamed into place when complete; over a device or a pipe
    // that would put a file in its place (as root even over /dev/null).
    struct stat ziel;
    if (stat(path, &ziel) == 0 && !S_ISREG(ziel.st_mode)) {
        fehler(err, err_size, "Zustand '%s': keine gewoehnliche Datei", path);
        return false;
    }
    // The drives first: a file that is not the one mounted any more, or
    // cannot be read, makes a state that could never be loaded.
    Abdruck ab[DRIVES] = {};
    for (int d = 0; d < DRIVES; ++d) {
        const Laufwerk& lw = m->drive[d];
        if (lw.fd < 0) continue;
        struct stat st;
        if (!abdruck(lw.fd, &ab[d])) {
            fehler(err, err_size, "Zustand '%s': Laufwerk %d nicht lesbar", path, d);
            return false;
        }
        if (!lw.path[0] || stat(lw.path, &st) != 0 || uint64_t(st.st_dev) != ab[d].dev ||
            uint64_t(st.st_ino) != ab[d].ino) {
            fehler(err, err_size,
                   "Zustand '%s': die Datei von Laufwerk %d ('%s') wurde verschoben oder ersetzt",
                   path, d, lw.path);
            return false;
        }
    }
    Machine* k = static_cast<Machine*>(std::malloc(sizeof(Machine)));
    if (!k) {
        fehler(err, err_size, "Zustand '%s': kein Speicher", path);
        return false;
    }
    std::memcpy(k, m, sizeof(Machine));
    // The chip's working copy goes back into its record; the loaded machine
    // takes the record up as after any register write.
    if (k->orgel.live) orgel_sync(&k->orgel);
    std::memcpy(k->window_buf, m->window, WINDOW_SIZE);
    zeiger_loeschen(k);

    Puffer b;
    uint8_t kopf[HEADER] = {};
    b.add(kopf, HEADER);
    b.add(k, sizeof(Machine));
    std::free(k);
    b.wert<uint32_t>(m->sdram ? 1 : 0);
    b.wert<uint32_t>(m->module_present ? uint32_t(m->module_len) : 0);
    if (m->module_present && m->module_len) b.add(m->module_data, size_t(m->module_len));
    b.add(m->window, WINDOW_SIZE);
    if (m->sdram) {
        static const uint8_t null[PAGE] = {};
        uint32_t n = 0;
        for (uint32_t i = 0; i < PAGES; ++i)
            if (std::memcmp(m->sdram + size_t(i) * PAGE, null, PAGE) != 0) ++n;
        b.wert<uint32_t>(n);
        for (uint32_t i = 0; i < PAGES; ++i) {
            const uint8_t* s = m->sdram + size_t(i) * PAGE;
            if (std::memcmp(s, null, PAGE) == 0) continue;
            b.wert<uint32_t>(i);
            b.add(s, PAGE);
        }
    }
    for (int d = 0; d < DRIVES; ++d) {
        const Laufwerk& lw = m->drive[d];
        b.wert<uint8_t>(lw.fd >= 0 ? 1 : 0);
        if (lw.fd < 0) continue;
        const uint16_t len = uint16_t(std::strlen(lw.path));
        b.wert<uint16_t>(len);
        b.add(lw.path, len);
        b.wert<uint64_t>(ab[d].size);
        b.wert<uint64_t>(ab[d].dev);
        b.wert<uint64_t>(ab[d].ino);
        b.wert<uint64_t>(ab[d].sum);
    }
    if (!b.ok) {
        fehler(err, err_size, "Zustand '%s': kein Speicher", path);
        return false;
    }
    Summe s;
    s.add(b.p + HEADER, b.n - HEADER);
    std::memcpy(b.p, MAGIC, 8);
    le32(b.p + 8, STATE_VERSION);
    std::memcpy(b.p + 12, &BYTE_ORDER_MARK, 4);
    le64(b.p + 16, sizeof(Machine));
    le64(b.p + 24, b.n);
    le64(b.p + 32, s.h);

    // Under a temporary name in the same folder, renamed when complete.
    const size_t plen = std::strlen(path);
    char* tmp = static_cast<char*>(std::malloc(plen + 8));
    if (!tmp) {
        fehler(err, err_size, "Zustand '%s': kein Speicher", path);
        return false;
    }
    std::memcpy(tmp, path, plen);
    std::memcpy(tmp + plen, ".XXXXXX", 8);
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        fehler(err, err_size, "Zustand '%s' nicht schreibbar: %s", path, std::strerror(errno));
        std::free(tmp);
        return false;
    }
    bool ok = true;
    for (size_t pos = 0; ok && pos < b.n;) {
        const ssize_t w = write(fd, b.p + pos, b.n - pos);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            pos += size_t(w);
    }
    const int fehlernr = errno;
    // mkostemp makes the file private; a state file is an ordinary file.
    const mode_t maske = umask(0);
    umask(maske);
    fchmod(fd, 0666 & ~maske);
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(tmp, path) == 0) {
        std::free(tmp);
        return true;
    }
    fehler(err, err_size, "Zustand '%s' nicht schreibbar: %s", path,
           std::strerror(ok ? errno : fehlernr));
    std::remove(tmp);
    std::free(tmp);
    return false;
}

bool m_load_state(Machine* m, const char* path, char* err, size_t err_size) {
    if (err_size) err[0] = 0;
    if (!path || !*path) {
        fehler(err, err_size, "Zustand: kein Dateiname");
        return false;
    }
    // The whole file, bounded by the largest one this build writes.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fehler(err, err_size, "Zustand '%s' nicht lesbar%s%s", path, fd < 0 ? ": " : "",
               fd < 0 ? std::strerror(errno) : "");
        if (fd >= 0) close(fd);
        return false;
    }
    const uint64_t groesse = uint64_t(st.st_size);
    uint8_t kopf[HEADER] = {};
    const ssize_t kn = pread(fd, kopf, HEADER, 0);
    if (kn < 8 || std::memcmp(kopf, MAGIC, 8) != 0) {
        close(fd);
        fehler(err, err_size, "'%s' ist keine Zustandsdatei", path);
        return false;
    }
    if (kn < ssize_t(HEADER)) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' ist abgeschnitten", path);
        return false;
    }
    const uint32_t version = rd32(kopf + 8);
    if (version != STATE_VERSION) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' hat Version %u, dieses Programm liest Version %u", path,
               version, STATE_VERSION);
        return false;
    }
    uint32_t marke;
    std::memcpy(&marke, kopf + 12, 4);
    if (marke != BYTE_ORDER_MARK) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' stammt von einem Rechner anderer Bytefolge", path);
        return false;
    }
    const uint64_t satz = rd64(kopf + 16);
    if (satz != sizeof(Machine)) {
        close(fd);
        fehler(err, err_size,
               "Zustand '%s' gehoert zu einer Maschine von %llu Bytes, diese hat %zu", path,
               (unsigned long long)satz, sizeof(Machine));
        return false;
    }
    const uint64_t laenge = rd64(kopf + 24);
    if (laenge > FILE_MAX || laenge < HEADER + sizeof(Machine)) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' ist beschaedigt (Laenge %llu)", path,
               (unsigned long long)laenge);
        return false;
    }
    if (groesse < laenge) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' ist abgeschnitten (%llu von %llu Bytes)", path,
               (unsigned long long)groesse, (unsigned long long)laenge);
        return false;
    }
    if (groesse > laenge) {
        close(fd);
        fehler(err, err_size, "Zustand '%s' ist beschaedigt (%llu Bytes zu viel)", path,
               (unsigned long long)(groesse - laenge));
        return false;
    }
    uint8_t* daten = static_cast<uint8_t*>(std::malloc(size_t(laenge)));
    bool gelesen = daten != nullptr;
    for (size_t pos = 0; gelesen && pos < laenge;) {
        const ssize_t r = pread(fd, daten + pos, size_t(laenge) - pos, off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
            gelesen = false;
        else
            pos += size_t(r);
    }
    close(fd);
    if (!gelesen) {
        std::free(daten);
        fehler(err, err_size, daten ? "Zustand '%s' nicht lesbar" : "Zustand '%s': kein Speicher",
               path);
        return false;
    }
    Summe s;
    s.add(daten + HEADER, size_t(laenge) - HEADER);
    if (s.h != rd64(kopf + 32)) {
        std::free(daten);
        fehler(err, err_size, "Zustand '%s' ist beschaedigt (Pruefsumme falsch)", path);
        return false;
    }

    // Everything goes into a scratch machine; the running one is touched
    // only once all of it has been read and checked.
    Machine* k = static_cast<Machine*>(std::calloc(1, sizeof(Machine)));
    uint8_t* sdram = nullptr;
    uint8_t* modul = nullptr;
    const char* falsch = nullptr;
    char grund[DRIVE_PATH_MAX + 200] = "";
    Leser l{daten + HEADER, size_t(laenge) - HEADER};
    if (!k) falsch = "kein Speicher";
    if (!falsch) {
        std::memcpy(k, l.nimm(sizeof(Machine)), sizeof(Machine));
        for (Laufwerk& d : k->drive) d.fd = -1;
        falsch = feld_falsch(k);
    }
    const uint32_t flags = l.wert<uint32_t>();
    const uint32_t modul_len = l.wert<uint32_t>();
    if (!falsch && (flags > 1 || modul_len != uint32_t(k->module_present ? k->module_len : 0) ||
                    (k->module_present && !(flags & 1))))
        falsch = "Modul";
    if (!falsch && modul_len) {
        const uint8_t* q = l.nimm(modul_len);
        modul = q ? static_cast<uint8_t*>(std::malloc(modul_len)) : nullptr;
        if (!q)
            falsch = "Modul";
        else if (!modul)
            falsch = "kein Speicher";
        else
            std::memcpy(modul, q, modul_len);
    }
    const uint8_t* fenster = l.nimm(WINDOW_SIZE);
    if (!falsch && (flags & 1)) {
        sdram = static_cast<uint8_t*>(std::calloc(1, SDRAM_SIZE));
        if (!sdram) falsch = "kein Speicher";
        const uint32_t n = l.wert<uint32_t>();
        int64_t vorige = -1;
        for (uint32_t i = 0; !falsch && i < n && l.ok; ++i) {
            const uint32_t seite = l.wert<uint32_t>();
            const uint8_t* q = l.nimm(PAGE);
            if (!q || seite >= PAGES || int64_t(seite) <= vorige)
                falsch = "SD-RAM";
            else
                std::memcpy(sdram + size_t(seite) * PAGE, q, PAGE);
            vorige = seite;
        }
    }
    if (!falsch && !l.ok) falsch = "Aufbau";
    if (!falsch) {
        for (int d = 0; d < DRIVES && !falsch && !grund[0]; ++d) {
            Laufwerk& lw = k->drive[d];
            const uint8_t da = l.wert<uint8_t>();
            if (da > 1 || da != (lw.path[0] != 0)) {
                falsch = "Laufwerk";
                break;
            }
            if (!da) continue;
            const uint16_t len = l.wert<uint16_t>();
            const uint8_t* q = l.nimm(len);
            Abdruck soll;
            soll.size = l.wert<uint64_t>();
            soll.dev = l.wert<uint64_t>();
            soll.ino = l.wert<uint64_t>();
            soll.sum = l.wert<uint64_t>();
            if (!q || len >= DRIVE_PATH_MAX || std::memcmp(q, lw.path, len) != 0 || lw.path[len] ||
                soll.size / SECTOR != lw.sectors) {
                falsch = "Laufwerk";
                break;
            }
            // The same file it held, opened as it was: a descriptor only for
            // a regular file, without waiting on anything else.
            const int f =
                open(lw.path, (lw.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
            Abdruck ist;
            if (f < 0) {
                std::snprintf(grund, sizeof grund, "Laufwerk %d: '%s' nicht %s (%s)", d, lw.path,
                              lw.read_only ? "lesbar" : "beschreibbar", std::strerror(errno));
                break;
            }
            lw.fd = f;
            if (fcntl(f, F_SETFL, 0) != 0 || !abdruck(f, &ist)) {
                std::snprintf(grund, sizeof grund, "Laufwerk %d: '%s' ist kein lesbares Image", d,
                              lw.path);
            } else if (ist.dev != soll.dev || ist.ino != soll.ino) {
                std::snprintf(grund, sizeof grund,
                              "Laufwerk %d: '%s' ist nicht mehr die Datei von damals", d, lw.path);
            } else if (ist.size != soll.size || ist.sum != soll.sum) {
                std::snprintf(grund, sizeof grund,
                              "Laufwerk %d: '%s' hat sich seit dem Speichern geaendert", d,
                              lw.path);
            }
        }
    }
    if (!falsch && !grund[0] && (!l.ok || l.n != 0)) falsch = "Aufbau";
    if (falsch || grund[0]) {
        if (grund[0])
            fehler(err, err_size, "Zustand '%s' nicht geladen: %s", path, grund);
        else if (!std::strcmp(falsch, "kein Speicher"))
            fehler(err, err_size, "Zustand '%s': kein Speicher", path);
        else
            fehler(err, err_size, "Zustand '%s' ist beschaedigt (%s)", path, falsch);
        if (k) schliessen(k);
        std::free(k);
        std::free(sdram);
        std::free(modul);
        std::free(daten);
        return false;
    }

    // The swap. What belongs to the host stays the running machine's: its
    // audio device decision and a window shared with the DAZUD service (the
    // service owns the mailbox there; the loaded bytes go to the machine's
    // own window, which the bridge overwrites when the service stops).
    std::memcpy(k->window_buf, fenster, WINDOW_SIZE);
    std::free(daten);
    k->module_name[sizeof k->module_name - 1] = 0;
    k->save_path[sizeof k->save_path - 1] = 0;
    k->cpu.ctx = m;
    k->cpu.rd = bus_hook_rd;
    k->cpu.wr = bus_hook_wr;
    k->cpu.rd_pages = nullptr; // set by the scheduler for each run
    k->cpu.wr_pages = nullptr;
    // A debugger attached to the running machine stays attached, with its
    // hook and, while it watches, its bus hooks (wrappers of the two above).
    k->vor_befehl = m->vor_befehl;
    k->debug = m->debug;
    if (m->debug) {
        k->cpu.rd = m->cpu.rd;
        k->cpu.wr = m->cpu.wr;
    }
    k->sdram = sdram;
    k->module_data = modul;
    k->audio_on = m->audio_on;
    const bool geteilt = m->window != m->window_buf;
    uint8_t* geteiltes = m->window;
    // The Orgel maps its sample banks anew at its next tick; its lane tables
    // are rebuilt from the record.
    Orgel& o = k->orgel;
    o.mem_ram = o.mem_sdram = o.mem_window = nullptr;
    std::memset(o.bank, 0, sizeof o.bank);
    std::memset(o.ln.base, 0, sizeof o.ln.base);
    std::memset(o.ln.tab_key, 0, sizeof o.ln.tab_key);
    std::memset(&k->karte, 0, sizeof k->karte);

    schliessen(m);
    std::free(m->sdram);
    std::free(m->module_data);
    std::memcpy(m, k, sizeof(Machine));
    std::free(k);
    m->window = geteilt ? geteiltes : m->window_buf;
    bus_karte_bauen(m);
    tick_extra_neu(m);
    irq_neu(m);
    return true;
}
