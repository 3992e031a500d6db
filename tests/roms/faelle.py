"""The frame of the end-to-end scripts that run their cases one after the
other, each in a folder of its own with an empty service folder files/ in
it: failures are noted and the cases go on; at the end every failure is
printed and the script exits with 1."""
import os
import shutil
import subprocess
import sys
import tempfile

fehler = []


def erwarte(bedingung, was, schirm=""):
    """Notes a failure (with the screen it was seen on) and goes on."""
    if not bedingung:
        fehler.append("%s\n%s" % (was, schirm))


def alle(faelle, praefix, gut):
    """Runs each case on a fresh folder; an exception ends only its case.
    Prints every failure and exits with 1, or prints gut."""
    for fall in faelle:
        ordner = tempfile.mkdtemp(prefix=praefix)
        os.mkdir(os.path.join(ordner, "files"))
        try:
            fall(ordner)
        except (AssertionError, OSError, subprocess.SubprocessError) as e:
            fehler.append("%s: %s" % (fall.__name__, e))
        finally:
            shutil.rmtree(ordner, ignore_errors=True)
    if fehler:
        for f in fehler:
            print("FEHLER:", f, file=sys.stderr)
        sys.exit(1)
    print(gut)
