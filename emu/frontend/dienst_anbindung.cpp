// The front end's side of the DAZUD service: bring-up before the window
// opens, the one check about a second into the run, the self-test and the
// stop at the end. Until the service bridge is part of the build, start-up
// behaves as with --no-dienst: no service, drive 3 off, the title shows "-".
// The bridge's developer fills in the three functions below.
#include "fe_intern.h"

int dienst_hochfahren() {
    fe.dienst = DIENST_NONE;
    fe.anz.dr_status[0] = 0;
    if (fe.opt.dienst_test) {
        fprintf(stderr, "Selbsttest: Dienst nicht gestartet (%s)\n", fe.anz.dr_status);
        return 2;
    }
    return -1;
}

// Called by the main loop in the pass in which the service check counter
// reaches 60, only while the service state is DIENST_STARTED.
void dienst_erste_pruefung() { update_title(fe.win); }

// Ends the service and gives the machine its own bank $FD back; harmless
// when nothing was started.
void dienst_ende() {}
