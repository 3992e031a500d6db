"""Weather and news for the machine, fetched from configurable sources.

Every fetch has a time limit and a size limit and follows redirects only to
http and https addresses. The answers are parsed with the standard library
(json, xml.etree) and turned into lines of text for the machine's screen; a
source that cannot be reached or answers something else than expected gives
a message that says which.

Sources (service option, else environment variable, else the default):
  --orte-url        TALVIREN_ORTE_URL         place search (JSON)
  --wetter-url      TALVIREN_WETTER_URL       forecast (JSON)
  --nachrichten-url TALVIREN_NACHRICHTEN_URL  news feed (RSS 2.0 or Atom)
The place search is asked with ?name=ORT&count=1&language=de&format=json and
answers {"results": [{"name", "latitude", "longitude", "country"?,
"admin1"?}]}; the forecast is asked with latitude, longitude, current and
daily values and answers {"current": {...}, "daily": {...}} (the shape of the
public weather service named in the README).
"""

import html
import http.client
import json
import math
import os
import re
import socket
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import fenster as f
from laufwerk import Antwort, Fehler
from maschinentext import bytes_fuer, einfach, zeilen

ORTE_URL = "https://geocoding-api.open-meteo.com/v1/search"
WETTER_URL = "https://api.open-meteo.com/v1/forecast"
NACHRICHTEN_URL = "https://www.tagesschau.de/xml/rss2/"

ZEIT = 10.0               # seconds for a whole fetch
ZEIT_SCHRITT = 5.0        # seconds for each connect and read
JSON_MAX = 1 << 20        # bytes of a JSON answer
FEED_MAX = 4 << 20        # bytes of a feed
MELDUNGEN_MAX = 25        # news items shown
TAGE = 3                  # days of forecast
AGENT = "DAZUD/1 (TALVIREN 816)"

WETTERLAGE = {
    0: "klar", 1: "überwiegend klar", 2: "teils bewölkt", 3: "bedeckt",
    45: "Nebel", 48: "Nebel mit Reif", 51: "leichter Niesel", 53: "Niesel", 55: "dichter Niesel",
    56: "gefrierender Niesel", 57: "gefrierender Niesel", 61: "leichter Regen", 63: "Regen",
    65: "starker Regen", 66: "gefrierender Regen", 67: "gefrierender Regen",
    71: "leichter Schneefall", 73: "Schneefall", 75: "starker Schneefall", 77: "Schneegriesel",
    80: "leichte Regenschauer", 81: "Regenschauer", 82: "heftige Regenschauer",
    85: "Schneeschauer", 86: "starke Schneeschauer", 95: "Gewitter",
    96: "Gewitter mit Hagel", 99: "Gewitter mit starkem Hagel",
}


class Quellen:
    def __init__(self, orte=None, wetter=None, nachrichten=None):
        env = os.environ
        self.orte = orte or env.get("TALVIREN_ORTE_URL") or ORTE_URL
        self.wetter = wetter or env.get("TALVIREN_WETTER_URL") or WETTER_URL
        self.nachrichten = nachrichten or env.get("TALVIREN_NACHRICHTEN_URL") or NACHRICHTEN_URL


class NurHttp(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if urllib.parse.urlsplit(newurl).scheme not in ("http", "https"):
            raise urllib.error.HTTPError(newurl, code, "Umleitung", headers, fp)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def fehler(status, text):
    return Fehler(status, text.encode("latin-1", "replace")[:f.TEXT_MAX])


def holen(url, hoechstens, dienst):
    """The body of an answer, within ZEIT seconds and `hoechstens` bytes."""
    if urllib.parse.urlsplit(url).scheme not in ("http", "https"):
        raise fehler(f.ST_FELD, "%s: Adresse muss mit http:// oder https:// beginnen" % dienst)
    oeffner = urllib.request.build_opener(NurHttp)
    anfrage = urllib.request.Request(url, headers={"User-Agent": AGENT, "Accept-Encoding": "identity"})
    ende = time.monotonic() + ZEIT
    try:
        with oeffner.open(anfrage, timeout=ZEIT_SCHRITT) as r:
            laenge = r.headers.get("Content-Length")
            if laenge and laenge.isdigit() and int(laenge) > hoechstens:
                raise fehler(f.ST_ZU_GROSS, "%s: Antwort zu gross (%s Bytes)" % (dienst, laenge))
            teile, n = [], 0
            while True:
                if time.monotonic() > ende:
                    raise fehler(f.ST_EA_FEHLER, "%s antwortet zu langsam" % dienst)
                b = r.read1(65536) if hasattr(r, "read1") else r.read(65536)
                if not b:
                    break
                n += len(b)
                if n > hoechstens:
                    raise fehler(f.ST_ZU_GROSS, "%s: Antwort zu gross (mehr als %d KB)"
                                 % (dienst, hoechstens >> 10))
                teile.append(b)
            return b"".join(teile)
    except urllib.error.HTTPError as e:
        if 300 <= e.code < 400:
            raise fehler(f.ST_EA_FEHLER, "%s leitet auf eine Adresse um, die nicht mit http:// "
                                         "oder https:// beginnt" % dienst)
        raise fehler(f.ST_EA_FEHLER, "%s antwortet mit Fehler %d" % (dienst, e.code))
    except urllib.error.URLError as e:
        grund = e.reason
        if isinstance(grund, (socket.timeout, TimeoutError)):
            raise fehler(f.ST_EA_FEHLER, "%s antwortet nicht (Zeit abgelaufen)" % dienst)
        raise fehler(f.ST_EA_FEHLER, "%s nicht erreichbar (%s)" % (dienst, einfach(str(grund))[:120]))
    except (socket.timeout, TimeoutError):
        raise fehler(f.ST_EA_FEHLER, "%s antwortet nicht (Zeit abgelaufen)" % dienst)
    except (OSError, ValueError, http.client.HTTPException) as e:
        raise fehler(f.ST_EA_FEHLER, "%s nicht erreichbar (%s)" % (dienst, einfach(str(e))[:120]))


def mit_abfrage(url, werte):
    teile = urllib.parse.urlsplit(url)
    abfrage = (teile.query + "&" if teile.query else "") + urllib.parse.urlencode(werte)
    return urllib.parse.urlunsplit(teile._replace(query=abfrage))


def json_holen(url, dienst):
    roh = holen(url, JSON_MAX, dienst)
    try:
        return json.loads(roh.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise unsinn(dienst)


def unsinn(dienst):
    return fehler(f.ST_EA_FEHLER, "%s antwortet Unsinn" % dienst)


def zahl(wert, dienst):
    if isinstance(wert, bool) or not isinstance(wert, (int, float)) or not math.isfinite(wert):
        raise unsinn(dienst)
    return float(wert)


def dezimal(x, stellen=1):
    return ("%.*f" % (stellen, x)).replace(".", ",").replace("-0,0", "0,0")


def wetterlage(code):
    if isinstance(code, (int, float)) and not isinstance(code, bool) and code in WETTERLAGE:
        return WETTERLAGE[int(code)]
    return "Wetterlage unbekannt"


def wetter(ort_latin1, quellen):
    """The weather at a place as lines for the screen."""
    ort = ort_latin1.decode("latin-1").strip()
    if not ort:
        raise fehler(f.ST_FELD, 'Ort fehlt: WETTER "ort"')
    dienst = "Ortsuche"
    orte = json_holen(mit_abfrage(quellen.orte, {"name": ort, "count": 1, "language": "de",
                                                 "format": "json"}), dienst)
    if not isinstance(orte, dict):
        raise unsinn(dienst)
    treffer = orte.get("results")
    if not treffer:
        if treffer is None or isinstance(treffer, list):
            raise fehler(f.ST_NICHT_GEFUNDEN, "Ort nicht gefunden: %s" % einfach(ort)[:100])
        raise unsinn(dienst)
    if not isinstance(treffer, list) or not isinstance(treffer[0], dict):
        raise unsinn(dienst)
    t = treffer[0]
    breite, laenge = zahl(t.get("latitude"), dienst), zahl(t.get("longitude"), dienst)
    if not (-90 <= breite <= 90 and -180 <= laenge <= 180):
        raise unsinn(dienst)
    name = t.get("name") if isinstance(t.get("name"), str) else ort
    wo = ", ".join(x for x in (t.get("admin1"), t.get("country"))
                   if isinstance(x, str) and x and x != name)

    dienst = "Wetterdienst"
    w = json_holen(mit_abfrage(quellen.wetter, {
        "latitude": "%.4f" % breite, "longitude": "%.4f" % laenge,
        "current": "temperature_2m,relative_humidity_2m,weather_code,wind_speed_10m",
        "daily": "weather_code,temperature_2m_max,temperature_2m_min,precipitation_sum",
        "timezone": "auto", "forecast_days": TAGE}), dienst)
    if not isinstance(w, dict) or not isinstance(w.get("current"), dict) \
            or not isinstance(w.get("daily"), dict):
        raise unsinn(dienst)
    jetzt, tage = w["current"], w["daily"]
    aus = ["Wetter: %s%s" % (name, " (%s)" % wo if wo else "")]
    zeit = jetzt.get("time")
    aus.append("Stand %s" % einfach(zeit.replace("T", " ")) if isinstance(zeit, str) else "")
    aus.append("Jetzt: %s °C, %s" % (dezimal(zahl(jetzt.get("temperature_2m"), dienst)),
                                      wetterlage(jetzt.get("weather_code"))))
    teile = []
    if "wind_speed_10m" in jetzt:
        teile.append("Wind %s km/h" % dezimal(zahl(jetzt["wind_speed_10m"], dienst), 0))
    if "relative_humidity_2m" in jetzt:
        teile.append("Luftfeuchte %s %%" % dezimal(zahl(jetzt["relative_humidity_2m"], dienst), 0))
    if teile:
        aus.append(", ".join(teile))
    aus.append("")
    reihen = [tage.get(k) for k in ("time", "temperature_2m_min", "temperature_2m_max",
                                     "weather_code", "precipitation_sum")]
    if not all(isinstance(r, list) for r in reihen) or len({len(r) for r in reihen}) != 1:
        raise unsinn(dienst)
    for tag, tmin, tmax, code, regen in list(zip(*reihen))[:7]:
        if not isinstance(tag, str) or not re.match(r"^\d{4}-\d\d-\d\d$", tag):
            raise unsinn(dienst)
        aus.append("%s.%s.%s: %s bis %s °C, %s, %s mm" % (
            tag[8:10], tag[5:7], tag[0:4], dezimal(zahl(tmin, dienst)), dezimal(zahl(tmax, dienst)),
            wetterlage(code), dezimal(zahl(regen, dienst))))
    return [einfach(z) if z else "" for z in aus]


def text_von(knoten):
    if knoten is None:
        return ""
    roh = "".join(knoten.itertext())
    # Descriptions often carry HTML of their own.
    roh = re.sub(r"<[^>]{0,2000}>", " ", roh)
    return html.unescape(roh)


def ohne_namensraum(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def kind(knoten, name):
    for k in knoten:
        if ohne_namensraum(k.tag) == name:
            return k
    return None


def nachrichten(quellen):
    """The items of the news feed as lines for the screen."""
    dienst = "Nachrichtenquelle"
    roh = holen(quellen.nachrichten, FEED_MAX, dienst)
    # No feed needs entity declarations; refusing them keeps expanding
    # entities from costing more than the document's own size.
    if re.search(rb"<!ENTITY", roh[:65536], re.IGNORECASE):
        raise unsinn(dienst)
    try:
        wurzel = ET.fromstring(roh)
    except (ET.ParseError, ValueError, RecursionError):
        raise unsinn(dienst)
    art = ohne_namensraum(wurzel.tag)
    if art == "rss":
        kanal = kind(wurzel, "channel")
        if kanal is None:
            raise unsinn(dienst)
        titel = text_von(kind(kanal, "title"))
        eintraege = [k for k in kanal if ohne_namensraum(k.tag) == "item"]
        felder = ("title", "description", "pubDate")
    elif art == "feed":
        titel = text_von(kind(wurzel, "title"))
        eintraege = [k for k in wurzel if ohne_namensraum(k.tag) == "entry"]
        felder = ("title", "summary", "updated")
    elif art == "RDF":
        kanal = kind(wurzel, "channel")
        titel = text_von(kind(kanal, "title")) if kanal is not None else ""
        eintraege = [k for k in wurzel if ohne_namensraum(k.tag) == "item"]
        felder = ("title", "description", "date")
    else:
        raise unsinn(dienst)
    aus = ["Nachrichten: %s" % (einfach(titel)[:70] or "ohne Titel"), ""]
    for e in eintraege[:MELDUNGEN_MAX]:
        t = einfach(text_von(kind(e, felder[0])))
        if not t:
            continue
        aus += zeilen(t, "")
        zeit = einfach(text_von(kind(e, felder[2])))
        text = einfach(text_von(kind(e, felder[1])))
        if len(text) > 300:
            text = text[:297].rsplit(" ", 1)[0] + " ..."
        if text:
            aus += zeilen(text, "  ")
        if zeit:
            aus.append("  " + zeit[:60])
        aus.append("")
    if len(aus) == 2:
        aus.append("(keine Meldungen)")
    return aus


def als_antwort(zeilen_liste):
    """The lines for the data area, and the first line as the answer text."""
    daten = bytes_fuer(zeilen_liste, f.DATEN_GROESSE)
    a = Antwort(f.ST_OK, zeilen_liste[0].encode("latin-1", "replace")[:f.TEXT_MAX])
    a.daten = daten
    a.menge = len(daten)
    return a
