#!/usr/bin/env python3
"""Python's csv module merely reading a classification file, for bench_lists:

    csv_read.py FILE

Prints "seconds rows", the seconds from the open to the last row read.
"""
import csv
import sys
import time


def main():
    csv.field_size_limit(sys.maxsize)
    started = time.perf_counter()
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    seconds = time.perf_counter() - started
    print("%.4f %d" % (seconds, len(rows)))


if __name__ == "__main__":
    main()
