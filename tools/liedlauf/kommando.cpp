// Command line, one invocation from parsing to exit code, and the
// processor test mode.
#include "liedlauf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

static const char USAGE[] =
    "Aufruf: liedlauf DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.tre]\n"
    "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
    "        liedlauf --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte "
    "ADR]\n";

// The usage text on standard error; the exit code 1.
static int usage() {
    fputs(USAGE, stderr);
    return 1;
}

// A leading $ selects base 16; otherwise strtoll picks the base from the prefix, so 0x10 gives 16
// and 010 gives 8. On failure *out keeps its old value.
int parse_num(const char* text, long long* out) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    long long v;
    if (text[0] == '$') {
        // A lone $ needs its own test: strtoll would convert nothing and leave end on the final
        // zero, which looks like a complete number.
        if (!text[1]) return 0;
        v = strtoll(text + 1, &end, 16);
    } else {
        v = strtoll(text, &end, 0);
    }
    // A character left over means trailing text, and errno reports overflow. strtoll never clears
    // errno itself, hence the reset above.
    if (*end || errno) return 0;
    *out = v;
    return 1;
}

// A number or seconds for an option; false leaves the option unusable.
static bool zahl_wert(const char* text, long long* v) { return parse_num(text, v) != 0; }

static bool sekunden_wert(const char* text, double* v) {
    char* end = nullptr;
    *v = strtod(text, &end);
    // The test for *text refuses an empty value, and the two comparisons also refuse NaN and
    // infinity. The upper bound keeps seconds times clock rate near 10^12 at most, far inside a
    // u64.
    return *text && !*end && *v >= 0.0 && *v <= 1000000.0;
}

struct Optionen {
    const char* datei = nullptr;
    // 0 stands for the tune's own start song.
    long long song = 0;
    double t = 600.0;
    double ab = 0.0;
    // Tells --ab 0 from no --ab at all: both start at cycle 0, but only the former asks tre_begin
    // for a dump.
    int have_ab = 0;
    const char* out = nullptr;
    const char* model = nullptr;
    int clock = -1; // -1 from the tune, 0 PAL, 1 NTSC
    int text = 0, info = 0, stat = 0;
    long long spur = 0;
    const char* cputest = nullptr;
    long long laden = 0, start = 0x0400;
    // Separate flags are needed because 0 is itself a valid address.
    int have_erfolg = 0, have_fehler = 0;
    long long erfolg = 0, fehler = 0;
};

// The options of argv; false when the usage text is the answer (no
// argument, an unknown option, a value that is no number, a second file).
static bool optionen_lesen(int argc, char** argv, Optionen& o) {
    if (argc < 2) return false;
    for (int k = 1; k < argc; k++) {
        const char* a = argv[k];
        const bool has_value = k + 1 < argc;
        const char* v = has_value ? argv[k + 1] : nullptr;
        // Matches an option only when another argument follows. An option left without its value
        // at the end therefore falls through to the test for a leading dash and is refused.
        auto is = [&](const char* name) { return strcmp(a, name) == 0 && has_value; };
        long long n = 0;
        bool ok = true;
        if (is("-s")) {
            ok = zahl_wert(v, &o.song);
        } else if (is("-t")) {
            ok = sekunden_wert(v, &o.t);
        } else if (is("--ab")) {
            ok = sekunden_wert(v, &o.ab);
            o.have_ab = 1;
        } else if (is("-o")) {
            o.out = v;
        } else if (is("--model")) {
            o.model = v;
        } else if (is("--spur")) {
            ok = zahl_wert(v, &o.spur);
        } else if (is("--cputest")) {
            o.cputest = v;
        } else if (is("--laden")) {
            ok = zahl_wert(v, &n);
            // Addresses are reduced to 16 bits, so they can index the 64 KB of RAM directly;
            // $12345 becomes $2345.
            o.laden = n & 0xFFFF;
        } else if (is("--start")) {
            ok = zahl_wert(v, &n);
            o.start = n & 0xFFFF;
        } else if (is("--erfolg")) {
            ok = zahl_wert(v, &n);
            o.erfolg = n & 0xFFFF;
            o.have_erfolg = 1;
        } else if (is("--fehlerbyte")) {
            ok = zahl_wert(v, &n);
            o.fehler = n & 0xFFFF;
            o.have_fehler = 1;
        } else if (strcmp(a, "--pal") == 0) {
            o.clock = 0;
            // Switches without a value skip the extra k++ at the end of the loop, which would
            // otherwise swallow the next argument.
            continue;
        } else if (strcmp(a, "--ntsc") == 0) {
            o.clock = 1;
            continue;
        } else if (strcmp(a, "--text") == 0) {
            o.text = 1;
            continue;
        } else if (strcmp(a, "--info") == 0) {
            o.info = 1;
            continue;
        } else if (strcmp(a, "--stat") == 0) {
            o.stat = 1;
            continue;
        } else if (a[0] == '-') {
            return false;
        } else {
            if (o.datei) return false;
            o.datei = a;
            continue;
        }
        if (!ok) return false;
        k++; // the option's value
    }
    return true;
}

// Limits the trace count to what the int field trace_left can hold; negative counts mean no trace.
static int clamp_trace(long long n) { return n < 0 ? 0 : n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n; }

// Loads a raw memory image, runs it in flat mode and judges it by where the processor stopped and
// by one byte of RAM. Once the run has ended, only the checks asked for decide the exit code.
static int prozessortest(C64* m, const Optionen& o) {
    FILE* f = fopen(o.cputest, "rb");
    if (!f) {
        fprintf(stderr, "liedlauf: %s: %s\n", o.cputest, strerror(errno));
        return 1;
    }
    machine_reset(m, 0, 1);
    // Reads no further than the end of RAM: loading at $0400 takes at most 64512 bytes and ignores
    // the rest of the file.
    size_t n = fread(m->mem.ram + o.laden, 1, 65536 - (size_t)o.laden, f);
    // errno is saved here because fclose may change it before the message is printed.
    int read_err = ferror(f) ? errno : 0;
    fclose(f);
    if (read_err) {
        fprintf(stderr, "liedlauf: %s: %s\n", o.cputest, strerror(read_err));
        return 1;
    }
    Cpu6502& cpu = m->cpu;
    // Also zeroes the cycle counter, so the cycles reported below are those of this run alone.
    memset(&cpu, 0, sizeof cpu);
    cpu_regs_clear(m);
    cpu.pc = (u16)o.start;
    // Sets the interrupt disable flag (0x04) and the unused bit 5 (0x20) of the status byte.
    cpu_set_p(m, 0x24);
    cpu.i_poll = 1;
    cpu.trace_left = clamp_trace(o.spur);
    const clock_t t0 = clock();
    unsigned long long befehle = 0;
    int jam = 0;
    if (cpu_test_run(m, 20000000000ull, &befehle) == RUN_JAM) jam = 1;
    const double sek = (double)(clock() - t0) / CLOCKS_PER_SEC;
    // A very short run can measure as 0 seconds, which must not become a divisor.
    const double mhz = sek > 0 ? (double)cpu.cycle / sek / 1e6 : 0.0;
    printf("%zu Bytes ab $%04lX geladen, Start $%04lX\n", n, (unsigned long)o.laden,
           (unsigned long)o.start);
    printf("steht bei PC=$%04X nach %llu Befehlen und %llu Zyklen (%.2f s, %.0f MHz)%s\n", cpu.pc,
           befehle, (unsigned long long)cpu.cycle, sek, mhz, jam ? " - JAM" : "");
    bool ok = true;
    if (o.have_erfolg) {
        // A test program ends in a jump to itself, so the final PC is the address of that loop and
        // tells which one was reached.
        bool erreicht = cpu.pc == (u16)o.erfolg;
        printf("Erfolgsadresse $%04lX: %s\n", (unsigned long)o.erfolg,
               erreicht ? "erreicht" : "NICHT erreicht");
        ok = ok && erreicht;
    }
    if (o.have_fehler) {
        u8 b = m->mem.ram[o.fehler];
        printf("Fehlerbyte $%04lX = $%02X: %s\n", (unsigned long)o.fehler, b,
               b ? "FEHLER" : "bestanden");
        ok = ok && b == 0;
    }
    fflush(stdout);
    return ok ? 0 : 1;
}

// Exit codes: 0 for success, 1 for usage, file or song number errors and a failed processor test,
// 2 for a file psid_parse refuses, 3 for a BASIC tune.
int liedlauf_main(int argc, char** argv) {
    // A reader that closes the pipe early then causes a write error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    Optionen o;
    if (!optionen_lesen(argc, argv, o)) return usage();
    // The machine of this run, zeroed.
    std::unique_ptr<C64> maschine(new C64());
    C64* m = maschine.get();
    // Comes before the check for a tune file, which the processor test does not need.
    if (o.cputest) return prozessortest(m, o);
    if (!o.datei) return usage();
    if (o.model && strcmp(o.model, "6581") != 0 && strcmp(o.model, "8580") != 0) return usage();

    FILE* in = fopen(o.datei, "rb");
    if (!in) {
        fprintf(stderr, "liedlauf: %s: %s\n", o.datei, strerror(errno));
        return 1;
    }
    std::vector<u8> datei(DATEI_MAX);
    size_t size = fread(datei.data(), 1, DATEI_MAX, in);
    int read_err = ferror(in) ? errno : 0;
    fclose(in);
    if (read_err) {
        fprintf(stderr, "liedlauf: %s: %s\n", o.datei, strerror(read_err));
        return 1;
    }
    SidFile sf;
    const char* msg = "";
    if (psid_parse(datei.data(), size, &sf, &msg) != 0) {
        fprintf(stderr, "liedlauf: %s: %s\n", o.datei, msg);
        return 2;
    }

    RunConfig rc{};
    // The number is limited before the cast to int. Otherwise 4294967297 would typically wrap to 1
    // and pass the range check below.
    rc.song = o.song ? (int)(o.song < -1000000000  ? -1000000000
                             : o.song > 1000000000 ? 1000000000
                                                   : o.song)
                     : sf.start_song;
    if (rc.song < 1 || rc.song > sf.songs) {
        fprintf(stderr, "liedlauf: Lied %d gibt es nicht (1-%d)\n", rc.song, sf.songs);
        return 1;
    }
    // An option overrides the tune. From the tune, only the value 2 selects NTSC; anything else
    // runs as PAL.
    rc.ntsc = o.clock >= 0 ? o.clock : (psid_clock(&sf) == 2);
    rc.model8580 = o.model ? strcmp(o.model, "8580") == 0 : psid_model(&sf) == 2;
    rc.cia = psid_speed(&sf, rc.song);
    const double cps = rc.ntsc ? 1022727.0 : 985248.0;
    Treiber& drv = m->drv;
    // Rounds to the nearest cycle: the default 600 seconds give 591148800 cycles on PAL.
    drv.end = (u64)(o.t * cps + 0.5);
    drv.start = 0;
    if (o.have_ab) {
        drv.start = (u64)(o.ab * cps + 0.5);
        // -t counts from the beginning of the tune, not from --ab. With --ab 700 and the default
        // 600 seconds, the window is empty instead of ending before it starts.
        if (drv.end < drv.start) drv.end = drv.start;
    }
    rc.start_cycles = drv.start;
    char json[2048];
    size_t jlen = json_info(&sf, &rc, json, sizeof json);
    // json_info returns the uncut length, which may exceed what the buffer holds.
    if (jlen > sizeof json - 1) jlen = sizeof json - 1;

    FILE* out = stdout;
    // --info ignores -o and uses standard output. Opening waits until the tune and song are
    // accepted, so a refused run does not truncate an existing file.
    if (o.out && !o.info) {
        out = fopen(o.out, "wb");
        if (!out) {
            fprintf(stderr, "liedlauf: %s: %s\n", o.out, strerror(errno));
            return 1;
        }
    }
    // Fully buffered whatever the output is (a terminal too), so that a
    // block of the stream goes out in one write; the library owns the
    // buffer, which outlives this function for standard output.
    setvbuf(out, nullptr, _IOFBF, 4096);

    if (o.info) {
        tre_begin(m, stdout, 1, 0, 0, 0);
        out_write(m, json, jlen);
        out_write(m, "\n", 1);
        out_flush(m);
        return sf.basic ? 3 : 0;
    }

    // have_ab requests the dump, since a stream that starts mid-tune lacks the register writes
    // before it.
    tre_begin(m, out, o.text, drv.start, drv.end, o.have_ab);
    tre_header(m, json, jlen);
    if (sf.basic) {
        // A BASIC tune is not run, so the pending dump is cancelled and the stream is closed at
        // its start cycle with just the header before it.
        m->tre.dump_pending = 0;
        tre_end(m, drv.start);
        out_close(m);
        return 3;
    }

    // clock() measures processor time, so time spent waiting for a slow reader of the output
    // hardly counts.
    const clock_t t0 = clock();
    tune_setup(m, &sf, &rc);
    m->cpu.trace_left = clamp_trace(o.spur);
    tune_loop(m, &sf);
    tre_end(m, drv.end);
    out_close(m);
    if (o.stat) {
        const double sek = (double)(clock() - t0) / CLOCKS_PER_SEC;
        const double lied = (double)m->cpu.cycle / cps;
        // Statistics go to standard error so they cannot mix with a stream on standard output. An
        // init_return still at NIE means init never came back.
        fprintf(stderr,
                "liedlauf: %llu Schreibzugriffe, Ende bei Zyklus %llu (%.1f s Lied)%s, init %s, "
                "%llu play-Aufrufe, "
                "%.4f s Rechenzeit (%.0fx Echtzeit), %llu OSC3/ENV3-Lesungen\n",
                (unsigned long long)m->tre.writes_count, (unsigned long long)drv.end,
                (double)drv.end / cps, drv.jammed ? " - JAM" : "",
                drv.init_return != NIE ? "zurueck" : "kehrt nicht zurueck",
                (unsigned long long)drv.play_calls, sek, sek > 0 ? lied / sek : 0.0,
                (unsigned long long)m->sid.reads_counted);
    }
    return 0;
}
