#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tarvex.exe serve under Wine: a COM port line, clients over TCP.

The COM port is a link in the prefix's dosdevices folder to a
pseudo-terminal whose other end this script reads, as the cameras' bus.
The server must take TCP clients on loopback, answer them in JSON lines,
write their frames whole, stop a held move that is not refreshed, answer
bad input with an error and keep the connection, and stop a dead client's
moves.

Usage: serve_com_test.py PREFIX PORT TOOL EMULATOR...
"""
import json
import os
import pty
import re
import select
import socket
import subprocess
import sys
import termios
import time

from wine_com import fail, frame, link_com_port


class Bus:
    """The far end of the line: every byte that came, kept."""

    def __init__(self, host):
        self.host = host
        self.bytes = b""

    def wait_for(self, frame, timeout, after=0):
        """Until `frame` came at byte `after` or later: where it ends, or 0.

        A stop also goes out, with every other group's, when the line
        opens: what a step stops is looked for after the step."""
        deadline = time.monotonic() + timeout
        while self.bytes.find(frame, after) < 0:
            left = deadline - time.monotonic()
            if left <= 0:
                return 0
            ready, _, _ = select.select([self.host], [], [], left)
            if ready:
                self.bytes += os.read(self.host, 4096)
        return self.bytes.find(frame, after) + len(frame)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")
        self.next_id = 1

    def call(self, request):
        request = dict(request, id=self.next_id)
        self.next_id += 1
        self.file.write(json.dumps(request) + "\n")
        self.file.flush()
        return self.reply()

    def raw(self, text):
        self.file.write(text)
        self.file.flush()
        return self.reply()

    def reply(self):
        while True:
            line = self.file.readline()
            if not line:
                fail("the server closed the connection")
            record = json.loads(line)
            if record["type"] != "event":
                return record


def main():
    prefix, port, tool, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    host, line = pty.openpty()
    link = link_com_port(prefix, port, tool, emulator, line)
    server = None
    try:
        command = [tool, "serve", "--port", port, "--camera", "a=1:1", "--camera", "b=2:2",
                   "--listen", "127.0.0.1:0"]
        # The emulator keeps a program's output until it ends; the server's
        # log is needed while it runs (the port it took), so it keeps the
        # streams given to it, as it does for a program on a terminal.
        server = subprocess.Popen(emulator + command, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE,
                                  env=dict(os.environ, WINE_RUN_ON_TERMINAL="1"))
        # Read unbuffered: Wine's own lines may come first, and a buffered
        # reader would hold the server's behind them out of select's sight.
        log = ""
        deadline = time.monotonic() + 90
        found = None
        while found is None:
            if server.poll() is not None or time.monotonic() > deadline:
                server.kill()
                fail("the server did not listen", log)
            ready, _, _ = select.select([server.stderr], [], [], 1)
            if ready:
                log += os.read(server.stderr.fileno(), 4096).decode(errors="replace")
                found = re.search(r"listening on tcp://127\.0\.0\.1:(\d+)", log)
        tcp = int(found.group(1))
        bus = Bus(host)
        client = Client(tcp)
        cameras = client.call({"op": "cameras"})
        if [c["camera"] for c in cameras.get("cameras", [])] != ["a", "b"]:
            fail("cameras", json.dumps(cameras))
        answer = client.call({"op": "command", "camera": "a", "command": "up"})
        if answer.get("result") != 0:
            fail("command", json.dumps(answer))
        moved = bus.wait_for(frame(0xEB, 0x01, 0x80, 0x04, 0x31, 0x31), 30)
        if not moved:
            fail("a's move never reached the line", bus.bytes.hex())
        # A held move that is not refreshed is stopped.
        client.call({"op": "hold", "camera": "b", "command": "left", "hold_ms": 300})
        held = bus.wait_for(bytes([0xEB, 0x02, 0x80, 0x02]), 30, moved)
        if not held:
            fail("b's held move never reached the line", bus.bytes.hex())
        stopped = bus.wait_for(frame(0xEB, 0x02, 0x80, 0x00, 0x00, 0x00), 30, held)
        if not stopped:
            fail("b's held move was not stopped", bus.bytes.hex())
        # Bad input: an error, and the connection still answers.
        error = client.raw("{bad\n")
        if error.get("error") != "bad_json":
            fail("bad JSON", json.dumps(error))
        if client.call({"op": "cameras"}).get("type") != "answer":
            fail("no answer after bad JSON")
        # The client goes: a's move is stopped.
        # The file made from the socket holds it open too.
        client.file.close()
        client.sock.close()
        if not bus.wait_for(frame(0xEB, 0x01, 0x80, 0x00, 0x00, 0x00), 30, stopped):
            fail("a dead client's move was not stopped", bus.bytes.hex())
        # Every frame whole: the bytes are exactly a run of 7-byte frames.
        data = bus.bytes
        if len(data) % 7 != 0 or any(data[i] != 0xEB for i in range(0, len(data), 7)):
            fail("torn frames", data.hex())
        print("1 passed, 0 failed")
    finally:
        if server is not None and server.poll() is None:
            server.kill()
            server.wait()
        os.remove(link)


if __name__ == "__main__":
    main()
