// Monitor and debugger of the TALVIREN 816: breakpoints and watches,
// stepping, registers and memory, a 65C816 disassembler that follows the
// register widths, symbols and source lines from ld65's label and debug
// files, an instruction trace, and the device registers by name.
//
// One core, three faces: the command interpreter (talviren-lauf --monitor,
// the terminal of talviren-emu), and the debug adapter server for editors
// (dap_*). The core knows no window and no socket; it drives the machine
// through a hook the scheduler calls before each instruction, which it sets
// only while something needs looking at (a breakpoint, a step, a trace),
// and through the processor's bus hooks while a watch is set.
//
// A stop happens inside the machine's run loop: the core calls the face's
// stop function, which reads commands until one lets the machine run on,
// and returns. Between two frames the face calls dbg_bild_ende.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Machine;

// ---------------------------------------------------------------- numbers

// Parses a number as the commands take it: hexadecimal, with or without
// '$' or 0x, or decimal with a leading '#' ("#10" = 10). False on anything
// else (also past 32 bits).
bool zahl_lesen(const char* text, uint32_t* out);

// ----------------------------------------------------------------- symbols

struct Symbol {
    std::string name;
    uint32_t adr; // 24-bit
    bool label;   // a code or data address (not an equate)
};

// One source line that produced bytes.
struct QuellZeile {
    int datei;       // index into Symbole::dateien
    int zeile;       // 1-based
    uint32_t adr;    // 24-bit
    uint32_t laenge; // bytes
};

struct Symbole {
    std::vector<Symbol> liste;        // in the order loaded
    std::vector<std::string> dateien; // source files of the debug file
    std::vector<QuellZeile> zeilen;   // sorted by address
};

// Loads an ld65 label file (-Ln) or debug file (--dbgfile), told apart by
// their first line, adding bank << 16 to every address below $10000 (ld65
// writes the 16-bit addresses of the program's bank). The file is taken
// whole or not at all: -1 with a German message when it cannot be read, is
// neither kind of file, has a malformed line or is larger than 64 MB.
// Returns the number of symbols added.
int sym_laden(Symbole* s, const char* pfad, uint8_t bank, char* err, size_t n);
// The symbol of that name (labels first), or null.
const Symbol* sym_name(const Symbole& s, const char* name);
// The label at exactly that address, or null (linker-internal names that
// begin with "__" only when nothing else is there).
const Symbol* sym_an(const Symbole& s, uint32_t adr);
// The nearest label at or below adr within 64 KB, or null.
const Symbol* sym_vor(const Symbole& s, uint32_t adr);
// The source line whose bytes contain adr (the shortest), or null.
const QuellZeile* sym_zeile_an(const Symbole& s, uint32_t adr);
// Address of the first code of line `zeile` of the file whose name ends
// with `datei` (or, when none at that line, of the next line with code
// within 50 lines, whose number goes to *wirklich). False when the file is
// unknown or the line has no code.
bool sym_zeile_adr(const Symbole& s, const char* datei, int zeile, uint32_t* adr, int* wirklich);

// ------------------------------------------------------------ disassembler

struct Befehl {
    uint32_t adr; // 24-bit address of the opcode
    uint8_t bytes[4];
    int laenge;     // 1-4
    char text[64];  // "LDA #$1234", "JSL unter"
    uint8_t m8, x8; // widths after this instruction (REP/SEP followed)
};

// Reads memory for the disassembler without side effects.
using dis_lesen_fn = uint8_t (*)(void* ctx, uint32_t adr);

// Disassembles the instruction at adr with the widths m8/x8 (true: 8 bits)
// in force; names from s where they match (s may be null). Branch targets
// stay in the bank of adr; absolute data addresses use `dbr`.
void dis_befehl(dis_lesen_fn lesen, void* ctx, uint32_t adr, bool m8, bool x8, uint8_t dbr,
                const Symbole* s, Befehl* out);
// Length of the instruction with that opcode at the widths given.
int dis_laenge(uint8_t opcode, bool m8, bool x8);

// ------------------------------------------------------------------ core

enum HaltGrund {
    HALT_KEINER,
    HALT_EINSTIEG, // before the first instruction (a face's start)
    HALT_HALTEPUNKT,
    HALT_LESEWACHE,
    HALT_SCHREIBWACHE,
    HALT_SCHRITT, // a step, step over, step out or run-to ended
    HALT_PAUSE,   // asked for (hotkey, editor)
    HALT_BILD,    // frame step
    HALT_ENDE,    // the run is over (talviren-lauf)
};

enum HpArt { HP_AUSFUEHREN, HP_LESEN, HP_SCHREIBEN };

enum { BED_MAX = 4 };
struct Bedingung {
    uint8_t reg; // index into the register names (A, X, Y, S, D, DBR, PBR, PC, P, E)
    uint8_t op;  // = != < > <= >=
    uint32_t wert;
};

struct Haltepunkt {
    int nummer; // shown to the user, never reused
    HpArt art;
    uint32_t von, bis; // 24-bit, inclusive
    Bedingung bed[BED_MAX];
    int n_bed;
    uint32_t ab_treffer; // stops from this hit on (1 = every hit)
    uint32_t treffer;    // hits counted so far (conditions met)
    bool aktiv;
    bool intern;       // set by a face (editor), not listed with the user's
    char herkunft[80]; // how it was given ("start", "p.s:12")
};

// What the last stop was.
struct HaltStand {
    HaltGrund grund;
    int haltepunkt;   // its number for breakpoints and watches, else 0
    uint32_t pc;      // 24-bit PBR:PC at the stop
    uint32_t zugriff; // watched address that was accessed
    uint32_t befehl;  // instruction that made the access
};

enum BefehlErgebnis {
    BEF_BLEIBT, // the machine stays stopped
    BEF_LAEUFT, // the machine runs on
    BEF_ENDE,   // the program should end
};

struct Debugger;

using dbg_text_fn = void (*)(void* ctx, const char* text);
// The face's stop: reads commands until the machine may run on
// (dbg_angehalten false) or the program ends (dbg_ende true).
using dbg_halt_fn = void (*)(void* ctx, Debugger* d);

// A debugger on m (the machine outlives it). Output goes to standard
// output until dbg_ausgabe says otherwise.
Debugger* dbg_neu(Machine* m);
// Takes the hooks off the machine and frees the debugger.
void dbg_frei(Debugger* d);
Machine* dbg_maschine(Debugger* d);
Symbole* dbg_symbole(Debugger* d);

// Where command output goes, one call per line (without the newline).
// Returns the previous sink.
struct TextZiel {
    dbg_text_fn fn;
    void* ctx;
};
TextZiel dbg_ausgabe(Debugger* d, TextZiel neu);
// The stop function (at most one; the face that owns the loop).
void dbg_gesicht(Debugger* d, dbg_halt_fn fn, void* ctx);
// Called on every stop before the stop function, for faces that only
// report (the editor's stopped event). One listener.
void dbg_zuhoerer(Debugger* d, void (*fn)(void* ctx, Debugger* d, const HaltStand& h), void* ctx);

// Runs one command line (German commands; `hilfe` lists them).
BefehlErgebnis dbg_befehl(Debugger* d, const char* zeile);

bool dbg_angehalten(const Debugger* d);
bool dbg_ende(const Debugger* d);
const HaltStand& dbg_stand(const Debugger* d);
// Stops now (between frames or at a stop's start) and runs the face's stop
// function until the machine may run on.
void dbg_halt_jetzt(Debugger* d, HaltGrund g);
// Asks for a stop before the next instruction (editor's pause).
void dbg_anhalten(Debugger* d);
// The end of a frame: frame steps and pending stops.
void dbg_bild_ende(Debugger* d);

// Resuming, for faces that do not go through the command text.
void dbg_weiter(Debugger* d);
void dbg_schritt(Debugger* d, uint32_t n);
void dbg_ueber(Debugger* d);
void dbg_aus(Debugger* d);
void dbg_beenden(Debugger* d);

// Breakpoints. The address text takes what the commands take (numbers,
// symbols, symbol+offset, file:line, ranges von-bis and von+laenge). Returns
// the breakpoint's number, or -1 with a message.
int dbg_hp_setzen(Debugger* d, HpArt art, const char* adresse, bool intern, char* err, size_t n);
int dbg_hp_adresse(Debugger* d, HpArt art, uint32_t von, uint32_t bis, bool intern,
                   const char* herkunft);
bool dbg_hp_loeschen(Debugger* d, int nummer);
// Removes every breakpoint (intern: those of the faces; else the user's).
void dbg_hp_alle_loeschen(Debugger* d, bool intern);
const std::vector<Haltepunkt>& dbg_haltepunkte(const Debugger* d);

// Reads a byte without side effects: the I/O page's registers come from
// the device records; its read-triggered registers show what a read would
// give without triggering it.
uint8_t dbg_lesen(Machine* m, uint32_t adr);
// The widths in force (true = 8 bits).
bool dbg_m8(const Machine* m);
bool dbg_x8(const Machine* m);
// Disassembles n instructions from adr, following REP/SEP.
void dbg_dis(Debugger* d, uint32_t adr, int n, bool m8, bool x8, std::vector<Befehl>* out);
// The register line as the command `r` shows it.
void dbg_register_text(const Machine* m, char* out, size_t n);
// Parses an address expression (see dbg_hp_setzen); false with a message.
bool dbg_adresse(Debugger* d, const char* text, uint32_t* von, uint32_t* bis, char* err, size_t n);

// ------------------------------------------------------ debug adapter

struct DapServer;

// A debug adapter server on 127.0.0.1:port (0: the system picks a free
// one); null with a message when the port cannot be bound. The port is on
// stderr ("DAP: wartet auf 127.0.0.1:PORT").
DapServer* dap_neu(Debugger* d, int port, char* err, size_t n);
void dap_frei(DapServer* s);
int dap_port(const DapServer* s);
// Serves the connection for at most warte_ms milliseconds (0: only what is
// there): accepts a client, reads and answers requests. Never blocks longer,
// whatever the client sends.
void dap_bedienen(DapServer* s, int warte_ms);
// A client is connected and has sent initialize.
bool dap_verbunden(const DapServer* s);
// The client asked to start the machine (configurationDone after launch
// or attach).
bool dap_bereit(const DapServer* s);
// The run is over: terminated and exited events to the client.
void dap_lauf_ende(DapServer* s, int code);
// The end of a frame: a program given to launch is loaded at its frame.
void dap_bild_ende(DapServer* s);
