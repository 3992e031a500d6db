"""A small debug adapter client for the tests: requests, answers and
events over one TCP connection, with the Content-Length framing."""
import json
import re
import socket

FRIST = 30.0


class Editor:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=FRIST)
        self.seq = 1
        self.puffer = b""
        self.ereignisse = []

    def roh(self, daten):
        self.s.sendall(daten)

    def senden(self, command, **args):
        nachricht = {"seq": self.seq, "type": "request", "command": command, "arguments": args}
        self.seq += 1
        body = json.dumps(nachricht).encode()
        self.roh(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        return nachricht["seq"]

    def nachricht(self):
        while b"\r\n\r\n" not in self.puffer:
            d = self.s.recv(65536)
            if not d:
                return None
            self.puffer += d
        kopf, rest = self.puffer.split(b"\r\n\r\n", 1)
        n = int(re.search(rb"Content-Length: (\d+)", kopf).group(1))
        while len(rest) < n:
            d = self.s.recv(65536)
            if not d:
                return None
            rest += d
        self.puffer = rest[n:]
        return json.loads(rest[:n])

    def anfrage(self, command, erfolg=True, **args):
        seq = self.senden(command, **args)
        while True:
            m = self.nachricht()
            if m is None:
                raise SystemExit("Verbindung weg bei " + command)
            if m["type"] == "event":
                self.ereignisse.append(m)
            elif m.get("request_seq") == seq:
                if m["success"] != erfolg:
                    raise SystemExit("%s: success %s: %s" % (command, m["success"], m))
                return m.get("body", {})

    def ereignis(self, name):
        for i, e in enumerate(self.ereignisse):
            if e["event"] == name:
                return self.ereignisse.pop(i)
        while True:
            m = self.nachricht()
            if m is None:
                raise SystemExit("Verbindung weg, erwartet: Ereignis " + name)
            if m["type"] == "event" and m["event"] == name:
                return m
            if m["type"] == "event":
                self.ereignisse.append(m)

    def schliessen(self):
        self.s.close()
