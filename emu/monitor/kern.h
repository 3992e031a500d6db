// The debugger record and the core's functions that the command
// interpreter and the device display share. Internal to the monitor.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "cpu65816.h"
#include "monitor.h"

enum Modus {
    M_LAUF,     // runs until a breakpoint or a pause
    M_SCHRITTE, // `rest` more steps, then stop
    M_ZIEL,     // until PC = ziel with S >= s_ziel (step over, run to)
    M_AUS,      // until a return executes with S >= s_ziel (step out)
};

enum { HP_MAX = 256 };

struct Debugger {
    Machine* m = nullptr;
    Symbole sym;
    std::vector<Haltepunkt> hp;
    int naechste_nummer = 1;
    TextZiel aus{};
    dbg_halt_fn halt_fn = nullptr;
    void* halt_ctx = nullptr;
    void (*hoer_fn)(void*, Debugger*, const HaltStand&) = nullptr;
    void* hoer_ctx = nullptr;
    bool angehalten = false, ende = false, pause = false;
    HaltStand stand{};
    Modus modus = M_LAUF;
    uint32_t rest = 0;
    uint32_t ziel = 0;
    uint16_t s_ziel = 0;
    bool frisch = false;    // the first step after a stop: a breakpoint at PC does not hit again
    uint32_t bild_rest = 0; // frames until a frame step stops
    // Watches: the machine's bus hooks and the bounds of all watched ranges.
    cpu_rd_fn orig_rd = nullptr;
    cpu_wr_fn orig_wr = nullptr;
    bool wachen_an = false;
    uint32_t lese_min = 0, lese_max = 0, schreib_min = 0, schreib_max = 0;
    uint32_t befehl_adr = 0, befehl_len = 0; // the instruction now running
    bool wache_treffer = false;
    HaltStand wache{};
    // Execution breakpoints: any set, and the bounds of their addresses.
    bool hp_ausf = false;
    uint32_t ausf_min = 0, ausf_max = 0;
    // Trace.
    FILE* spur = nullptr;
    uint64_t spur_rest = 0;
};

void ausgeben(Debugger* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One disassembled line: marker, address, bytes, text.
void befehl_zeile(Debugger* d, const Befehl& b, bool markiert, char* out, size_t n);
// The hook the scheduler calls (Machine::vor_befehl).
void dbg_haken(Machine* m);
// Sets the machine's hooks from what is set now.
void haken_neu(Debugger* d);
// Stops with reason g: reports, runs the face's stop function, resumes.
void halt(Debugger* d, HaltGrund g);
// Registers and the next instruction, as after a stop.
void stand_zeigen(Debugger* d);
const char* grund_text(HaltGrund g);
void dbg_bis(Debugger* d, uint32_t adr);
void dbg_bilder(Debugger* d, uint32_t n);
Haltepunkt* hp_nummer(Debugger* d, int nummer);
// Device registers by name ("video", "sprites", ...); false for an unknown name.
bool geraet_zeigen(Debugger* d, const char* name);
