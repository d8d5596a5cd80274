#!/usr/bin/env python3
"""Prints the first sheet of a workbook as JSON: its rows that hold a value, each a list of cell values up to the last column."""
import json
import sys

import openpyxl


def main(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = []
    for values in wb.active.iter_rows(values_only=True):
        row = ["" if v is None else v for v in values]
        if any(v != "" for v in row):
            rows.append(row)
    wb.close()
    json.dump(rows, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main(sys.argv[1])
