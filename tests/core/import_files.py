#!/usr/bin/env python3
"""Writes the files the import tests read, as real programs write them: openpyxl for the
workbooks, Python's codecs for the GBK and UTF-8 CSV files. Usage: import_files.py FOLDER"""
import datetime
import io
import os
import re
import sys
import zipfile

import openpyxl
from openpyxl.styles import Alignment

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def set_cached_values(xlsx, cached):
    """openpyxl stores a formula without its result; a spreadsheet program stores both. Put the
    result beside each formula, as Excel and LibreOffice save it."""
    with zipfile.ZipFile(xlsx) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    for ref, value in cached.items():
        pattern = re.compile(r'<c r="%s"([^>]*)><f>(.*?)</f><v\s*/?>(</v>)?' % ref)
        sheet, n = pattern.subn(lambda m: '<c r="%s" t="str"%s><f>%s</f><v>%s</v>' % (
            ref, m.group(1).replace(' t="str"', ''), m.group(2), value), sheet)
        assert n == 1, ref
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    with zipfile.ZipFile(xlsx, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)


# The clean workbook: a merged title row above the header, headers under other names, phones as
# numbers and in the forms people type them, dates as date cells, serials and text, a formula,
# an owner cell merged over two rows, an empty row, blanks around values, a follow-up sheet.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "客户线索"
ws["A1"] = "2026 年展厅客户线索（导出）"
ws.merge_cells("A1:K1")
ws["A1"].alignment = Alignment(horizontal="center")
ws.append([])
ws.append(["客户姓名", "手机", "性别", "车型", "颜色", "预算", "线索来源", "状态", "销售顾问", "备注", "登记日期", ""])
rows = [
    ["  王小明 ", 13812345678, "男", "汉 DM-i", "雪域白", 25, "到店", "", "顾问甲", "数字存的手机号", datetime.datetime(2025, 12, 3, 10, 30)],
    ["李丽", "+86 139-1234-5678", "女", "海鸥", None, "10-12 万", "抖音", "跟进中", None, "带 +86 和横线", "2025/11/2"],
    ["赵强", "１３７１２３４５６７８", "", "海豹 07", "", "", "车展", "邀约到店", "顾问乙", "全角数字", 45991],
    [],
    ["孙悦", "135 0000 1111", "未知", "唐 DM-i", "", None, "电话", "试驾", "", "", "2025年10月8日"],
]
for r in rows:
    ws.append(r)
ws["B4"].number_format = "0.00E+00"  # shown as 1.38E+10, holds 13812345678
ws["K4"].number_format = "yyyy-mm-dd hh:mm"
# Row 4's budget from a formula whose stored result is 25-30 万.
ws["F4"] = '=CONCATENATE("25-30"," 万")'
# The owner column merged over rows 5 and 6: both customers belong to 顾问甲.
ws["I5"] = "顾问甲"
ws["I6"] = None
ws.merge_cells("I5:I6")
fs = wb.create_sheet("跟进记录")
fs.append(["手机号", "跟进时间", "方式", "内容", "反馈", "下次回访"])
fs.append([13812345678, datetime.datetime(2025, 12, 4, 15, 0), "电话", "电话沟通了价格和金融方案细节", "考虑中", "2026-03-20"])
fs.append(["13812345678", "2025-12-10 11:00", "到店", "到店看车并试乘，对内饰满意度较高", "", datetime.date(2026, 3, 25)])
fs.append(["13712345678", "2025/12/5", "微信", "太短", "", ""])
fs.append(["13900000000", "2025-12-06", "电话", "这个手机号不在本次导入的客户里面", "", ""])
wb.save(path("clean.xlsx"))
set_cached_values(path("clean.xlsx"), {"F4": "25-30 万"})

# Rows that the check refuses or skips, one reason each (the phone 13600000001 is in the
# database before the import).
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["姓名", "手机号", "意向车型", "来源", "状态", "归属销售", "创建时间"])
ws.append(["好客户", "13511112222", "汉 DM-i", "到店", "", "", ""])
ws.append(["", "13511112223", "汉 DM-i", "到店", "", "", ""])
ws.append(["号码不对", "12345", "汉 DM-i", "到店", "", "", ""])
ws.append(["没有车型", "13511112224", "", "到店", "", "", ""])
ws.append(["已成交的", "13511112225", "汉 DM-i", "到店", "已成交", "", ""])
ws.append(["战败的", "13511112226", "汉 DM-i", "到店", "战败", "", ""])
ws.append(["停用销售", "13511112227", "汉 DM-i", "到店", "", "停用顾问", ""])
ws.append(["重复本文件", "13511112222", "汉 DM-i", "到店", "", "", ""])
ws.append(["重复库里", "13600000001", "汉 DM-i", "到店", "", "", ""])
ws.append(["日期不对", "13511112228", "汉 DM-i", "到店", "", "", "2025-13-45"])
ws.append(["科学计数", "1.35111E+10", "汉 DM-i", "到店", "", "", ""])
wb.save(path("bad.xlsx"))

# The same customers as a CSV that a Chinese Excel saved: GBK, CRLF, quoted cells.
csv_rows = [
    "客户线索导出,,,",
    "姓名,手机号,意向车型,来源,备注",
    '周杰,13612340001,汉 DM-i,到店,"说""要""白色, 带天窗"',
    "吴敏,13612340002,海鸥,抖音,",
]
with open(path("gbk.csv"), "wb") as f:
    f.write("\r\n".join(csv_rows).encode("gbk") + b"\r\n")
with open(path("bom.csv"), "wb") as f:
    f.write(b"\xef\xbb\xbf")
    f.write("\n".join(csv_rows).encode("utf-8") + b"\n")

# Three plain customers for the undo.
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["姓名", "手机号", "意向车型", "来源"])
for i in range(3):
    ws.append(["撤销客户%d" % i, "1370000000%d" % i, "汉 DM-i", "到店"])
wb.save(path("three.xlsx"))

# Refusals.
with open(path("photo.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 64)
with zipfile.ZipFile(path("notes.xlsx"), "w") as z:
    z.writestr("notes.txt", "这不是工作簿")
with open(path("clean.xlsx"), "rb") as f:
    whole = f.read()
with open(path("damaged.xlsx"), "wb") as f:
    f.write(whole[: len(whole) // 2])
# What Excel writes for a workbook with an open password: a compound file holding the
# EncryptionInfo and EncryptedPackage streams instead of the zip.
with open(path("locked.xlsx"), "wb") as f:
    head = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\x00" * 504
    names = "EncryptionInfo".encode("utf-16-le") + b"\x00" * 50 + "EncryptedPackage".encode("utf-16-le")
    f.write(head + names + b"\x00" * (4096 - len(head) - len(names)))
openpyxl.Workbook().save(path("empty.xlsx"))
wb = openpyxl.Workbook()
wb.active.append(["编号", "日期", "金额"])
wb.active.append([1, "2026-01-01", 100])
wb.save(path("noheader.xlsx"))
with open(path("toolong.csv"), "w", encoding="utf-8") as f:
    f.write("姓名,手机号,意向车型,来源\n")
    for i in range(50001):
        f.write("客户%d,1%010d,汉 DM-i,到店\n" % (i, 3000000000 + i))
with open(path("huge.csv"), "wb") as f:
    f.write("姓名,手机号,意向车型,来源\n".encode())
    line = ("客户,13800000000,汉 DM-i,到店," + "x" * 200 + "\n").encode()
    f.write(line * (21 * 1024 * 1024 // len(line) + 1))
