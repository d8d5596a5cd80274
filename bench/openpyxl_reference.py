#!/usr/bin/env python3
"""Reference for the export benchmark: openpyxl writes the same styled customer table.

Usage: openpyxl_reference.py TABLE.json OUT.xlsx (TABLE.json as written by export_bench --dump-table).
"""
import json
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side


def main(src, dst):
    with open(src, encoding="utf-8") as f:
        t = json.load(f)
    wb = Workbook()
    ws = wb.active
    ws.title = t["sheet"]
    header_font = Font(bold=True, size=10.5, color="FFFFFF")
    header_fill = PatternFill("solid", fgColor="2563EB")
    header_align = Alignment(horizontal="center", vertical="center", wrap_text=True)
    header_border = Border(bottom=Side(style="thin", color="1D4ED8"))
    body_font = Font(size=10.5, color="1F2937")
    body_align = Alignment(vertical="center", wrap_text=True)
    body_border = Border(bottom=Side(style="thin", color="E5E7EB"))
    foot_font = Font(bold=True, size=10.5, color="111827")
    foot_fill = PatternFill("solid", fgColor="F1F5F9")
    foot_border = Border(top=Side(style="thin", color="CBD5E1"))
    ncol = len(t["headers"])

    ws.append(t["headers"])
    for c in ws[1]:
        c.font, c.fill, c.alignment, c.border = header_font, header_fill, header_align, header_border
    ws.row_dimensions[1].height = 26
    r = 1
    for row in t["rows"]:
        r += 1
        for col, value in enumerate(row, start=1):
            c = ws.cell(row=r, column=col, value=value)
            if col <= ncol:
                c.font, c.alignment, c.border = body_font, body_align, body_border
    r += 1
    for col, value in enumerate(t["footer"], start=1):
        ws.cell(row=r, column=col, value=value)
    for col in range(1, ncol + 1):
        c = ws.cell(row=r, column=col)
        c.font, c.fill, c.border = foot_font, foot_fill, foot_border
    note_row = r + 2
    ws.merge_cells(start_row=note_row, start_column=1, end_row=note_row, end_column=ncol)
    note = ws.cell(row=note_row, column=1, value=t["note"])
    note.font = Font(size=9, color="64748B")
    ws.row_dimensions[note_row].height = 22
    from openpyxl.utils import get_column_letter
    for i, w in enumerate(t["widths"], start=1):
        ws.column_dimensions[get_column_letter(i)].width = w
    ws.auto_filter.ref = f"A1:{get_column_letter(ncol)}1"
    ws.freeze_panes = "A2"
    ws.sheet_view.showGridLines = False
    wb.save(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
