// The runner's debugger face: monitor commands from a file or standard
// input with their output on standard output (--monitor), and the debug
// adapter server for editors (--dap).
#pragma once
#include <cstddef>

struct Machine;
struct LaufDebug;

// monitor: commands are read (from datei, or standard input when datei is
// null or "-"); dap_port >= 0: a debug adapter server on that port (0: a free
// one). Null with a message when the server cannot start.
LaufDebug* laufdebug_neu(Machine* m, bool monitor, const char* datei, int dap_port, char* err,
                         size_t n);
// Before the first frame: the monitor's first commands; with a server, the
// wait for the editor's configurationDone.
void laufdebug_start(LaufDebug* l);
// After each frame; false when the run is to end now.
bool laufdebug_bild(LaufDebug* l);
// After the last frame: the monitor's remaining commands, the editor told.
void laufdebug_ende(LaufDebug* l, int code);
void laufdebug_frei(LaufDebug* l);
