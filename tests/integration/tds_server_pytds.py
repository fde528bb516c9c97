"""pytds as an independent client of the TDS test server.

Runs one batch and prints what the driver saw, one line each, tab-separated:
  LOGIN <tds version the server acknowledged, hex>
  ROW <cell> <cell> ...
  MSG <number> <text>            informational messages
  ERROR <number> <severity> <text>
  TIMEOUT                        the query timeout expired; the cancel is
                                 completed and the --then batch runs
  UNDECODABLE <codec> <hex> <start> <end>
                                 a text pytds could not decode: the bytes as
                                 received, and where the decoder stopped
Needs Debian's python3-tds: run it with /usr/bin/python3.
"""
import argparse
import sys

import pytds
import pytds.tds_base as tds_base

VERSIONS = {
    "7.1": tds_base.TDS71,
    "7.2": tds_base.TDS72,
    "7.3": tds_base.TDS73B,
    "7.4": tds_base.TDS74,
}


def out(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


def run_batch(cursor, sql):
    cursor.execute(sql)
    while True:
        if cursor.description:
            for row in cursor.fetchall():
                out("ROW", *("NULL" if v is None else v for v in row))
        if not cursor.nextset():
            break
    print_messages(cursor)


def print_messages(cursor):
    for _, message in cursor.messages or []:
        if message.severity <= 10:
            out("MSG", message.msg_no, message.text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--database", default="master")
    p.add_argument("--sql", required=True)
    p.add_argument("--tds", default="7.4", choices=sorted(VERSIONS))
    p.add_argument("--blocksize", type=int, default=4096)
    p.add_argument("--timeout", type=float, default=10)
    p.add_argument("--then", default="")
    a = p.parse_args()
    try:
        conn = pytds.connect(server="127.0.0.1", port=a.port, user=a.user, password=a.password,
                             database=a.database, appname="pytds-check", tds_version=VERSIONS[a.tds],
                             blocksize=a.blocksize, timeout=a.timeout, login_timeout=10,
                             autocommit=True, bytes_to_unicode=True)
    except pytds.Error as e:
        out("ERROR", getattr(e, "msg_no", 0), getattr(e, "severity", 0), getattr(e, "text", str(e)))
        return 1
    out("LOGIN", format(conn.tds_version, "x"))
    cursor = conn.cursor()
    try:
        run_batch(cursor, a.sql)
    except UnicodeDecodeError as e:
        out("UNDECODABLE", e.encoding, e.object.hex(), e.start, e.end)
        return 0
    except tds_base.TimeoutError:
        out("TIMEOUT")
        cursor.cancel()
        if a.then:
            run_batch(cursor, a.then)
    except Exception as e:  # a dropped connection is not a pytds.Error
        # pytds raises one error of the batch; all of them are in the messages.
        messages = [m for _, m in cursor.messages or []] if isinstance(e, pytds.Error) else []
        if not any(m.severity > 10 for m in messages):
            out("ERROR", getattr(e, "msg_no", 0), getattr(e, "severity", 0), getattr(e, "text", repr(e)))
        for m in messages:
            if m.severity > 10:
                out("ERROR", m.msg_no, m.severity, m.text)
            else:
                out("MSG", m.msg_no, m.text)
        return 0
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
