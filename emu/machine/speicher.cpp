// Storage: the disk controller with its sector buffers, the module slot with
// its save file, and the TAL program loader with its mailbox.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geraete.h"
#include "talviren.h"

namespace {

// Whole-buffer positioned transfers; false on any error or short count.
bool alles_lesen(int fd, uint8_t* p, size_t n, off_t pos) {
    while (n) {
        const ssize_t r = pread(fd, p, n, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        pos += r;
    }
    return true;
}

bool alles_schreiben(int fd, const uint8_t* p, size_t n, off_t pos) {
    while (n) {
        const ssize_t r = pwrite(fd, p, n, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        pos += r;
    }
    return true;
}

// Write of v to $C900. The error flag stays 1 unless the command completes.
void disk_befehl(Machine* m, uint8_t v) {
    const uint8_t* r = m->io_regs + 0x900;
    const uint32_t b = r[0x0C] & 15;
    uint32_t n = r[0x0D];
    if (n == 0)
        n = 1;
    else if (b + n > SECTOR_BUFS)
        n = SECTOR_BUFS - b;
    m->disk_error = 1;
    const uint8_t d = r[0x01];
    const uint32_t s =
        uint32_t(r[2]) | uint32_t(r[3]) << 8 | uint32_t(r[4]) << 16 | uint32_t(r[5]) << 24;
    if (d >= DRIVES || m->drive[d].fd < 0 || (v != 1 && v != 2)) return;
    Laufwerk& lw = m->drive[d];
    const uint64_t ende = uint64_t(s) + n;
    if (!lw.growable && ende > lw.sectors) return;
    if (v == 1) {
        std::memset(m->sector_buf[b], 0, size_t(n) * SECTOR);
        for (uint32_t i = 0; i < n; ++i) {
            if (uint64_t(s) + i >= lw.sectors) break;
            if (!alles_lesen(lw.fd, m->sector_buf[b + i], SECTOR,
                             off_t((uint64_t(s) + i) * SECTOR)))
                return;
        }
    } else {
        if (lw.read_only) return;
        // The sector count is 32 bits wide; an image cannot grow past it.
        if (ende > UINT32_MAX) return;
        // pwrite hands the data to the host at once: other readers of the
        // file see it as soon as the command returns.
        if (!alles_schreiben(lw.fd, m->sector_buf[b], size_t(n) * SECTOR,
                             off_t(uint64_t(s) * SECTOR)))
            return;
        if (ende > lw.sectors) lw.sectors = uint32_t(ende);
    }
    m->disk_error = 0;
}

void laufwerk_leeren(Machine* m, int d) {
    Laufwerk& lw = m->drive[d];
    if (lw.fd >= 0) {
        close(lw.fd);
        lw.fd = -1;
        m->disk_changed |= uint8_t(1 << d);
    }
    lw.sectors = 0;
    lw.read_only = 0;
    lw.growable = 0;
    lw.path[0] = 0;
    m->disk_status &= uint8_t(~(0x11 << d));
}

// Start of the file name: after the later of '/' and '\'.
const char* name_start(const char* path) {
    const char* s = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    if (b && (!s || b > s)) s = b;
    return s ? s + 1 : path;
}

// Save file path of a module: extension replaced by ".sav". False if the
// result does not fit, so that no unrelated, cut-off path is ever used.
bool save_pfad(const char* path, char* out, size_t size) {
    const size_t len = std::strlen(path);
    if (len >= size) return false;
    std::memcpy(out, path, len + 1);
    const char* start = name_start(out);
    char* punkt = std::strrchr(out, '.');
    if (start != out) {
        if (punkt && punkt >= start) *punkt = 0;
    } else if (punkt && punkt != out) {
        *punkt = 0;
    }
    const size_t rest = std::strlen(out);
    if (rest + 4 >= size) return false;
    std::memcpy(out + rest, ".sav", 5);
    return true;
}

} // namespace

// ---- I/O registers -----------------------------------------------------

uint8_t disk_rd(Machine* m, uint16_t off) {
    if (off >= 0xA00) return m->sector_buf[m->io_regs[0x90C] & 15][off - 0xA00];
    switch (off) {
        case 0x900: return uint8_t(m->disk_error << 1);
        case 0x906: return m->disk_status;
        case 0x907: return m->disk_changed;
        case 0x908:
        case 0x909:
        case 0x90A:
        case 0x90B: {
            const uint8_t d = m->io_regs[0x901];
            const uint32_t n = d < DRIVES ? m->drive[d].sectors : 0;
            return uint8_t(n >> (8 * (off - 0x908)));
        }
        default: return m->io_regs[off];
    }
}

void disk_wr(Machine* m, uint16_t off, uint8_t v) {
    if (off >= 0xA00) {
        m->sector_buf[m->io_regs[0x90C] & 15][off - 0xA00] = v;
        return;
    }
    switch (off) {
        case 0x900: disk_befehl(m, v); break;
        case 0x906: break;
        case 0x907: m->disk_changed &= uint8_t(~v); break;
        default: m->io_regs[off] = v; break;
    }
}

uint8_t post_rd(Machine* m, uint8_t a) {
    const Postfach& p = m->post;
    switch (a) {
        case 0x00:
            return uint8_t((p.loaded ? 1 : 0) | (p.start ? 2 : 0) | (m->module_present ? 4 : 0) |
                           (m->no_module_start ? 8 : 0));
        case 0x01: return p.hdr[0];
        case 0x02: return p.hdr[1];
        case 0x03: return p.hdr[2];
        case 0x04: return p.hdr[4];
        case 0x05: return p.hdr[5];
        case 0x06: return p.hdr[6];
        case 0x07: return p.hdr[3];
        case 0x08:
        case 0x09:
        case 0x0A: return uint8_t(p.length >> (8 * (a - 8)));
        case 0x0B: return p.ever ? 1 : 0;
        default: return 0xFF;
    }
}

void post_wr(Machine* m, uint8_t a, uint8_t v) {
    if (a != 0) return;
    if (v & 1) m->post.loaded = 0;
    if (v & 2) m->post.start = 0;
}

// ---- host files --------------------------------------------------------

uint8_t* fread_all(const char* path, size_t* size) {
    *size = 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    if (n <= 0 || n > long(INT32_MAX) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!buf) {
        std::fclose(f);
        return nullptr;
    }
    const size_t got = std::fread(buf, 1, size_t(n), f);
    std::fclose(f);
    if (got != size_t(n)) {
        std::free(buf);
        return nullptr;
    }
    *size = size_t(n);
    return buf;
}

bool m_mount(Machine* m, int d, const char* path) {
    if (d < 0 || d >= DRIVES || !path) return false;
    uint8_t ro = 0;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        ro = 1;
    }
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    uint64_t sectors = st.st_size > 0 ? uint64_t(st.st_size) / SECTOR : 0;
    if (sectors > UINT32_MAX) sectors = UINT32_MAX;
    Laufwerk& lw = m->drive[d];
    if (lw.fd >= 0) close(lw.fd);
    lw.fd = fd;
    lw.read_only = ro;
    lw.growable = 0;
    lw.sectors = uint32_t(sectors);
    // PATH_MAX is DRIVE_PATH_MAX here; where realpath cannot tell, the path
    // as given (cut paths are never kept: a state would name another file).
    static_assert(DRIVE_PATH_MAX >= PATH_MAX, "room for realpath");
    if (!realpath(path, lw.path) &&
        std::snprintf(lw.path, sizeof lw.path, "%s", path) >= int(sizeof lw.path))
        lw.path[0] = 0;
    m->disk_status = uint8_t((m->disk_status & ~(0x11 << d)) | (1 << d) | (ro << (d + 4)));
    m->disk_changed |= uint8_t(1 << d);
    return true;
}

void m_eject(Machine* m, int d) {
    if (d < 0 || d >= DRIVES) return;
    laufwerk_leeren(m, d);
}

bool m_insert_module(Machine* m, const char* path) {
    if (!path || !m->sdram) return false;
    size_t len = 0;
    uint8_t* buf = fread_all(path, &len);
    if (!buf) return false;
    if (len > MODULE_MAX) {
        std::free(buf);
        return false;
    }
    std::free(m->module_data);
    m->module_data = buf;
    m->module_len = int32_t(len);
    m->module_present = 1;
    std::memcpy(m->sdram + MODULE_BASE, buf, len);
    std::snprintf(m->module_name, sizeof m->module_name, "%s", name_start(path));

    // Drive 0 belongs to the new module's save file. When that cannot be
    // used, drive 0 is emptied (its media-changed bit set): whatever it
    // held before, above all the previous module's save file, must not
    // take the new module's saves.
    if (save_pfad(path, m->save_path, sizeof m->save_path)) {
        // Create the save file if missing; an existing one stays as it is.
        if (FILE* f = std::fopen(m->save_path, "ab")) std::fclose(f);
        if (m_mount(m, 0, m->save_path)) {
            m->drive[0].growable = 1;
        } else {
            laufwerk_leeren(m, 0);
            std::fprintf(stderr, "Speicherdatei '%s' nicht nutzbar: Laufwerk 0 leer\n",
                         m->save_path);
        }
    } else {
        m->save_path[0] = 0;
        laufwerk_leeren(m, 0);
        std::fprintf(stderr, "Speicherdatei zu '%s': Pfad zu lang, Laufwerk 0 leer\n", path);
    }
    m_reset(m, false);
    return true;
}

void m_eject_module(Machine* m) {
    if (!m->module_present) return;
    m->module_present = 0;
    std::free(m->module_data);
    m->module_data = nullptr;
    m->module_len = 0;
    m->module_name[0] = 0;
    laufwerk_leeren(m, 0);
    m_reset(m, false);
}

bool m_load_program(Machine* m, const char* path) {
    if (!path) return false;
    size_t size = 0;
    uint8_t* buf = fread_all(path, &size);
    if (!buf) return false;
    if (size < 16 || std::memcmp(buf, "TAL", 3) != 0 || buf[3] != 1) {
        std::free(buf);
        return false;
    }
    const uint8_t* h = buf;
    uint32_t n =
        uint32_t(h[12]) | uint32_t(h[13]) << 8 | uint32_t(h[14]) << 16 | uint32_t(h[15]) << 24;
    if (n > size - 16) n = uint32_t(size - 16);
    const uint32_t base = uint32_t(h[6]) << 16 | uint32_t(h[5]) << 8 | h[4];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = (base + i) & 0xFFFFFF;
        const uint32_t bank = a >> 16;
        if (a < RAM_SIZE)
            m->ram[a] = h[16 + i];
        else if (bank == 0xFF)
            continue;
        else if (m->sdram && !(m->module_present && bank >= 0x40 && bank <= 0x7F))
            m->sdram[a] = h[16 + i];
    }
    std::memcpy(m->post.hdr, h + 4, 7);
    m->post.length = n & 0xFFFFFF;
    m->post.loaded = 1;
    m->post.ever = 1;
    if (h[7] & 1) {
        m->post.start = 1;
        m->cpu.nmi_pending = 1;
    }
    std::free(buf);
    return true;
}
