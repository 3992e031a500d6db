"""A private virtual display for the front-end measurements."""
import os
import subprocess


def xvfb_starten(groesse="1600x1200"):
    """Starts Xvfb on a free display number; returns (process, display name)."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", groesse + "x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 16).decode().strip()
    os.close(r)
    return xvfb, display
