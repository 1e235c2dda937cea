#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tarvex.exe camera --port COMn under Wine, on a real line.

Under Wine a COM port is a link in the prefix's dosdevices folder; here it
points at a pseudo-terminal whose other end this script holds, playing the
host. The head must set the line as the module asks, act on the frames
written to it, name a bad checksum, and give the line its speed back.

Usage: camera_com_test.py PREFIX PORT TOOL EMULATOR...
"""
import json
import os
import pty
import subprocess
import sys
import termios
import time
import tty

from wine_com import fail, frame, link_com_port


def main():
    prefix, port, tool, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    host, line = pty.openpty()
    # A state the head must change: 38400 bit/s with the line discipline on.
    before = termios.tcgetattr(line)
    before[4] = before[5] = termios.B38400
    before[3] |= termios.ICANON | termios.ECHO
    termios.tcsetattr(line, termios.TCSANOW, before)
    before = termios.tcgetattr(line)
    link = link_com_port(prefix, port, tool, emulator, line)
    try:
        command = [tool, "--json", "camera", "--port", port, "--for", "4"]
        head = subprocess.Popen(emulator + command, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        # The head has the line once it has set it to 9600 raw: Wine starts
        # slowly, and may set the speed and the rest in separate steps.
        def held():
            now = termios.tcgetattr(line)
            return now[4] == termios.B9600 and not now[3] & termios.ICANON and \
                not now[1] & termios.OPOST

        deadline = time.monotonic() + 60
        while not held():
            if head.poll() is not None or time.monotonic() > deadline:
                head.kill()
                out, err = head.communicate()
                fail("the head never set the line to 9600 raw", out + err)
            time.sleep(0.02)
        time.sleep(0.2)  # its settings done, the head goes on to read
        os.write(host, frame(0xEB, 0x17, 0x80, 0x01, 0x31, 0x31))  # right at speed 49
        time.sleep(0.5)
        os.write(host, frame(0xEB, 0x17, 0x80, 0x00, 0x00, 0x00))  # stop
        os.write(host, bytes([0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE]))  # bad checksum
        try:
            out, err = head.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            head.kill()
            out, err = head.communicate()
            fail("the head did not end at --for", out + err)
        if head.returncode != 0:
            fail("exit status %d" % head.returncode, out + err)
        records = [json.loads(text) for text in out.splitlines() if text.startswith("{")]
        heads = [r for r in records if r["type"] == "camera_head" and r["address"] == 0x17]
        summary = [r for r in records if r["type"] == "summary"]
        if not heads or len(summary) != 1:
            fail("no head state or no summary", out + err)
        last = heads[-1]
        # 0.5 s at 60.5 degrees a second, with room for a loaded machine.
        if not 15 <= last["pan"] <= 60 or last["moving"]:
            fail("pan %s, moving %s" % (last["pan"], last["moving"]), out)
        faults = {f["fault"]: f["count"] for f in summary[0]["faults"]}
        if summary[0]["frames"] != 2 or faults["bad_checksum"] != 1:
            fail("summary", out)
        # What a port's settings hold on Windows (the speed); Wine's own
        # line discipline flags are not among them.
        after = termios.tcgetattr(line)
        if after[4] != before[4]:
            fail("the line's speed was not given back")
    finally:
        os.remove(link)


if __name__ == "__main__":
    main()
