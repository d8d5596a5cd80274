#!/usr/bin/env python3
"""The screens' filters through the headless host, as a page sends them: one JSON line in, one
answer out, timed around the round trip. Run on demand on a copy of a bench data folder:
  bench/headless_filters.py build/kestrova-headless <data folder with Kestrova/kestrova.db>
It sets a known password on the administrator and the busiest consultant of the copy."""
import crypt, datetime, json, os, shutil, sqlite3, statistics, subprocess, sys, tempfile, time

host, source = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="kestrova-headless-")
os.makedirs(os.path.join(work, "Kestrova"))
db_path = os.path.join(work, "Kestrova", "kestrova.db")
shutil.copy(os.path.join(source, "Kestrova", "kestrova.db"), db_path)
db = sqlite3.connect(db_path)
busiest = db.execute("SELECT owner_id FROM customer GROUP BY owner_id ORDER BY COUNT(*) DESC LIMIT 1").fetchone()[0]
seller_login = db.execute("SELECT username FROM sys_user WHERE id=?", (busiest,)).fetchone()[0]
other = db.execute("SELECT id FROM sys_user WHERE role='sales' AND id<>? ORDER BY id LIMIT 1", (busiest,)).fetchone()[0]
hashed = crypt.crypt("bench-pass-1", "$2a$10$" + "benchsaltbenchsaltbenc")
db.execute("UPDATE sys_user SET password_hash=?, must_change=0, status='enabled' WHERE username IN ('admin', ?)",
           (hashed, seller_login))
db.commit()
db.close()

today = datetime.date.today()
month_from = today.replace(day=1).isoformat()
year_from = today.replace(month=1, day=1).isoformat()
mid_from = today.replace(month=max(1, today.month - 2), day=10).isoformat()
# Wide spans whatever the day of the year: the last twelve months, and from the middle of a month
# thirteen months back to the middle of last month (across a year's end).
def months_back(n, day):
    y, m = divmod(today.year * 12 + today.month - 1 - n, 12)
    return datetime.date(y, m + 1, day).isoformat()
wide_from = (datetime.date(today.year - 1, today.month, 1) + datetime.timedelta(days=today.day)).isoformat()
wide = {"from": wide_from, "to": today.isoformat()}
mid = {"from": months_back(13, 15), "to": months_back(1, 14)}
calls = [
    ("customers", "ListCustomers", [{}]),
    ("customers by model", "ListCustomers", [{"model": "海鸥"}]),
    ("customers by source", "ListCustomers", [{"source": "到店"}]),
    ("customers by status", "ListCustomers", [{"status": "跟进中"}]),
    ("customers created this month", "ListCustomers", [{"from": month_from, "to": today.isoformat()}]),
    ("customers created this year", "ListCustomers", [{"from": year_from, "to": today.isoformat()}]),
    ("customers created last 12 months", "ListCustomers", [wide]),
    ("customers created mid-month a year", "ListCustomers", [mid]),
    ("customers model+source+month", "ListCustomers", [{"model": "海鸥", "source": "到店", "from": month_from,
                                                       "to": today.isoformat()}]),
    ("customers model+12 months", "ListCustomers", [dict(wide, model="海鸥")]),
    ("customers keyword 王", "ListCustomers", [{"keyword": "王"}]),
    ("customers keyword 王伟", "ListCustomers", [{"keyword": "王伟"}]),
    ("customers phone 1380", "ListCustomers", [{"keyword": "1380"}]),
    ("customers keyword 13", "ListCustomers", [{"keyword": "13"}]),
    ("customers of an owner", "ListCustomers", [{"ownerId": other}]),
    ("customers model+status", "ListCustomers", [{"model": "海鸥", "status": "跟进中"}]),
    ("customers 王+model", "ListCustomers", [{"keyword": "王", "model": "海鸥"}]),
    ("follow-ups", "ListFollows", [{}]),
    ("follow-ups by way", "ListFollows", [{"way": "电话"}]),
    ("follow-ups this month", "ListFollows", [{"from": month_from, "to": today.isoformat()}]),
    ("follow-ups this year", "ListFollows", [{"from": year_from, "to": today.isoformat()}]),
    ("follow-ups last 12 months", "ListFollows", [wide]),
    ("follow-ups mid-month a year", "ListFollows", [mid]),
    ("follow-ups keyword 王", "ListFollows", [{"keyword": "王"}]),
    ("follow-ups of an owner", "ListFollows", [{"ownerId": other}]),
    ("drives by model", "ListDrives", [{"model": "海鸥"}]),
    ("drives this month", "ListDrives", [{"from": month_from, "to": today.isoformat()}]),
    ("drives last 12 months", "ListDrives", [wide]),
    ("orders by model", "ListOrders", [{"model": "海鸥"}]),
    ("orders last 12 months", "ListOrders", [wide]),
    ("orders this year", "ListOrders", [{"from": year_from, "to": today.isoformat()}]),
    ("losses by reason", "ListLosses", [{"reason": "价格偏高"}]),
    ("losses this year", "ListLosses", [{"from": year_from, "to": today.isoformat()}]),
    ("losses mid-month a year", "ListLosses", [mid]),
    # Searches as people type: pinyin, phones with blanks or full-width digits, a surname.
    *[(f"{what} {kw}", method, [arg(kw)])
      for kw in ("wlx", "wang", "5678", "138 1234", "１３８", "张", "zhang")
      for what, method, arg in (("customers search", "ListCustomers", lambda k: {"keyword": k}),
                                ("search box", "SearchCustomers", lambda k: k),
                                ("chooser", "SearchCustomerOptions", lambda k: k))],
    ("follow-ups search wlx", "ListFollows", [{"keyword": "wlx"}]),
    ("drives search wang", "ListDrives", [{"keyword": "wang"}]),
    ("orders search 138 1234", "ListOrders", [{"keyword": "138 1234"}]),
    ("losses search zhang", "ListLosses", [{"keyword": "zhang"}]),
    # The lists' own texts: a word of the follow-ups' contents, a drive code's and a VIN's part.
    ("follow-ups keyword 报价", "ListFollows", [{"keyword": "报价"}]),
    ("drives keyword SJ-2025-00", "ListDrives", [{"keyword": "SJ-2025-00"}]),
    ("orders keyword 0001234", "ListOrders", [{"keyword": "0001234"}]),
    ("dashboard", "Dashboard", []),
    ("report 1 Jan to today", "Report", [year_from, today.isoformat(), 0]),
    ("report mid-month to mid-month", "Report", [mid_from, today.replace(day=5).isoformat(), 0]),
    ("report one seller, year", "Report", [year_from, today.isoformat(), other]),
    ("report last 12 months", "Report", [wide["from"], wide["to"], 0]),
    ("report mid-month a year", "Report", [mid["from"], mid["to"], 0]),
]

env = dict(os.environ, APPDATA=work)
proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
next_id = 0


def call(method, args):
    global next_id
    next_id += 1
    start = time.perf_counter()
    proc.stdin.write(json.dumps({"id": next_id, "method": method, "args": args}, ensure_ascii=False) + "\n")
    proc.stdin.flush()
    line = proc.stdout.readline()
    return (time.perf_counter() - start) * 1000, json.loads(line)


# The first start of a copy builds what it lacks in the background: wait until a list answers fast.
for role, login in (("admin", "admin"), ("seller", seller_login)):
    _, answer = call("Login", [login, "bench-pass-1"])
    assert answer.get("result", {}).get("ok"), answer
    if role == "admin":
        deadline = time.time() + 300
        while time.time() < deadline and max(call("ListFollows", [{"way": "电话"}])[0],
                                             call("ListCustomers", [{"keyword": "wlx"}])[0]) > 50:
            time.sleep(2)
        # A fresh copy also gets its start-up check and first backup (a zip of the whole file) in
        # the background; timed beside them, every call would pay for them.
        while time.time() < deadline and call("ListBackups", [])[1].get("result", {}).get("health", {}).get(
                "state") == "checking":
            time.sleep(2)
    print(f"\n{role} ({login}), ms through kestrova-headless (median of 7 after one warm-up)")
    print(f"{'call':<34} {'ms':>8} {'within 16 ms':>13}")
    for name, method, args in calls:
        call(method, args)
        times = [call(method, args)[0] for _ in range(7)]
        ms = statistics.median(times)
        print(f"{name:<34} {ms:>8.2f} {'yes' if ms < 16 else 'NO':>13}")
    sys.stdout.flush()
proc.stdin.close()
proc.wait()
shutil.rmtree(work)
