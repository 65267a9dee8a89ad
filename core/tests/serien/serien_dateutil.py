#!/usr/bin/python3
"""Generates a few hundred calendar series (seeded, so every run sees the same), reads each
through the import's calendar reader (the program named by the first argument) and compares
whether it still runs, and its next date, with what python-dateutil gives.

Rules: DAILY, WEEKLY (with and without a list of week days, WKST), MONTHLY and YEARLY with
INTERVAL, COUNT or UNTIL, BY parts that repeat the first date's month or day; first dates as
whole days, local times, times in a named zone and in UTC; ends as dates, local times and UTC
times. Today is an input. Exits 1 on any difference, naming each."""

import datetime as dt
import os
import random
import subprocess
import sys

from dateutil import rrule, tz

ANZAHL = 400
ZONEN = ["Europe/Vienna", "America/New_York", "Asia/Tokyo", "Australia/Sydney", "Pacific/Auckland"]
TAGE = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
FREQ = ["DAILY", "WEEKLY", "MONTHLY", "YEARLY"]


def serie(z):
    freq = z.choice(FREQ)
    jahr = z.randint(2015, 2027)
    monat = z.randint(1, 12)
    tag = z.choice([z.randint(1, 28), 29, 30, 31, 31])
    try:
        datum = dt.date(jahr, monat, tag)
    except ValueError:
        datum = dt.date(jahr, monat, 28)
    art = z.choice(["datum", "lokal", "zone", "zone", "utc"])
    zeit = dt.time(z.choice([0, 0, 9, 18, 23]), z.choice([0, 30, 59]), z.choice([0, 59]))
    zone = z.choice(ZONEN)
    if art == "datum":
        start_zeile = "DTSTART;VALUE=DATE:" + datum.strftime("%Y%m%d")
        start = dt.datetime.combine(datum, dt.time())
    elif art == "lokal":
        start = dt.datetime.combine(datum, zeit)
        start_zeile = "DTSTART:" + start.strftime("%Y%m%dT%H%M%S")
    elif art == "zone":
        start = dt.datetime.combine(datum, zeit, tz.gettz(zone))
        start_zeile = "DTSTART;TZID=" + zone + ":" + start.strftime("%Y%m%dT%H%M%S")
    else:
        start = dt.datetime.combine(datum, zeit, tz.UTC)
        start_zeile = "DTSTART:" + start.strftime("%Y%m%dT%H%M%SZ")

    teile = ["FREQ=" + freq]
    if z.random() < 0.6:
        teile.append("INTERVAL=%d" % z.randint(1, 4))
    if freq == "WEEKLY" and z.random() < 0.7:
        tage = {datum.weekday()} | set(z.sample(range(7), z.randint(0, 4)))
        teile.append("BYDAY=" + ",".join(TAGE[t] for t in sorted(tage)))
        if z.random() < 0.4:
            teile.append("WKST=" + z.choice(["SU", "TH", "MO"]))
    if freq == "YEARLY" and z.random() < 0.4:
        teile.append("BYMONTH=%d" % datum.month)
        if z.random() < 0.5:
            teile.append("BYMONTHDAY=%d" % datum.day)
    if freq == "MONTHLY" and z.random() < 0.3:
        teile.append("BYMONTHDAY=%d" % datum.day)
    z.shuffle(teile)

    heute = dt.date(2027, 1, 1) + dt.timedelta(days=z.randint(-1500, 1500))
    ende = z.choice(["count", "until", "until", "keins"])
    until = None
    if ende == "count":
        teile.append("COUNT=%d" % z.randint(1, 80))
    elif ende == "until":
        # Near today, so that the end decides; now and then at a first date's own time.
        u = dt.datetime.combine(heute + dt.timedelta(days=z.randint(-60, 60)), zeit)
        if art == "datum":
            teile.append("UNTIL=" + u.strftime("%Y%m%d"))
            until = dt.datetime.combine(u.date(), dt.time(23, 59, 59))
        elif art == "lokal" and z.random() < 0.5:
            teile.append("UNTIL=" + u.strftime("%Y%m%dT%H%M%S"))
            until = u
        else:
            utc = (u + dt.timedelta(minutes=z.choice([-1, 0, 0, 1, 600, -600]))).replace(tzinfo=tz.UTC)
            teile.append("UNTIL=" + utc.strftime("%Y%m%dT%H%M%SZ"))
            # A local first date: the end in the local zone (TZ), as the reader takes it.
            until = utc.astimezone(tz.gettz()).replace(tzinfo=None) if art == "lokal" else utc

    regel = ";".join(teile)
    ohne_until = ";".join(t for t in teile if not t.startswith("UNTIL="))
    r = rrule.rrulestr("RRULE:" + ohne_until, dtstart=start)
    if until is not None:
        r = r.replace(until=until)
    ab = dt.datetime.combine(heute, dt.time(), start.tzinfo)
    naechster = r.after(ab, inc=True)
    erwartet = "laeuft " + naechster.date().isoformat() if naechster else "beendet"
    return heute, start_zeile, regel, erwartet


def main():
    programm = sys.argv[1]
    z = random.Random(47)
    faelle = [serie(z) for _ in range(ANZAHL)]
    eingabe = "".join("%s\t%s\t%s\n" % (h.isoformat(), s, r) for h, s, r, _ in faelle)
    aus = subprocess.run([programm], input=eingabe, capture_output=True, text=True, check=True)
    gelesen = aus.stdout.splitlines()
    assert len(gelesen) == len(faelle), "%d Antworten auf %d Serien" % (len(gelesen), len(faelle))
    beendet = sum(1 for f in faelle if f[3] == "beendet")
    abweichend = 0
    for (heute, start, regel, erwartet), ist in zip(faelle, gelesen):
        if ist != erwartet:
            abweichend += 1
            print("ABWEICHUNG heute %s %s RRULE:%s: dateutil %s, Import %s"
                  % (heute, start, regel, erwartet, ist))
    print("%d von %d Serien wie dateutil (%d davon beendet), %d abweichend"
          % (len(faelle) - abweichend, len(faelle), beendet, abweichend))
    return 1 if abweichend else 0


if __name__ == "__main__":
    sys.exit(main())
