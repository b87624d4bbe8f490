#!/usr/bin/env python3
"""Python's imaplib fetching a whole INBOX the way bench_retrieval's plain fetch does:
one TLS connection, LOGIN, EXAMINE, one UID FETCH 1:* (BODY.PEEK[]).

    imaplib_fetch.py HOST USER PASSWORD

Prints "seconds messages bytes", the seconds from the connect to the end of the fetch.
"""
import imaplib
import ssl
import sys
import time


def main():
    host, user, password = sys.argv[1:4]
    started = time.perf_counter()
    conn = imaplib.IMAP4_SSL(host, 993, ssl_context=ssl.create_default_context())
    conn.login(user, password)
    conn.select("INBOX", readonly=True)
    typ, data = conn.uid("FETCH", "1:*", "(BODY.PEEK[])")
    seconds = time.perf_counter() - started
    if typ != "OK":
        raise SystemExit("FETCH failed: %r" % (typ,))
    literals = [d[1] for d in data if isinstance(d, tuple)]
    conn.logout()
    print("%.4f %d %d" % (seconds, len(literals), sum(len(b) for b in literals)))


if __name__ == "__main__":
    main()
