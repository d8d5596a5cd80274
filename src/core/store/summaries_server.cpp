/*
 * Builds and keeps a PostgreSQL database's summary tables, so that lists and reports can read
 * ready counts instead of counting base rows. prepare is the entry: it accepts a build that intact
 * approves, else runs rebuild in a transaction, which drops everything and creates tables,
 * functions, contents, triggers and markers in that order. From then on the triggers do the work
 * inside each writer's own transaction: they take a row's old share out with sign -1, add the new
 * one with sign 1 and recompute the customer's row. The markers in sum_server_state, compared with
 * kVersion, and the name lists below tie these steps together.
 */
#include "store/summaries_server.h"

#include <fmt/format.h>

#include <string>

#include "rules.h"
#include "search/chars.h"
#include "store/keywords_server.h"
#include "store/summaries.h"
#include "store/summaries_server_documents.h"

namespace kestrova::serverSummaries {

namespace {

// Raise whenever a table, a rule or a trigger below changes: servers holding an older build are
// built again at the next start; a server built by a newer program is left to it.
constexpr int kVersion = 9;

// The groups kept here, by the names the markers hold, and their bits.
constexpr std::pair<const char*, unsigned> kGroups[] = {
    {"customers", unsigned(Summary::Customers)},
    {"follow_due", unsigned(Summary::FollowDue)},
    {"log_actions", unsigned(Summary::LogActions)},
    {"loss_reasons", unsigned(Summary::LossReasons)},
    {"days", unsigned(Summary::Days)},
    {"documents", unsigned(ServerSummary::Documents)},
    {"due_changes", unsigned(Summary::DueChanges)}};

// allInPlace, drop, the refill trigger and allTables walk this list, so a table added to kCreate
// belongs here too. If it were left out, drop would leave it standing and the next CREATE TABLE of
// that name would fail, and a refill would insert into rows it had not cleared. The order matters
// as well: sum_customer has to stay ahead of sum_due_change, for the refill's sake.
constexpr const char* kTables[] = {"sum_customer",   "sum_owner",         "sum_next",           "sum_next_all",
                                   "sum_created",    "sum_created_next",  "sum_follow_due",     "sum_follow_due_all",
                                   "sum_follow_way", "sum_follow_day_all", "sum_log_action",
                                   "sum_loss_reason", "sum_due_change", "sum_due_epoch", "sum_follow_day",
                                   "sum_row_order",  "sum_row_shop"};
// PostgreSQL tells functions apart by name and argument types, so each entry is a full signature
// and has to match its CREATE FUNCTION. With a wrong type to_regprocedure finds nothing,
// allInPlace answers false, and every start builds the whole set again. The trigger functions end
// in _t and take no arguments, apart from kestrova_sum_refill, which is a trigger function too;
// the others are helpers that they or the fill call.
constexpr const char* kFunctions[] = {
    "kestrova_calendar_day(text)",       "kestrova_created_month(text)",
    "kestrova_sum_row(bigint)",          "kestrova_sum_apply(sum_customer, bigint)",
    "kestrova_sum_refresh(bigint)",      "kestrova_follow_one(bigint, bigint, text, text, text, bigint)",
    "kestrova_follow_customer(bigint, bigint, text, bigint)",
    "kestrova_sum_customer_t()",         "kestrova_sum_follow_t()",
    "kestrova_sum_child_t()",           "kestrova_sum_log_t()",
    "kestrova_sum_refill()",            "kestrova_loss_one(bigint, text, bigint, bigint)",
    "kestrova_loss_customer(bigint, bigint, bigint)", "kestrova_sum_loss_t()",
    "kestrova_sum_due_t()",              "kestrova_pinyin_prefixes(bigint)"};
// Functions of older builds under signatures no longer made, dropped with the rest.
constexpr const char* kRetiredFunctions[] = {"kestrova_follow_one(bigint, text, text, text, bigint)"};

// The same columns as the SQLite summaries (summaries.cpp), so that one reader's statement
// serves both; amounts are exact numbers, as the server's SUM of prices gives them.
constexpr const char* kCreate = R"SQL(
CREATE TABLE sum_customer (
  customer_id BIGINT PRIMARY KEY,
  owner_id BIGINT NOT NULL,
  status TEXT NOT NULL,
  list_next TEXT,
  due_next TEXT,
  follows BIGINT NOT NULL,
  drives BIGINT NOT NULL,
  orders BIGINT NOT NULL,
  normal_orders BIGINT NOT NULL,
  normal_amount NUMERIC NOT NULL,
  open_losses BIGINT NOT NULL,
  model TEXT,
  source TEXT,
  created_at TEXT,
  texts TEXT[],
  pinyin TEXT[]
);
CREATE TABLE sum_owner (
  owner_id BIGINT NOT NULL,
  status TEXT NOT NULL,
  customers BIGINT NOT NULL,
  follows BIGINT NOT NULL,
  drives BIGINT NOT NULL,
  orders BIGINT NOT NULL,
  normal_orders BIGINT NOT NULL,
  normal_amount NUMERIC NOT NULL,
  converted BIGINT NOT NULL,
  open_losses BIGINT NOT NULL,
  PRIMARY KEY (owner_id, status)
);
CREATE TABLE sum_next (
  rule BIGINT NOT NULL, owner_id BIGINT NOT NULL, status TEXT NOT NULL, next_at TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (rule, owner_id, status, next_at)
);
CREATE TABLE sum_next_all (
  rule BIGINT NOT NULL, status TEXT NOT NULL, next_at TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (rule, status, next_at)
);
CREATE TABLE sum_created (
  month TEXT NOT NULL, status TEXT NOT NULL, next_month TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (month, status, next_month)
);
CREATE TABLE sum_created_next (
  next_at TEXT NOT NULL, month TEXT NOT NULL, status TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (next_at, month, status)
);
CREATE TABLE sum_follow_due (
  owner_id BIGINT NOT NULL, next_at TEXT NOT NULL, way TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (owner_id, next_at, way)
);
CREATE TABLE sum_follow_due_all (
  next_at TEXT NOT NULL, way TEXT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (next_at, way)
);
CREATE TABLE sum_follow_day_all (
  day TEXT NOT NULL, way TEXT NOT NULL, next_at TEXT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (day, way, next_at)
);
-- The same per owner: a consultant's span of days, where the per-customer index reads every
-- customer of theirs.
CREATE TABLE sum_follow_day (
  owner_id BIGINT NOT NULL, day TEXT NOT NULL, way TEXT NOT NULL, next_at TEXT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (owner_id, day, way, next_at)
);
CREATE TABLE sum_follow_way (
  way TEXT NOT NULL, owner_id BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (way, owner_id)
);
-- Each follow-up's order key under its customer's owner and in the whole shop, as SQLite's (list 0,
-- tag the way; the counts come from the day sums, so no val): a deep page walks the keys alone.
-- Their primary keys come after the fill.
CREATE TABLE sum_row_order (list INTEGER NOT NULL, owner_id BIGINT NOT NULL, at TEXT NOT NULL, id BIGINT NOT NULL,
  tag TEXT NOT NULL);
CREATE TABLE sum_row_shop (list INTEGER NOT NULL, at TEXT NOT NULL, id BIGINT NOT NULL, tag TEXT NOT NULL);
CREATE TABLE sum_log_action (action TEXT PRIMARY KEY, n BIGINT NOT NULL);
-- Per customer, the transaction that last wrote its summary row. A reader that keeps the oldest
-- transaction its last look could not see (its snapshot's xmin) finds every customer touched
-- since at or after it, whatever order the writers commit in. A new build starts a new epoch.
CREATE TABLE sum_due_change (customer_id BIGINT PRIMARY KEY, seq BIGINT NOT NULL);
CREATE TABLE sum_due_epoch (epoch BIGINT NOT NULL);
CREATE TABLE sum_loss_reason (
  owner_id BIGINT NOT NULL, reason TEXT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (owner_id, reason)
);
)SQL";

// {closed}: the closed statuses' IN list; {normal}: the normal order status; {texts}: a customer c's
// keyword texts, {grams} their grams.
constexpr const char* kFunctionsSql = R"SQL(
-- SQLite's date(d) IS d: a real calendar day written YYYY-MM-DD.
CREATE FUNCTION kestrova_calendar_day(d text) RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN d ~ '^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$' THEN
    substr(d, 6, 2)::int BETWEEN 1 AND 12 AND substr(d, 9, 2)::int BETWEEN 1 AND
      CASE WHEN substr(d, 6, 2)::int IN (4, 6, 9, 11) THEN 30
           WHEN substr(d, 6, 2)::int = 2 THEN
             CASE WHEN (substr(d, 1, 4)::int % 4 = 0 AND substr(d, 1, 4)::int % 100 <> 0)
                    OR substr(d, 1, 4)::int % 400 = 0 THEN 29 ELSE 28 END
           ELSE 31 END
  ELSE false END
$$;
-- The creation month of a creation time, '' when it does not start with a calendar day.
CREATE FUNCTION kestrova_created_month(t text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN kestrova_calendar_day(substr(t, 1, 10)) THEN substr(t, 1, 7) ELSE '' END
$$;

-- Every prefix of two letters or more of a customer's pinyin keys (serverKeywords), sorted: a
-- keyword's letters begin a key exactly when they are one of them. None before the keys exist.
CREATE FUNCTION kestrova_pinyin_prefixes(cid bigint) RETURNS text[] LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF to_regclass('sum_pinyin') IS NULL THEN RETURN ARRAY[]::text[]; END IF;
  RETURN ARRAY(SELECT DISTINCT left(p.key, n) FROM sum_pinyin p, generate_series(2, length(p.key)) n
    WHERE p.customer_id = cid ORDER BY 1);
END $$;

-- A customer's summary row from its rows: the next date by the lists' rule (latest follow time)
-- and by the dashboard's (greatest id), and its counts. No row for a missing customer.
CREATE FUNCTION kestrova_sum_row(cid bigint) RETURNS SETOF sum_customer LANGUAGE sql STABLE AS $$
  SELECT c.id, c.owner_id, c.status,
    (SELECT f.next_at FROM follow f WHERE f.customer_id = c.id AND f.next_at <> ''
      ORDER BY f.follow_at DESC, f.id DESC LIMIT 1),
    (SELECT f.next_at FROM follow f WHERE f.id = (SELECT MAX(f2.id) FROM follow f2
      WHERE f2.customer_id = c.id AND f2.next_at <> '')),
    (SELECT COUNT(*) FROM follow f WHERE f.customer_id = c.id),
    (SELECT COUNT(*) FROM test_drive t WHERE t.customer_id = c.id),
    (SELECT COUNT(*) FROM sale_order o WHERE o.customer_id = c.id),
    (SELECT COUNT(*) FROM sale_order o WHERE o.customer_id = c.id AND o.status = {normal}),
    (SELECT COALESCE(SUM(o.price_cents), 0) FROM sale_order o WHERE o.customer_id = c.id AND o.status = {normal}),
    (SELECT COUNT(*) FROM loss l WHERE l.customer_id = c.id AND l.restored = 0),
    c.model, c.source, c.created_at, {texts}, kestrova_pinyin_prefixes(c.id)
  FROM customer c WHERE c.id = cid
$$;

-- Adds (p_sign 1) or takes away (-1) summary row r in the sums per owner, next date and month.
CREATE FUNCTION kestrova_sum_apply(r sum_customer, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_open boolean := r.status NOT IN {closed};
  v_month text := kestrova_created_month(r.created_at);
BEGIN
  INSERT INTO sum_owner AS t VALUES (r.owner_id, r.status, p_sign, p_sign * r.follows, p_sign * r.drives,
    p_sign * r.orders, p_sign * r.normal_orders, p_sign * r.normal_amount,
    CASE WHEN r.normal_orders > 0 AND r.drives > 0 THEN p_sign ELSE 0 END, p_sign * r.open_losses)
  ON CONFLICT (owner_id, status) DO UPDATE SET customers = t.customers + excluded.customers,
    follows = t.follows + excluded.follows, drives = t.drives + excluded.drives, orders = t.orders + excluded.orders,
    normal_orders = t.normal_orders + excluded.normal_orders, normal_amount = t.normal_amount + excluded.normal_amount,
    converted = t.converted + excluded.converted, open_losses = t.open_losses + excluded.open_losses;
  INSERT INTO sum_created AS t VALUES (v_month, r.status, COALESCE(substr(r.list_next, 1, 7), ''), p_sign)
  ON CONFLICT (month, status, next_month) DO UPDATE SET n = t.n + excluded.n;
  IF NOT v_open THEN RETURN; END IF;
  IF r.list_next IS NOT NULL THEN
    INSERT INTO sum_next AS t VALUES (0, r.owner_id, r.status, r.list_next, p_sign)
    ON CONFLICT (rule, owner_id, status, next_at) DO UPDATE SET n = t.n + excluded.n;
    INSERT INTO sum_next_all AS t VALUES (0, r.status, r.list_next, p_sign)
    ON CONFLICT (rule, status, next_at) DO UPDATE SET n = t.n + excluded.n;
    INSERT INTO sum_created_next AS t VALUES (r.list_next, v_month, r.status, p_sign)
    ON CONFLICT (next_at, month, status) DO UPDATE SET n = t.n + excluded.n;
  END IF;
  IF r.due_next IS NOT NULL THEN
    INSERT INTO sum_next AS t VALUES (1, r.owner_id, r.status, r.due_next, p_sign)
    ON CONFLICT (rule, owner_id, status, next_at) DO UPDATE SET n = t.n + excluded.n;
    INSERT INTO sum_next_all AS t VALUES (1, r.status, r.due_next, p_sign)
    ON CONFLICT (rule, status, next_at) DO UPDATE SET n = t.n + excluded.n;
  END IF;
END $$;

-- Computes customer cid's summary row again and moves the sums by the difference.
CREATE FUNCTION kestrova_sum_refresh(cid bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  o sum_customer;
  n sum_customer;
BEGIN
  IF cid IS NULL THEN RETURN; END IF;
  SELECT * INTO o FROM sum_customer WHERE customer_id = cid;
  SELECT * INTO n FROM kestrova_sum_row(cid);
  -- A kept row's pinyin prefixes are the keys' writer's alone: an update leaves them, and one that
  -- waited for that writer's update of the row keeps what it wrote.
  IF o.customer_id IS NOT NULL AND n.customer_id IS NOT NULL THEN
    n.pinyin := o.pinyin;
    IF o IS NOT DISTINCT FROM n THEN RETURN; END IF;
    PERFORM kestrova_sum_apply(o, -1);
    PERFORM kestrova_sum_apply(n, 1);
    UPDATE sum_customer SET (owner_id, status, list_next, due_next, follows, drives, orders, normal_orders,
        normal_amount, open_losses, model, source, created_at, texts) = (n.owner_id, n.status, n.list_next,
        n.due_next, n.follows, n.drives, n.orders, n.normal_orders, n.normal_amount, n.open_losses, n.model,
        n.source, n.created_at, n.texts)
      WHERE customer_id = cid;
    RETURN;
  END IF;
  IF o IS NOT DISTINCT FROM n THEN RETURN; END IF;
  IF o.customer_id IS NOT NULL THEN
    PERFORM kestrova_sum_apply(o, -1);
    DELETE FROM sum_customer WHERE customer_id = cid;
  END IF;
  IF n.customer_id IS NOT NULL THEN
    PERFORM kestrova_sum_apply(n, 1);
    INSERT INTO sum_customer VALUES (n.*);
  END IF;
END $$;

-- One follow-up counted (p_sign 1) or taken away (-1) under its customer's owner and status.
-- (The row's columns one by one: a parameter of the table's type would keep the table from being dropped.)
CREATE FUNCTION kestrova_follow_one(p_id bigint, p_customer bigint, p_at text, p_way text, p_next text, p_sign bigint)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_owner bigint;
  v_status text;
  v_open boolean;
BEGIN
  SELECT c.owner_id, c.status INTO v_owner, v_status FROM customer c WHERE c.id = p_customer;
  IF NOT FOUND THEN RETURN; END IF;
  v_open := v_status NOT IN {closed};
  IF p_sign < 0 THEN
    DELETE FROM sum_row_order WHERE list = 0 AND owner_id = v_owner AND at = p_at AND id = p_id;
    DELETE FROM sum_row_shop WHERE list = 0 AND at = p_at AND id = p_id;
  ELSE
    INSERT INTO sum_row_order VALUES (0, v_owner, p_at, p_id, p_way);
    INSERT INTO sum_row_shop VALUES (0, p_at, p_id, p_way);
  END IF;
  INSERT INTO sum_follow_way AS t VALUES (p_way, v_owner, p_sign)
  ON CONFLICT (way, owner_id) DO UPDATE SET n = t.n + excluded.n;
  INSERT INTO sum_follow_day_all AS t VALUES (substr(p_at, 1, 10), p_way,
    CASE WHEN p_next <> '' AND v_open THEN p_next ELSE '' END, p_sign)
  ON CONFLICT (day, way, next_at) DO UPDATE SET n = t.n + excluded.n;
  INSERT INTO sum_follow_day AS t VALUES (v_owner, substr(p_at, 1, 10), p_way,
    CASE WHEN p_next <> '' AND v_open THEN p_next ELSE '' END, p_sign)
  ON CONFLICT (owner_id, day, way, next_at) DO UPDATE SET n = t.n + excluded.n;
  IF v_open AND p_next <> '' THEN
    INSERT INTO sum_follow_due AS t VALUES (v_owner, p_next, p_way, p_sign)
    ON CONFLICT (owner_id, next_at, way) DO UPDATE SET n = t.n + excluded.n;
    INSERT INTO sum_follow_due_all AS t VALUES (p_next, p_way, p_sign)
    ON CONFLICT (next_at, way) DO UPDATE SET n = t.n + excluded.n;
  END IF;
END $$;

-- Every follow-up of customer p_cid counted or taken away under the owner and status given.
CREATE FUNCTION kestrova_follow_customer(p_cid bigint, p_owner bigint, p_status text, p_sign bigint)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_open boolean := p_status NOT IN {closed};
BEGIN
  INSERT INTO sum_follow_way AS t SELECT f.way, p_owner, p_sign * COUNT(*) FROM follow f
    WHERE f.customer_id = p_cid GROUP BY f.way
  ON CONFLICT (way, owner_id) DO UPDATE SET n = t.n + excluded.n;
  INSERT INTO sum_follow_day_all AS t SELECT substr(f.follow_at, 1, 10), f.way,
    CASE WHEN f.next_at <> '' AND v_open THEN f.next_at ELSE '' END, p_sign * COUNT(*) FROM follow f
    WHERE f.customer_id = p_cid GROUP BY 1, 2, 3
  ON CONFLICT (day, way, next_at) DO UPDATE SET n = t.n + excluded.n;
  INSERT INTO sum_follow_day AS t SELECT p_owner, substr(f.follow_at, 1, 10), f.way,
    CASE WHEN f.next_at <> '' AND v_open THEN f.next_at ELSE '' END, p_sign * COUNT(*) FROM follow f
    WHERE f.customer_id = p_cid GROUP BY 2, 3, 4
  ON CONFLICT (owner_id, day, way, next_at) DO UPDATE SET n = t.n + excluded.n;
  IF NOT v_open THEN RETURN; END IF;
  INSERT INTO sum_follow_due AS t SELECT p_owner, f.next_at, f.way, p_sign * COUNT(*) FROM follow f
    WHERE f.customer_id = p_cid AND f.next_at <> '' GROUP BY f.next_at, f.way
  ON CONFLICT (owner_id, next_at, way) DO UPDATE SET n = t.n + excluded.n;
  INSERT INTO sum_follow_due_all AS t SELECT f.next_at, f.way, p_sign * COUNT(*) FROM follow f
    WHERE f.customer_id = p_cid AND f.next_at <> '' GROUP BY f.next_at, f.way
  ON CONFLICT (next_at, way) DO UPDATE SET n = t.n + excluded.n;
END $$;

-- An open loss counted or taken away under its customer's owner and reason.
CREATE FUNCTION kestrova_loss_one(p_customer bigint, p_reason text, p_restored bigint, p_sign bigint)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF p_restored <> 0 THEN RETURN; END IF;
  INSERT INTO sum_loss_reason AS t SELECT c.owner_id, p_reason, p_sign FROM customer c WHERE c.id = p_customer
  ON CONFLICT (owner_id, reason) DO UPDATE SET n = t.n + excluded.n;
END $$;

-- Every open loss of customer p_cid counted or taken away under the owner given.
CREATE FUNCTION kestrova_loss_customer(p_cid bigint, p_owner bigint, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO sum_loss_reason AS t SELECT p_owner, l.reason, p_sign * COUNT(*) FROM loss l
    WHERE l.customer_id = p_cid AND l.restored = 0 GROUP BY l.reason
  ON CONFLICT (owner_id, reason) DO UPDATE SET n = t.n + excluded.n;
END $$;

CREATE FUNCTION kestrova_sum_loss_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_loss_one(OLD.customer_id, OLD.reason, OLD.restored, -1); END IF;
  IF TG_OP <> 'DELETE' THEN PERFORM kestrova_loss_one(NEW.customer_id, NEW.reason, NEW.restored, 1); END IF;
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_sum_refresh(OLD.customer_id); END IF;
  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.customer_id IS DISTINCT FROM OLD.customer_id) THEN
    PERFORM kestrova_sum_refresh(NEW.customer_id);
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION kestrova_sum_customer_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_sum_refresh(OLD.id); END IF;
  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.id IS DISTINCT FROM OLD.id) THEN
    PERFORM kestrova_sum_refresh(NEW.id);
  END IF;
  -- The follow-ups' owner keys move with their customer's owner (a customer with follow-ups keeps
  -- its id: their foreign key holds it).
  IF TG_OP = 'UPDATE' AND OLD.owner_id IS DISTINCT FROM NEW.owner_id THEN
    UPDATE sum_row_order k SET owner_id = NEW.owner_id FROM follow f WHERE f.customer_id = NEW.id AND k.list = 0
      AND k.owner_id = OLD.owner_id AND k.at = f.follow_at AND k.id = f.id;
  END IF;
  -- The follow-ups' sums move with their customer's owner and open or closed status, the losses with
  -- the owner.
  IF TG_OP = 'UPDATE' AND OLD.id IS NOT DISTINCT FROM NEW.id AND OLD.owner_id IS NOT DISTINCT FROM NEW.owner_id
     AND (OLD.status NOT IN {closed}) IS NOT DISTINCT FROM (NEW.status NOT IN {closed}) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    PERFORM kestrova_follow_customer(OLD.id, OLD.owner_id, OLD.status, -1);
    PERFORM kestrova_loss_customer(OLD.id, OLD.owner_id, -1);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    PERFORM kestrova_follow_customer(NEW.id, NEW.owner_id, NEW.status, 1);
    PERFORM kestrova_loss_customer(NEW.id, NEW.owner_id, 1);
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION kestrova_sum_follow_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    PERFORM kestrova_follow_one(OLD.id, OLD.customer_id, OLD.follow_at, OLD.way, OLD.next_at, -1);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    PERFORM kestrova_follow_one(NEW.id, NEW.customer_id, NEW.follow_at, NEW.way, NEW.next_at, 1);
  END IF;
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_sum_refresh(OLD.customer_id); END IF;
  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.customer_id IS DISTINCT FROM OLD.customer_id) THEN
    PERFORM kestrova_sum_refresh(NEW.customer_id);
  END IF;
  RETURN NULL;
END $$;

-- Log rows per action.
CREATE FUNCTION kestrova_sum_log_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    INSERT INTO sum_log_action AS t VALUES (OLD.action, -1) ON CONFLICT (action) DO UPDATE SET n = t.n + excluded.n;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO sum_log_action AS t VALUES (NEW.action, 1) ON CONFLICT (action) DO UPDATE SET n = t.n + excluded.n;
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION kestrova_sum_due_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO sum_due_change AS t VALUES (CASE WHEN TG_OP = 'DELETE' THEN OLD.customer_id ELSE NEW.customer_id END,
    pg_current_xact_id()::text::bigint)
  ON CONFLICT (customer_id) DO UPDATE SET seq = excluded.seq;
  RETURN NULL;
END $$;

-- Drives, orders and losses recount their customer; a row moved to another customer recounts both.
CREATE FUNCTION kestrova_sum_child_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_sum_refresh(OLD.customer_id); END IF;
  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.customer_id IS DISTINCT FROM OLD.customer_id) THEN
    PERFORM kestrova_sum_refresh(NEW.customer_id);
  END IF;
  RETURN NULL;
END $$;
)SQL";

// Filled in set-wise from the rows, by the same rules as the triggers.
constexpr const char* kFill = R"SQL(
INSERT INTO sum_customer SELECT r.* FROM customer c, LATERAL kestrova_sum_row(c.id) r;
INSERT INTO sum_owner SELECT owner_id, status, COUNT(*), SUM(follows), SUM(drives), SUM(orders), SUM(normal_orders),
  SUM(normal_amount), SUM(CASE WHEN normal_orders > 0 AND drives > 0 THEN 1 ELSE 0 END), SUM(open_losses)
  FROM sum_customer GROUP BY owner_id, status;
INSERT INTO sum_next SELECT 0, owner_id, status, list_next, COUNT(*) FROM sum_customer
  WHERE list_next IS NOT NULL AND status NOT IN {closed} GROUP BY owner_id, status, list_next;
INSERT INTO sum_next SELECT 1, owner_id, status, due_next, COUNT(*) FROM sum_customer
  WHERE due_next IS NOT NULL AND status NOT IN {closed} GROUP BY owner_id, status, due_next;
INSERT INTO sum_next_all SELECT rule, status, next_at, SUM(n) FROM sum_next GROUP BY rule, status, next_at;
INSERT INTO sum_created SELECT kestrova_created_month(created_at), status, COALESCE(substr(list_next, 1, 7), ''),
  COUNT(*) FROM sum_customer GROUP BY 1, 2, 3;
INSERT INTO sum_created_next SELECT list_next, kestrova_created_month(created_at), status, COUNT(*) FROM sum_customer
  WHERE list_next IS NOT NULL AND status NOT IN {closed} GROUP BY 1, 2, 3;
INSERT INTO sum_follow_due SELECT c.owner_id, f.next_at, f.way, COUNT(*) FROM follow f JOIN customer c
  ON c.id = f.customer_id WHERE f.next_at <> '' AND c.status NOT IN {closed} GROUP BY 1, 2, 3;
INSERT INTO sum_follow_due_all SELECT next_at, way, SUM(n) FROM sum_follow_due GROUP BY 1, 2;
INSERT INTO sum_follow_way SELECT f.way, c.owner_id, COUNT(*) FROM follow f JOIN customer c ON c.id = f.customer_id
  GROUP BY 1, 2;
-- The day sums in their keys' order, so that a span of days reads few pages.
INSERT INTO sum_follow_day_all SELECT substr(f.follow_at, 1, 10), f.way,
  CASE WHEN f.next_at <> '' AND c.status NOT IN {closed} THEN f.next_at ELSE '' END, COUNT(*)
  FROM follow f JOIN customer c ON c.id = f.customer_id GROUP BY 1, 2, 3 ORDER BY 1, 2, 3;
INSERT INTO sum_follow_day SELECT c.owner_id, substr(f.follow_at, 1, 10), f.way,
  CASE WHEN f.next_at <> '' AND c.status NOT IN {closed} THEN f.next_at ELSE '' END, COUNT(*)
  FROM follow f JOIN customer c ON c.id = f.customer_id GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4;
INSERT INTO sum_row_order SELECT 0, c.owner_id, f.follow_at, f.id, f.way FROM follow f JOIN customer c
  ON c.id = f.customer_id;
INSERT INTO sum_row_shop SELECT 0, f.follow_at, f.id, f.way FROM follow f JOIN customer c ON c.id = f.customer_id;
INSERT INTO sum_log_action SELECT action, COUNT(*) FROM op_log GROUP BY action;
INSERT INTO sum_due_epoch VALUES ((random() * 9e18)::bigint);
INSERT INTO sum_loss_reason SELECT c.owner_id, l.reason, COUNT(*) FROM loss l JOIN customer c ON c.id = l.customer_id
  WHERE l.restored = 0 GROUP BY 1, 2;
)SQL";

// A table emptied by TRUNCATE fires no row trigger: every sum is filled again from the rows.
std::string refillFunction() {
  // The body clears every table of kTables and then runs the same kFill as a build, so both ways
  // of filling follow one set of rules. Because it starts from empty tables, it may run several
  // times for one TRUNCATE that empties several base tables without counting anything twice. It
  // also writes a new sum_due_epoch, as a build does.
  std::string clear;
  // Deleting from sum_customer fires sum_s_due_aiud, which writes a sum_due_change row per deleted
  // customer. As sum_due_change comes later in the list, those marks are cleared again, and only
  // the customers that kFill then inserts are marked. In the opposite order, marks of customers
  // that no longer exist would stay.
  for (const char* t : kTables) clear += fmt::format("  DELETE FROM {};\n", t);
  // kFill is pasted in with its {closed} placeholders still open, so the result has to go through
  // withWords before it is run. RETURN NULL is enough because the result of an AFTER statement
  // trigger is ignored.
  return "CREATE FUNCTION kestrova_sum_refill() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n" + clear + kFill +
         "  RETURN NULL;\nEND $$;\n";
}

// The triggers after the fill, and the indexes the readers walk (as on SQLite, whose indexes end
// in the row's id: the due list's order).
constexpr const char* kAfter = R"SQL(
ALTER TABLE sum_row_order ADD PRIMARY KEY (list, owner_id, at, id) INCLUDE (tag);
ALTER TABLE sum_row_shop ADD PRIMARY KEY (list, at, id) INCLUDE (tag);
CREATE TRIGGER sum_s_customer_aid AFTER INSERT OR DELETE ON customer
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_customer_t();
CREATE TRIGGER sum_s_customer_au AFTER UPDATE OF id, owner_id, status, model, source, created_at, name, phone, code
  ON customer FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.owner_id IS DISTINCT FROM NEW.owner_id
    OR OLD.status IS DISTINCT FROM NEW.status OR OLD.model IS DISTINCT FROM NEW.model
    OR OLD.source IS DISTINCT FROM NEW.source OR OLD.created_at IS DISTINCT FROM NEW.created_at
    OR OLD.name IS DISTINCT FROM NEW.name OR OLD.phone IS DISTINCT FROM NEW.phone OR OLD.code IS DISTINCT FROM NEW.code)
  EXECUTE FUNCTION kestrova_sum_customer_t();
CREATE TRIGGER sum_s_follow_aid AFTER INSERT OR DELETE ON follow
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_follow_t();
CREATE TRIGGER sum_s_follow_au AFTER UPDATE OF id, customer_id, follow_at, way, next_at ON follow
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.customer_id IS DISTINCT FROM NEW.customer_id
    OR OLD.follow_at IS DISTINCT FROM NEW.follow_at OR OLD.way IS DISTINCT FROM NEW.way
    OR OLD.next_at IS DISTINCT FROM NEW.next_at)
  EXECUTE FUNCTION kestrova_sum_follow_t();
CREATE TRIGGER sum_s_drive_aid AFTER INSERT OR DELETE ON test_drive
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_child_t();
CREATE TRIGGER sum_s_drive_au AFTER UPDATE OF customer_id ON test_drive
  FOR EACH ROW WHEN (OLD.customer_id IS DISTINCT FROM NEW.customer_id) EXECUTE FUNCTION kestrova_sum_child_t();
CREATE TRIGGER sum_s_order_aid AFTER INSERT OR DELETE ON sale_order
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_child_t();
CREATE TRIGGER sum_s_order_au AFTER UPDATE OF customer_id, status, price_cents ON sale_order
  FOR EACH ROW WHEN (OLD.customer_id IS DISTINCT FROM NEW.customer_id OR OLD.status IS DISTINCT FROM NEW.status
    OR OLD.price_cents IS DISTINCT FROM NEW.price_cents)
  EXECUTE FUNCTION kestrova_sum_child_t();
CREATE TRIGGER sum_s_loss_aid AFTER INSERT OR DELETE ON loss
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_loss_t();
CREATE TRIGGER sum_s_loss_au AFTER UPDATE OF customer_id, restored, reason ON loss
  FOR EACH ROW WHEN (OLD.customer_id IS DISTINCT FROM NEW.customer_id OR OLD.restored IS DISTINCT FROM NEW.restored
    OR OLD.reason IS DISTINCT FROM NEW.reason)
  EXECUTE FUNCTION kestrova_sum_loss_t();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON customer FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON follow FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON test_drive FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON sale_order FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON loss FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_truncated AFTER TRUNCATE ON op_log FOR EACH STATEMENT EXECUTE FUNCTION kestrova_sum_refill();
CREATE TRIGGER sum_s_due_aiud AFTER INSERT OR DELETE OR UPDATE ON sum_customer
  FOR EACH ROW EXECUTE FUNCTION kestrova_sum_due_t();
CREATE INDEX sum_due_change_seq ON sum_due_change(seq);
CREATE TRIGGER sum_s_log_aid AFTER INSERT OR DELETE ON op_log FOR EACH ROW EXECUTE FUNCTION kestrova_sum_log_t();
CREATE TRIGGER sum_s_log_au AFTER UPDATE OF action ON op_log
  FOR EACH ROW WHEN (OLD.action IS DISTINCT FROM NEW.action) EXECUTE FUNCTION kestrova_sum_log_t();
CREATE INDEX sum_customer_due ON sum_customer(due_next, customer_id) WHERE status NOT IN {closed};
CREATE INDEX sum_customer_owner_due ON sum_customer(owner_id, due_next, customer_id) WHERE status NOT IN {closed};
CREATE INDEX sum_customer_model ON sum_customer(model, list_next, status, source, created_at);
CREATE INDEX sum_customer_source ON sum_customer(source, list_next, status, created_at);
CREATE INDEX sum_customer_created ON sum_customer(created_at, list_next, status);
CREATE INDEX sum_customer_owner ON sum_customer(owner_id, list_next, status, model, source, created_at);
CREATE INDEX sum_customer_grams ON sum_customer USING gin ({grams});
CREATE INDEX sum_customer_pinyin ON sum_customer USING gin (pinyin);
-- A drive list's keyword joins only the found customers that have drives, a fourth of them.
CREATE INDEX sum_customer_pinyin_drives ON sum_customer USING gin (pinyin) WHERE drives > 0;
)SQL";

// Puts the rules' words into a script. The format string is only known at run time, so a
// placeholder with an unknown name throws here instead of failing to compile, while arguments a
// script doesn't use are ignored. Any other brace in the SQL would be read as a placeholder too:
// that is why kestrova_calendar_day has to spell out [0-9] for each digit and can't use a {4}
// repeat, unless the braces are doubled.
std::string withWords(const char* sql) {
  // The alias "c" has to be the one kestrova_sum_row gives the customer table, since the text
  // expression is pasted into that function's SELECT. The values go in as SQL text, not as bound
  // parameters, because function bodies and index conditions can't take parameters.
  return fmt::format(fmt::runtime(sql), fmt::arg("closed", quoted::kClosed), fmt::arg("normal", quoted::kNormalOrder),
                     fmt::arg("texts", serverKeywords::customerTexts("c")),
                     fmt::arg("grams", serverKeywords::customerGramsIndex()));
}

// The version each group's marker holds, 0 when it has none.
int markedVersion(Connection* db, const char* group) {
  // Selecting from a missing table would be an error, and in PostgreSQL an error spoils the rest
  // of the open transaction. prepare calls this inside one, so the table is looked for first.
  if (!db->hasTable("sum_server_state")) return 0;
  // MAX over no rows still gives one row, holding NULL, which COALESCE turns into 0. A group
  // without a marker therefore counts as older than any build: it fails the equality test in
  // intact and is not taken for a newer one in prepare.
  return int(queryInt(db, "SELECT COALESCE(MAX(version), 0) FROM sum_server_state WHERE name = ?", {group}));
}

// The quoted names are pasted as they are into the IN list of allInPlace. Trigger names are unique
// per table only, so one name can stand for several triggers: sum_s_truncated exists on six
// tables.
constexpr const char* kTriggers =
    "'sum_s_customer_aid','sum_s_customer_au','sum_s_follow_aid','sum_s_follow_au','sum_s_drive_aid','sum_s_drive_au',"
    "'sum_s_order_aid','sum_s_order_au','sum_s_loss_aid','sum_s_loss_au','sum_s_log_aid','sum_s_log_au',"
    "'sum_s_truncated','sum_s_due_aiud'";
// The number of triggers, not of names: thirteen names with one trigger each, plus sum_s_truncated
// on customer, follow, test_drive, sale_order, loss and op_log, make 13 + 6 = 19. A trigger added
// to kAfter needs its name above and this number raised; otherwise the count never matches and
// each start builds again.
constexpr int kTriggerCount = 19;

// Looks for the objects by name and signature and does not compare their definitions. A changed
// function body or column under an old name passes here, so such a change shows only through
// kVersion and the markers.
bool allInPlace(Connection* db) {
  // The tables come before the functions because the signature of kestrova_sum_apply names
  // sum_customer as a type, and that type exists only as long as the table does.
  for (const char* t : kTables)
    if (!db->hasTable(t)) return false;
  // Becomes the rows of a VALUES list, for example
  // ('kestrova_calendar_day(text)'),('kestrova_created_month(text)'), so that one query checks all
  // the signatures. Only the first entry goes without a comma.
  std::string functions;
  for (const char* f : kFunctions) functions += fmt::format("{}('{}')", functions.empty() ? "" : ",", f);
  // These can always begin with a comma, since kFunctions is not empty and the list already holds
  // an entry.
  for (const char* f : documents::kFunctions) functions += fmt::format(",('{}')", f);
  // to_regprocedure gives NULL for a signature it can't find, and COUNT(x) skips NULLs, so the
  // result is the number of functions that exist. One missing function makes it smaller than the
  // two lists' sizes together.
  if (queryInt(db, fmt::format("SELECT COUNT(to_regprocedure(f)) FROM (VALUES {}) v(f)", functions)) !=
      int64_t(std::size(kFunctions) + std::size(documents::kFunctions)))
    return false;
  for (const char* t : documents::kTables)
    if (!db->hasTable(t)) return false;
  // The documents' triggers are counted in the same query, so both name lists and both numbers
  // have to agree. The test is for equality: an extra trigger under one of these names, say on one
  // more table, fails it just as a missing one does.
  return queryInt(db, fmt::format("SELECT COUNT(*) FROM pg_trigger WHERE NOT tgisinternal AND tgname IN ({},{})",
                                  kTriggers, documents::kTriggers)) == kTriggerCount + documents::kTriggerCount;
}

// Gives "sum_customer, sum_owner, ..." with the documents' tables at the end, in the form that
// both ANALYZE and VACUUM accept. sum_server_state is not part of it.
std::string allTables() {
  std::string list;
  for (const char* t : kTables) list += fmt::format("{}{}", list.empty() ? "" : ", ", t);
  for (const char* t : documents::kTables) list += fmt::format(", {}", t);
  return list;
}

}  // namespace

// The groups stand or fall together, since rebuild makes them all at once: a single marker with
// another version, older or newer, is enough for false. Which of the two it was is for prepare to
// find out. The markers alone don't suffice, because a table or trigger may have been dropped
// while its marker row stayed.
bool intact(Connection* db) {
  for (auto [name, group] : kGroups)
    if (markedVersion(db, name) != kVersion) return false;
  return allInPlace(db);
}

// Works from any state, a half-present or an empty one included, as each statement has IF EXISTS.
// It opens no transaction of its own; rebuild relies on the one prepare began, so that other
// connections never see the summaries gone.
void drop(Connection* db) {
  std::string sql;
  // CASCADE matters here: the triggers sit on base tables such as follow, which are not dropped,
  // and go only because their function goes. Dropping kestrova_sum_follow_t() takes
  // sum_s_follow_aid and sum_s_follow_au with it. A trigger left behind would make every write it
  // fires on fail once the sum tables are gone.
  for (const char* f : kFunctions) sql += fmt::format("DROP FUNCTION IF EXISTS {} CASCADE;", f);
  // The retired kestrova_follow_one has five arguments and today's has six, so to PostgreSQL they
  // are two functions and dropping one leaves the other. When a signature in kFunctions changes,
  // the old one has to move to this list.
  for (const char* f : kRetiredFunctions) sql += fmt::format("DROP FUNCTION IF EXISTS {} CASCADE;", f);
  for (const char* f : documents::kFunctions) sql += fmt::format("DROP FUNCTION IF EXISTS {} CASCADE;", f);
  for (const char* t : kTables) sql += fmt::format("DROP TABLE IF EXISTS {} CASCADE;", t);
  for (const char* t : documents::kTables) sql += fmt::format("DROP TABLE IF EXISTS {} CASCADE;", t);
  // The markers go too, which lets rebuild create the table without IF NOT EXISTS and insert one
  // fresh row per group without meeting an old key.
  sql += "DROP TABLE IF EXISTS sum_server_state;";
  db->execScript(sql.c_str());
}

// Has to run inside a transaction that the caller began, as prepare does. The first step removes
// what readers use, and a failure in any later step must bring it back. Each script needs what the
// earlier ones created, so the order below is fixed for the most part.
void rebuild(Connection* db) {
  drop(db);
  // Rows copied in by a migration may have no statistics yet: without them the fill's plan
  // reads the follow-ups once per customer.
  db->execScript("ANALYZE customer, follow, test_drive, sale_order, loss, op_log");
  db->execScript(kCreate);
  // The keywords' grams of each summary row (serverKeywords).
  db->execScript(search::kServerGrams);
  // The tables have to exist by now, since sum_customer is also the type kestrova_sum_row returns
  // and kestrova_sum_apply takes. Within the script, functions in LANGUAGE sql come after those
  // they call, because PostgreSQL checks their bodies on creation. Example for the month:
  // '2023-02-29' is no calendar day, as 2023 is divisible by neither 4 nor 400 and February ends
  // at 28, so the month is ''; '2000-02-29' passes through the rule of 400 and gives '2000-02'.
  db->execScript(withWords(kFunctionsSql).c_str());
  // Sums build on sums here: sum_owner, sum_next and sum_created read sum_customer, so that is
  // filled first. Its two next dates can differ. Say follow-up 5 was made on 2024-03-10 with next
  // date 2024-04-01, and follow-up 6 on 2024-03-02 with next date 2024-03-20: list_next takes the
  // latest follow time and gives 2024-04-01 (rule 0 in sum_next), due_next takes the greatest id
  // and gives 2024-03-20 (rule 1). A closed customer's follow-ups still count in the day sums,
  // under next_at ''.
  db->execScript(withWords(kFill).c_str());
  // The truncate triggers in the next script name this function, and CREATE TRIGGER fails when its
  // function doesn't exist.
  db->execScript(withWords(refillFunction().c_str()).c_str());
  // Only now may the triggers come: during the fill, sum_s_due_aiud would have marked every
  // customer in sum_due_change, which a build leaves empty next to its new epoch. Afterwards a
  // follow-up changed from way A to way B moves sum_follow_way by -1 under A and +1 under B.
  // kestrova_sum_refresh returns early when the customer's row comes out the same, so such a write
  // adds no mark. Counts that sink to 0 keep their row until the next refill or build.
  db->execScript(withWords(kAfter).c_str());
  // The documents' summaries go through the same four stages in the same transaction, so the
  // markers written below cover them as well.
  db->execScript(documents::createSql().c_str());
  db->execScript(documents::functionsSql().c_str());
  db->execScript(documents::fillSql().c_str());
  db->execScript(documents::afterSql().c_str());
  db->execScript("CREATE TABLE sum_server_state (name TEXT PRIMARY KEY, version BIGINT NOT NULL)");
  // Every group gets the same version, because they were all built just now. Other connections see
  // these rows at the commit, together with the tables they vouch for.
  for (auto [name, group] : kGroups)
    Stmt(db, "INSERT INTO sum_server_state(name, version) VALUES(?, ?)").bindValues(name, kVersion).exec();
  // The tables were filled a moment ago in this transaction, so the planner has no figures on them
  // yet. ANALYZE, unlike VACUUM, may run inside a transaction and sees the rows this one has
  // written.
  db->execScript(("ANALYZE " + allTables()).c_str());
}

// Returns one bit per group that may be used, or 0 when a newer program's build was found and left
// alone. It must be called outside a transaction, as it begins one itself and runs VACUUM after
// it. A failed build is thrown on to the caller.
unsigned prepare(Connection* db) {
  auto mask = [] {
    // The bits are the enum values from summaries.h: 1 to 5 for the groups from Customers to
    // LossReasons, 10 for DueChanges and 11 for Documents, which makes 62 + 1024 + 2048 = 3134.
    // RowOrder's bit stays unset, although sum_row_order and sum_row_shop hold the follow-ups'
    // keys here.
    unsigned m = 0;
    for (auto [name, group] : kGroups) m |= 1u << group;
    return m;
  };
  // Asks the database anew on each call, which the second look after begin depends on.
  auto current = [&] { return intact(db); };
  // The usual start ends here, with a few reads and without a transaction or a VACUUM.
  if (current()) return mask();
  db->begin();
  try {
    // Looked at again under the writer lock: another PC may have built them meanwhile.
    bool newer = false;
    // One newer marker is enough to leave everything alone. With kVersion 9, a marker of 10 ends
    // in rollback and 0, while 8, or a missing marker read as 0, leads on to a rebuild. This test
    // has to come before the rebuild, since intact answers false for newer and older builds alike
    // and drop would remove either.
    for (auto [name, group] : kGroups) newer = newer || markedVersion(db, name) > kVersion;
    if (newer) {
      db->rollback();
      return 0;
    }
    // If the summaries turned up in the meantime, nothing is written and the commit just ends the
    // transaction.
    if (!current()) rebuild(db);
    db->commit();
  } catch (...) {
    // Creating and dropping tables, functions and triggers is transactional in PostgreSQL, so this
    // also takes back the drop at the start of rebuild: an older build is there again with its
    // triggers and markers, and the next start tries once more.
    db->rollback();
    throw;
  }
  // The counts read the summaries' indexes alone once their pages are marked all-visible.
  try {
    // VACUUM refuses to run inside a transaction, so it has to wait for the commit. A DbError is
    // swallowed because the summaries are already committed and correct without it; only the speed
    // of reading them depends on this step. Other exceptions still reach the caller.
    db->execScript(("VACUUM " + allTables()).c_str());
  } catch (const DbError&) {
  }
  return mask();
}

}  // namespace kestrova::serverSummaries
