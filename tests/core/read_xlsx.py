#!/usr/bin/env python3
"""Reads a workbook back with openpyxl and prints what the tests check, as JSON."""
import json
import sys

import openpyxl


def color(c):
    return c.rgb if c is not None and isinstance(c.rgb, str) else None


def header_footer(hf):
    """The texts of a page header or footer by part, with their codes as written (&P, &N)."""
    return {part: getattr(hf, part).text for part in ("left", "center", "right") if getattr(hf, part).text}


def main(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            if not hasattr(c, "column_letter"):  # covered by a merge
                continue
            cells[c.coordinate] = {
                "value": c.value,
                "type": c.data_type,
                "numFmtId": c._style.numFmtId,
                "format": c.number_format,
                "bold": bool(c.font.b),
                "size": c.font.sz,
                "fontColor": color(c.font.color),
                "fill": color(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                "horizontal": c.alignment.horizontal,
                "vertical": c.alignment.vertical,
                "wrap": bool(c.alignment.wrap_text),
                "bottom": c.border.bottom.style,
                "top": c.border.top.style,
            }
    out = {
        "sheets": wb.sheetnames,
        "active": ws.title,
        "maxRow": ws.max_row,
        "cells": cells,
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref,
        "gridLines": ws.sheet_view.showGridLines,
        "heights": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height is not None},
        "widths": {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth},
        "print": {
            "titleRows": ws.print_title_rows,
            "area": ",".join(ws.print_area) if isinstance(ws.print_area, list) else ws.print_area,
            "orientation": ws.page_setup.orientation,
            "paperSize": ws.page_setup.paperSize,
            "fitToPage": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
            # An absent count means the format's default of one page.
            "fitToWidth": 1 if ws.page_setup.fitToWidth is None else ws.page_setup.fitToWidth,
            "fitToHeight": 1 if ws.page_setup.fitToHeight is None else ws.page_setup.fitToHeight,
            "header": header_footer(ws.oddHeader),
            "footer": header_footer(ws.oddFooter),
        },
    }
    json.dump(out, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main(sys.argv[1])
