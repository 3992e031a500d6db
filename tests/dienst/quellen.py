"""Fixtures of the service's pictures, weather and news: an HTTP server on
127.0.0.1 (port 0) that answers from a table, a place search, a forecast
and feeds in the shapes the service reads, and PPM images."""
import http.server
import json
import threading


class Quelle(http.server.BaseHTTPRequestHandler):
    """Answers from the table `antworten` of its server: path (without the
    query) -> (status, body, headers) or a function of the handler."""

    def do_GET(self):
        self.server.anfragen.append(self.path)
        a = self.server.antworten.get(self.path.split("?")[0])
        if a is None:
            a = (404, b"nicht da", {})
        if callable(a):
            return a(self)
        status, koerper, kopf = a
        self.send_response(status)
        for k, v in kopf.items():
            self.send_header(k, v)
        if "Content-Length" not in kopf:
            self.send_header("Content-Length", str(len(koerper)))
        self.end_headers()
        self.wfile.write(koerper)

    def log_message(self, *a):
        pass


class Quellen:
    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quelle)
        self.server.daemon_threads = True
        self.server.antworten = {}
        self.server.anfragen = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


ORT = {"results": [{"name": "Kleinstadt", "latitude": 50.5, "longitude": 9.25,
                    "country": "Deutschland", "admin1": "Hessen"}]}
WETTER = {"current": {"time": "2026-12-21T09:00", "temperature_2m": -3.4,
                      "relative_humidity_2m": 87, "weather_code": 71, "wind_speed_10m": 14.2},
          "daily": {"time": ["2026-12-21", "2026-12-22", "2026-12-23"],
                    "temperature_2m_min": [-6.1, -2.0, 1.5], "temperature_2m_max": [0.4, 3.0, 7.25],
                    "weather_code": [71, 3, 61], "precipitation_sum": [2.5, 0, 11.0]}}
RSS = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel><title>Testnachrichten</title>
<item><title>Bürgermeister eröffnet „Brücke“ – endlich</title>
<description>&lt;p&gt;Die neue Brücke über die Fulda ist offen.&lt;/p&gt;</description>
<pubDate>Mon, 21 Dec 2026 08:00:00 +0100</pubDate></item>
<item><title>Zweite Meldung</title><description>Kurz.</description></item>
</channel></rss>""".encode("utf-8")
ATOM = b"""<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>Atomquelle</title>
<entry><title>Erste Atom-Meldung</title><summary>Text</summary><updated>2026-12-21</updated></entry>
</feed>"""


def json_antwort(daten, status=200):
    return (status, json.dumps(daten).encode(), {"Content-Type": "application/json"})


def ppm(breite, hoehe, farbe):
    pixel = bytearray()
    for y in range(hoehe):
        for x in range(breite):
            pixel += bytes(farbe(x, y))
    return b"P6\n%d %d\n255\n" % (breite, hoehe) + bytes(pixel)
