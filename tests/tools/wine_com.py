# SPDX-License-Identifier: Apache-2.0
"""What the COM port tests under Wine share.

Under Wine a COM port is a link in the prefix's dosdevices folder; the tests
point it at a pseudo-terminal whose other end they hold.
"""
import os
import subprocess
import sys


def fail(text, out=""):
    sys.stderr.write("FAIL: " + text + "\n" + out + "\n")
    sys.exit(1)


def frame(*body):
    """A frame of the given bytes and its checksum (every byte after the sync)."""
    return bytes(body) + bytes([sum(body[1:]) & 0xFF])


def link_com_port(prefix, port, tool, emulator, terminal):
    """Makes COM port `port` of the prefix lead to the terminal `terminal`;
    returns the link, for the test to remove."""
    if not os.path.isdir(os.path.join(prefix, "dosdevices")):
        # The emulator makes the prefix on its first run.
        subprocess.run(emulator + [tool, "--help"], capture_output=True, check=False)
    link = os.path.join(prefix, "dosdevices", port.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(terminal), link)
    return link
