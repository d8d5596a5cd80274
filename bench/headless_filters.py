#!/usr/bin/env python3
"""The screens' filters through the headless host, as a page sends them: one JSON line in, one
answer out, timed around the round trip. Run on demand on a copy of a bench data folder:
  bench/headless_filters.py build/kestrova-headless <data folder with Kestrova/kestrova.db>
It sets a known password on the administrator and the busiest consultant of the copy.
With KESTROVA_BENCH_SERVER set to the libpq connection string of a server database holding the
same data (kestrova-headless --migrate-to-server of that folder), the same calls also go through a
second host on the server store, timed in turn with the SQLite host's, and each row shows both
columns and whether the two answers are the same. The server database gets the same passwords."""
import crypt, datetime, json, os, shutil, sqlite3, statistics, subprocess, sys, tempfile, time

host, source = sys.argv[1], sys.argv[2]
server = os.environ.get("KESTROVA_BENCH_SERVER", "")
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
if server:
    # Values go in as psql variables, quoted by psql itself.
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", f"hash={hashed}", "-v", f"seller={seller_login}",
                    "-d", server],
                   input="UPDATE sys_user SET password_hash=:'hash', must_change=0, status='enabled'"
                         " WHERE username IN ('admin', :'seller');\n"
                         "DELETE FROM login_fail;\n", text=True, check=True)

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
    ("follow-ups page 500", "ListFollows", [{"page": 500}]),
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



class Host:
    """One kestrova-headless on a data folder (and, given, a server database)."""

    def __init__(self, folder, database=None):
        env = dict(os.environ, APPDATA=folder)
        env.pop("KESTROVA_DATABASE", None)
        if database:
            env["KESTROVA_DATABASE"] = database
        self.proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True,
                                     bufsize=1)
        self.next_id = 0

    def call(self, method, args):
        self.next_id += 1
        start = time.perf_counter()
        self.proc.stdin.write(json.dumps({"id": self.next_id, "method": method, "args": args}, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        return (time.perf_counter() - start) * 1000, json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


hosts = {"SQLite": Host(work)}
if server:
    # The server host's own data folder: its settings, backups and opened copies stay apart.
    server_work = tempfile.mkdtemp(prefix="kestrova-headless-server-")
    hosts["server"] = Host(server_work, server)


def login(h, name):
    _, answer = h.call("Login", [name, "bench-pass-1"])
    assert answer.get("result", {}).get("ok"), answer


def settle(h, background_build):
    """The first start of a copy builds what it lacks in the background: wait until a list answers fast."""
    deadline = time.time() + 600
    while background_build and time.time() < deadline and max(h.call("ListFollows", [{"way": "电话"}])[0],
                                                               h.call("ListCustomers", [{"keyword": "wlx"}])[0]) > 50:
        time.sleep(2)
    # A fresh copy also gets its start-up check and first backup (a zip of the whole file) in
    # the background; timed beside them, every call would pay for them.
    while time.time() < deadline and h.call("ListBackups", [])[1].get("result", {}).get("health", {}).get(
            "state") == "checking":
        time.sleep(2)


def answer_of(reply):
    return json.dumps(reply.get("result", reply.get("error")), sort_keys=True, ensure_ascii=False)


names = list(hosts)
for role, name in (("admin", "admin"), ("seller", seller_login)):
    for n, h in hosts.items():
        login(h, name)
        if role == "admin":
            # A server builds its summaries at the start, before the first call answers.
            settle(h, n == "SQLite")
    print(f"\n{role} ({name}), ms through kestrova-headless (median of 7 after one warm-up"
          + (", the stores in turn)" if server else ")"))
    header = f"{'call':<34}" + "".join(f" {n + ' ms':>10}" for n in names) + f" {'within 16 ms':>13}"
    print(header + (f" {'same answer':>12}" if server else ""))
    for label, method, args in calls:
        answers = {n: answer_of(h.call(method, args)[1]) for n, h in hosts.items()}
        times = {n: [] for n in names}
        for _ in range(7):
            for n, h in hosts.items():
                times[n].append(h.call(method, args)[0])
        ms = {n: statistics.median(times[n]) for n in names}
        row = f"{label:<34}" + "".join(f" {ms[n]:>10.2f}" for n in names)
        row += f" {'yes' if all(v < 16 for v in ms.values()) else 'NO':>13}"
        if server:
            same = answers["SQLite"] == answers["server"]
            row += f" {'yes' if same else 'NO':>12}"
            if not same:
                a, b = answers["SQLite"], answers["server"]
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                print(f"{label}: the answers part at character {at}:\n  SQLite {a[max(0, at - 80):at + 160]}\n"
                      f"  server {b[max(0, at - 80):at + 160]}", file=sys.stderr)
        print(row)
    sys.stdout.flush()
for h in hosts.values():
    h.close()
shutil.rmtree(work)
if server:
    shutil.rmtree(server_work)
