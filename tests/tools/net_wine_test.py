#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tarvex.exe on network lines under Wine (Winsock), against the Linux side.

ser2net serves a pseudo-terminal that this script holds as the head's end,
once with a raw tcp accepter and once with telnet(rfc2217) on a line that
starts at 19200 bit/s with 2 stop bits; tarvex.exe's own head (--listen)
is the server in the other cases. Each case: the exact frames (address
0xFF, doubled on Telnet), the line set as asked, nothing listening, and the
server killed during a run.

Usage: net_wine_test.py TOOL EMULATOR...
"""
import json
import os
import pty
import re
import socket
import subprocess
import sys
import tempfile
import termios
import time

UP_AND_STOP = bytes.fromhex("EBFF80043131E5" "EBFF800000007F")
failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n" + detail if detail else ""))
        sys.stderr.write("FAIL: %s\n%s\n" % (what, detail))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(pid, port):
    """Something listens on port; with pid, that process itself (/proc)."""
    want = "0100007F:%04X" % port
    inode = None
    with open("/proc/net/tcp") as table:
        for line in table:
            fields = line.split()
            if len(fields) > 9 and fields[1] == want and fields[3] == "0A":
                inode = fields[9]
    if inode is None or pid is None:
        return inode is not None
    folder = "/proc/%d/fd" % pid
    for name in os.listdir(folder):
        try:
            if os.readlink(os.path.join(folder, name)) == "socket:[%s]" % inode:
                return True
        except OSError:
            pass
    return False


class Ser2net:
    def __init__(self, folder, device):
        self.tcp, self.rfc2217 = free_port(), free_port()
        config = os.path.join(folder, "ser2net.yaml")
        with open(config, "w") as out:
            out.write("connection: &raw\n  accepter: tcp,127.0.0.1,%d\n"
                      "  connector: serialdev,%s,9600n81,local\n"
                      "  options:\n    kickolduser: true\n" % (self.tcp, device))
            out.write("connection: &telnet\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                      "  connector: serialdev,%s,19200n82,local\n"
                      "  options:\n    kickolduser: true\n" % (self.rfc2217, device))
        self.process = subprocess.Popen(["ser2net", "-n", "-u", "-c", config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (listening(self.process.pid, self.tcp)
                   and listening(self.process.pid, self.rfc2217)):
            if time.monotonic() > deadline:
                raise SystemExit("FAIL: ser2net did not start (scripts/setup.sh installs it)")
            time.sleep(0.02)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def read_line(master, count, timeout, slave):
    """Bytes from the head's end until count came; the settings at the first."""
    got, settings = b"", None
    deadline = time.monotonic() + timeout
    os.set_blocking(master, False)
    while len(got) < count and time.monotonic() < deadline:
        try:
            chunk = os.read(master, 256)
        except BlockingIOError:
            time.sleep(0.005)
            continue
        if settings is None:
            settings = termios.tcgetattr(slave)
        got += chunk
    return got, settings


def tool(emulator, exe, folder, *args):
    return emulator + [exe, "--workdir", folder] + list(args)


def main():
    exe, emulator = sys.argv[1], sys.argv[2:]
    folder = tempfile.mkdtemp()
    master, slave = pty.openpty()
    server = Ser2net(folder, os.ttyname(slave))
    try:
        # The exact frames, through both accepters; on the RFC 2217 port the
        # line was 19200 2 stop bits and must be 9600 1 stop bit when the
        # first frame comes.
        for scheme, port in (("tcp", server.tcp), ("rfc2217", server.rfc2217)):
            url = "%s://127.0.0.1:%d" % (scheme, port)
            send = subprocess.Popen(tool(emulator, exe, folder, "send", "--port", url, "--address",
                                         "0xFF", "--gap", "1500", "up", "stop"),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            got, settings = read_line(master, len(UP_AND_STOP), 60, slave)
            out, err = send.communicate(timeout=60)
            check(send.returncode == 0, url + ": exit status %d" % send.returncode, err)
            check(got == UP_AND_STOP, url + ": the head got " + got.hex(" "))
            if settings is not None:
                check(settings[5] == termios.B9600, url + ": the line was not at 9600 bit/s")
                check(not settings[2] & termios.CSTOPB, url + ": the line kept 2 stop bits")

        # Nothing listens: plain words, status 1.
        url = "tcp://127.0.0.1:%d" % free_port()
        result = subprocess.run(tool(emulator, exe, folder, "send", "--port", url, "up"),
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 1 and "nothing listens there" in result.stderr,
              url + ": refused connection", result.stderr)

        # ser2net killed during a tour ends it with status 1.
        url = "rfc2217://127.0.0.1:%d" % server.rfc2217
        tour = subprocess.Popen(tool(emulator, exe, folder, "tour", "--port", url, "--for", "60",
                                     "1:0x3232:2", "2:0x3232:2"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        got, _ = read_line(master, 7, 60, slave)
        check(len(got) >= 7, url + ": no recall reached the head before the kill")
        server.kill()
        out, err = tour.communicate(timeout=60)
        check(tour.returncode == 1 and re.search(r"the server (closed|reset) the connection", err),
              url + ": ser2net killed, exit status %d" % tour.returncode, err)
    finally:
        server.kill()

    # tarvex.exe's head as the server, RFC 2217, Winsock on both ends. The
    # emulator hands the output over at the end, so the port is chosen here
    # and the head is known to listen once something does on it (the
    # wineserver holds Wine's sockets).
    port = free_port()
    url = "rfc2217://127.0.0.1:%d" % port
    head = subprocess.Popen(tool(emulator, exe, folder, "--json", "camera", "--listen", url,
                                 "--for", "20"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not listening(None, port) and time.monotonic() < deadline:
        time.sleep(0.05)
    result = subprocess.run(tool(emulator, exe, folder, "send", "--port", url, "--address",
                                 "0xFF", "up", "stop"),
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, url + ": exit status %d" % result.returncode, result.stderr)
    try:
        out, err = head.communicate(timeout=90)  # it ends at --for
    except subprocess.TimeoutExpired:
        head.kill()
        out, err = head.communicate()
    records = [json.loads(t) for t in out.splitlines() if t.startswith("{")]
    frames = [r.get("last_frame") for r in records if r.get("type") == "camera_head"]
    check("EB FF 80 00 00 00 7F" in frames and "EB FF 80 04 31 31 E5" in frames,
          "the head did not get both frames", out + err)
    check(not any(r.get("wrong") for r in records if r.get("type") == "line_setting"),
          "the head judged the line wrong", out)

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
