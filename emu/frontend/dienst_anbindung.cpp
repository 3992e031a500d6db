// The front end's side of the DAZUD service: bring-up before the window
// opens, the one check about a second into the run (both shared with the
// runner, start.h), the self-test and the stop at the end. No failure of the
// service ends the emulator; the D3 status in the title tells why drive 3 is
// off.
#include "dienst.h"
#include "fe_intern.h"

namespace {

// The end of a bring-up that found no service: the self-test ends the
// program, otherwise the emulator runs on without drive 3.
int nicht_gestartet() {
    if (fe.opt.dienst_test) {
        fprintf(stderr, "Selbsttest: Dienst nicht gestartet (%s)\n", fe.anz.dr_status);
        return 2;
    }
    fe.dienst = DIENST_OFF;
    return -1;
}

int selbsttest() {
    char msg[500], bericht[1500];
    int r = dienst_rundlauf(fe.m, msg, sizeof msg);
    if (r != 0 && dienst_lebt(bericht, sizeof bericht) == 0)
        fprintf(stderr, "Selbsttest FEHLER: %s\n%s\n", msg, bericht);
    else
        fprintf(stderr, "Selbsttest %s: %s\n", r == 0 ? "OK" : "FEHLER", msg);
    dienst_stop(fe.m);
    return r == 0 ? 0 : 1;
}

} // namespace

int dienst_hochfahren() {
    fe.anz.dr_status[0] = 0;
    if (fe.opt.no_dienst) {
        fe.dienst = DIENST_NONE;
        if (fe.opt.dienst_test) {
            fprintf(stderr, "Selbsttest: Dienst nicht gestartet (%s)\n", fe.anz.dr_status);
            return 2;
        }
        return -1;
    }

    if (!start_dienst(fe.m, fe.opt, fe.basis, fe.anz.dr_status, sizeof fe.anz.dr_status, fe.d3_pfad,
                      sizeof fe.d3_pfad))
        return nicht_gestartet();
    if (fe.opt.dienst_test) return selbsttest();
    fe.dienst = DIENST_STARTED;
    return -1;
}

void dienst_erste_pruefung() {
    fe.dienst = start_dienst_pruefen(fe.m, fe.anz.dr_status, sizeof fe.anz.dr_status) ? DIENST_READY
                                                                                      : DIENST_OFF;
    titel_erneuern(fe.win);
}

void dienst_ende() { dienst_stop(fe.m); }
