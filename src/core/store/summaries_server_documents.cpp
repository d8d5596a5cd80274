// A server's sums of the drives, orders and open losses: the report's day and month sums (the
// same sum_day / sum_month the file keeps) and the lists' order keys with their day counts.
#include "store/summaries_server_documents.h"

#include <fmt/format.h>

#include <string>

#include "rules.h"

namespace kestrova::serverSummaries::documents {

namespace {

// {normal}: the normal order status; {checked}: a checked drive.
constexpr const char* kCreateSql = R"SQL(
CREATE TABLE sum_day (
  kind TEXT NOT NULL, key BIGINT NOT NULL, day TEXT NOT NULL, n BIGINT NOT NULL, amount NUMERIC NOT NULL,
  PRIMARY KEY (kind, day, key) INCLUDE (n, amount)
);
CREATE TABLE sum_month (
  kind TEXT NOT NULL, key BIGINT NOT NULL, month TEXT NOT NULL, n BIGINT NOT NULL, amount NUMERIC NOT NULL,
  PRIMARY KEY (kind, month, key) INCLUDE (n, amount)
);
-- One key per listed row (list 1 drive, 2 order, 3 open loss) under its customer's owner, with
-- the column the list filters on (model or reason): a page is a walk of one index.
CREATE TABLE sum_doc_order (
  list BIGINT NOT NULL, owner_id BIGINT NOT NULL, at TEXT NOT NULL, id BIGINT NOT NULL, tag TEXT NOT NULL,
  PRIMARY KEY (list, owner_id, at, id) INCLUDE (tag)
);
-- The same rows counted per day as the list compares it (a drive's time's first ten characters,
-- an order's or a loss's date as stored), with the figure each list sums: a drive checked, an
-- order's active price.
CREATE TABLE sum_doc_day (
  list BIGINT NOT NULL, owner_id BIGINT NOT NULL, tag TEXT NOT NULL, day TEXT NOT NULL, n BIGINT NOT NULL,
  val NUMERIC NOT NULL, PRIMARY KEY (list, owner_id, tag, day) INCLUDE (n, val)
);
CREATE TABLE sum_doc_day_all (
  list BIGINT NOT NULL, tag TEXT NOT NULL, day TEXT NOT NULL, n BIGINT NOT NULL, val NUMERIC NOT NULL,
  PRIMARY KEY (list, tag, day) INCLUDE (n, val)
);
)SQL";

// The rows the lists show, as (list, customer_id, at, id, tag, day, val); {d}, {o}, {l}: each
// table's further condition.
constexpr const char* kRowsSql = R"SQL(
SELECT 1::bigint AS list, d.customer_id, d.drive_at AS at, d.id, d.model AS tag, substr(d.drive_at, 1, 10) AS day,
  (CASE WHEN d.checked = {checked} THEN 1 ELSE 0 END)::numeric AS val FROM test_drive d WHERE {d}
UNION ALL SELECT 2, o.customer_id, o.deal_date, o.id, o.model, o.deal_date,
  CASE WHEN o.status = {normal} THEN o.price_cents ELSE 0 END FROM sale_order o WHERE {o}
UNION ALL SELECT 3, l.customer_id, l.loss_date, l.id, l.reason, l.loss_date, 0 FROM loss l WHERE l.restored = 0 AND {l}
)SQL";

// Fills in only the three conditions. The named arguments "checked" and "normal" are replaced by
// their own placeholders, because fmt throws on a name it is not given and the words themselves go
// in later, through withWords. Each condition is written against its branch's alias (d, o or l).
// The loss condition is joined to "l.restored = 0" by AND, so one with an OR at its top level
// needs its own parentheses. The condition "true" takes the whole branch, which for losses still
// means the open ones.
std::string rows(const std::string& d, const std::string& o, const std::string& l) {
  return fmt::format(fmt::runtime(kRowsSql), fmt::arg("d", d), fmt::arg("o", o), fmt::arg("l", l),
                     fmt::arg("checked", "{checked}"), fmt::arg("normal", "{normal}"));
}

// A changed row is taken away as OLD before it is added as NEW. That order matters: an order whose
// price alone changes keeps its key in sum_doc_order, and adding first would hit the primary key.
// When a customer with one active order of 100 moves from owner 5 to 7, sum_doc_day gets -1 and
// -100 under 5, then +1 and +100 under 7; sum_doc_day_all ends unchanged, and so does 'deal',
// which is keyed by seller. A count that falls to 0 stays as a row with n 0, so a row's presence
// alone doesn't prove that something is listed.
constexpr const char* kFunctionsSql = R"SQL(
-- A figure of the report added to its day and, for a calendar day, to its month (else month '').
CREATE FUNCTION kestrova_day_add(p_kind text, p_key bigint, p_day text, p_n bigint, p_amount numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF p_n = 0 AND p_amount = 0 THEN RETURN; END IF;
  INSERT INTO sum_day AS t VALUES (p_kind, p_key, p_day, p_n, p_amount)
  ON CONFLICT (kind, day, key) DO UPDATE SET n = t.n + excluded.n, amount = t.amount + excluded.amount;
  INSERT INTO sum_month AS t VALUES (p_kind, p_key,
    CASE WHEN kestrova_calendar_day(p_day) THEN substr(p_day, 1, 7) ELSE '' END, p_n, p_amount)
  ON CONFLICT (kind, month, key) DO UPDATE SET n = t.n + excluded.n, amount = t.amount + excluded.amount;
END $$;

-- A listed row's key and day count added (p_sign 1) or taken away (-1) under owner p_owner.
CREATE FUNCTION kestrova_doc_add(p_list bigint, p_owner bigint, p_at text, p_id bigint, p_tag text, p_day text,
  p_val numeric, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF p_sign > 0 THEN
    INSERT INTO sum_doc_order VALUES (p_list, p_owner, p_at, p_id, p_tag);
  ELSE
    DELETE FROM sum_doc_order WHERE list = p_list AND owner_id = p_owner AND at = p_at AND id = p_id;
  END IF;
  INSERT INTO sum_doc_day AS t VALUES (p_list, p_owner, p_tag, p_day, p_sign, p_sign * p_val)
  ON CONFLICT (list, owner_id, tag, day) DO UPDATE SET n = t.n + excluded.n, val = t.val + excluded.val;
  INSERT INTO sum_doc_day_all AS t VALUES (p_list, p_tag, p_day, p_sign, p_sign * p_val)
  ON CONFLICT (list, tag, day) DO UPDATE SET n = t.n + excluded.n, val = t.val + excluded.val;
END $$;

-- Every listed row and report figure of customer p_cid that its owner keys, added or taken away
-- under owner p_owner.
CREATE FUNCTION kestrova_doc_customer(p_cid bigint, p_owner bigint, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r record;
BEGIN
  FOR r IN {customer_rows} LOOP
    PERFORM kestrova_doc_add(r.list, p_owner, r.at, r.id, r.tag, r.day, r.val, p_sign);
    IF r.list = 1 THEN PERFORM kestrova_day_add('drive_owner', p_owner, r.day, p_sign, 0); END IF;
    IF r.list = 3 THEN PERFORM kestrova_day_add('loss', p_owner, r.day, p_sign, 0); END IF;
  END LOOP;
END $$;

CREATE FUNCTION kestrova_doc_customer_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    PERFORM kestrova_day_add('lead', OLD.owner_id, substr(OLD.created_at, 1, 10), -1, 0);
    PERFORM kestrova_doc_customer(OLD.id, OLD.owner_id, -1);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    PERFORM kestrova_day_add('lead', NEW.owner_id, substr(NEW.created_at, 1, 10), 1, 0);
    PERFORM kestrova_doc_customer(NEW.id, NEW.owner_id, 1);
  END IF;
  RETURN NULL;
END $$;

-- A drive: its key under the customer's owner, its day by seller and by that owner. (The row's
-- columns one by one: a parameter of the table's type would keep the table from being dropped.)
CREATE FUNCTION kestrova_doc_drive(p_id bigint, p_customer bigint, p_at text, p_model text, p_seller bigint,
  p_checked text, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_owner bigint;
  v_day text := substr(p_at, 1, 10);
BEGIN
  PERFORM kestrova_day_add('drive', p_seller, v_day, p_sign, 0);
  SELECT c.owner_id INTO v_owner FROM customer c WHERE c.id = p_customer;
  IF NOT FOUND THEN RETURN; END IF;
  PERFORM kestrova_day_add('drive_owner', v_owner, v_day, p_sign, 0);
  PERFORM kestrova_doc_add(1, v_owner, p_at, p_id, p_model, v_day,
    CASE WHEN p_checked = {checked} THEN 1 ELSE 0 END, p_sign);
END $$;

CREATE FUNCTION kestrova_doc_order(p_id bigint, p_customer bigint, p_date text, p_model text, p_seller bigint,
  p_status text, p_price numeric, p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_owner bigint;
  v_active boolean := p_status = {normal};
BEGIN
  IF v_active THEN PERFORM kestrova_day_add('deal', p_seller, p_date, p_sign, p_sign * p_price); END IF;
  SELECT c.owner_id INTO v_owner FROM customer c WHERE c.id = p_customer;
  IF NOT FOUND THEN RETURN; END IF;
  PERFORM kestrova_doc_add(2, v_owner, p_date, p_id, p_model, p_date, CASE WHEN v_active THEN p_price ELSE 0 END, p_sign);
END $$;

CREATE FUNCTION kestrova_doc_loss(p_id bigint, p_customer bigint, p_date text, p_reason text, p_restored bigint,
  p_sign bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_owner bigint;
BEGIN
  IF p_restored <> 0 THEN RETURN; END IF;
  SELECT c.owner_id INTO v_owner FROM customer c WHERE c.id = p_customer;
  IF NOT FOUND THEN RETURN; END IF;
  PERFORM kestrova_day_add('loss', v_owner, p_date, p_sign, 0);
  PERFORM kestrova_doc_add(3, v_owner, p_date, p_id, p_reason, p_date, 0, p_sign);
END $$;

CREATE FUNCTION kestrova_doc_drive_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_doc_drive(OLD.id, OLD.customer_id, OLD.drive_at, OLD.model, OLD.seller_id, OLD.checked, -1); END IF;
  IF TG_OP <> 'DELETE' THEN PERFORM kestrova_doc_drive(NEW.id, NEW.customer_id, NEW.drive_at, NEW.model, NEW.seller_id, NEW.checked, 1); END IF;
  RETURN NULL;
END $$;
CREATE FUNCTION kestrova_doc_order_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_doc_order(OLD.id, OLD.customer_id, OLD.deal_date, OLD.model, OLD.seller_id, OLD.status,
    OLD.price_cents, -1); END IF;
  IF TG_OP <> 'DELETE' THEN PERFORM kestrova_doc_order(NEW.id, NEW.customer_id, NEW.deal_date, NEW.model, NEW.seller_id, NEW.status,
    NEW.price_cents, 1); END IF;
  RETURN NULL;
END $$;
CREATE FUNCTION kestrova_doc_loss_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN PERFORM kestrova_doc_loss(OLD.id, OLD.customer_id, OLD.loss_date, OLD.reason, OLD.restored, -1); END IF;
  IF TG_OP <> 'DELETE' THEN PERFORM kestrova_doc_loss(NEW.id, NEW.customer_id, NEW.loss_date, NEW.reason, NEW.restored, 1); END IF;
  RETURN NULL;
END $$;
)SQL";

// Filled set-wise from the rows, by the triggers' rules.
std::string fillText() {
  // The order of statements counts: sum_month is added up from sum_day and sum_doc_day_all from
  // sum_doc_day, so each source must be complete first. The inserts have no ON CONFLICT, so the
  // tables must be empty. Two active orders of seller 4 on 2026-03-05, at 100 and 250, give a
  // 'deal' day of n 2, amount 350, and the same for month 2026-03. An order that isn't active is
  // left out of 'deal' but still counts in sum_doc_day, with val 0. Rows whose customer is not
  // found drop out of the owner sums by the join, yet 'drive' and 'deal' keep them. The doubled
  // braces leave {normal} for withWords.
  return fmt::format(
      R"SQL(
INSERT INTO sum_day SELECT 'lead', owner_id, substr(created_at, 1, 10), COUNT(*), 0 FROM customer GROUP BY 2, 3;
INSERT INTO sum_day SELECT 'drive', seller_id, substr(drive_at, 1, 10), COUNT(*), 0 FROM test_drive GROUP BY 2, 3;
INSERT INTO sum_day SELECT 'drive_owner', c.owner_id, substr(d.drive_at, 1, 10), COUNT(*), 0 FROM test_drive d
  JOIN customer c ON c.id = d.customer_id GROUP BY 2, 3;
INSERT INTO sum_day SELECT 'deal', seller_id, deal_date, COUNT(*), SUM(price_cents) FROM sale_order
  WHERE status = {{normal}} GROUP BY 2, 3;
INSERT INTO sum_day SELECT 'loss', c.owner_id, l.loss_date, COUNT(*), 0 FROM loss l JOIN customer c ON c.id = l.customer_id
  WHERE l.restored = 0 GROUP BY 2, 3;
INSERT INTO sum_month SELECT kind, key, CASE WHEN kestrova_calendar_day(day) THEN substr(day, 1, 7) ELSE '' END,
  SUM(n), SUM(amount) FROM sum_day GROUP BY 1, 2, 3;
INSERT INTO sum_doc_order SELECT r.list, c.owner_id, r.at, r.id, r.tag FROM customer c JOIN ({0}) r ON r.customer_id = c.id;
INSERT INTO sum_doc_day SELECT r.list, c.owner_id, r.tag, r.day, COUNT(*), SUM(r.val) FROM customer c
  JOIN ({0}) r ON r.customer_id = c.id GROUP BY 1, 2, 3, 4;
INSERT INTO sum_doc_day_all SELECT list, tag, day, SUM(n), SUM(val) FROM sum_doc_day GROUP BY 1, 2, 3;
)SQL",
      rows("true", "true", "true"));
}

// One DELETE for each name in kTables, so a table added to that list is emptied by the refill too.
// Without this step the refill's plain inserts would run into the primary keys of the rows already
// there. The text is placed inside a plpgsql body, hence the semicolon that ends each statement.
std::string clearSql() {
  std::string s;
  for (const char* t : kTables) s += fmt::format("  DELETE FROM {};\n", t);
  return s;
}

// Insert and delete are split from update because PostgreSQL lets a WHEN condition name both OLD
// and NEW on an update trigger only. An update that leaves every summarised column as it was does
// no work: a price set from 100 to 100 is skipped, one set to 120 takes off 100 and adds 120. A
// column newly read by a trigger function must go into both the UPDATE OF list and the WHEN
// condition, or its changes pass unseen. Trigger names are per table, so sum_s_doc_truncated
// stands four times and kTriggerCount is 8 + 4 = 12.
constexpr const char* kTriggersSql = R"SQL(
CREATE TRIGGER sum_s_doc_customer_aid AFTER INSERT OR DELETE ON customer
  FOR EACH ROW EXECUTE FUNCTION kestrova_doc_customer_t();
CREATE TRIGGER sum_s_doc_customer_au AFTER UPDATE OF id, owner_id, created_at ON customer
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.owner_id IS DISTINCT FROM NEW.owner_id
    OR OLD.created_at IS DISTINCT FROM NEW.created_at)
  EXECUTE FUNCTION kestrova_doc_customer_t();
CREATE TRIGGER sum_s_doc_drive_aid AFTER INSERT OR DELETE ON test_drive FOR EACH ROW EXECUTE FUNCTION kestrova_doc_drive_t();
CREATE TRIGGER sum_s_doc_drive_au AFTER UPDATE OF id, customer_id, drive_at, model, seller_id, checked ON test_drive
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.customer_id IS DISTINCT FROM NEW.customer_id
    OR OLD.drive_at IS DISTINCT FROM NEW.drive_at OR OLD.model IS DISTINCT FROM NEW.model
    OR OLD.seller_id IS DISTINCT FROM NEW.seller_id OR OLD.checked IS DISTINCT FROM NEW.checked)
  EXECUTE FUNCTION kestrova_doc_drive_t();
CREATE TRIGGER sum_s_doc_order_aid AFTER INSERT OR DELETE ON sale_order FOR EACH ROW EXECUTE FUNCTION kestrova_doc_order_t();
CREATE TRIGGER sum_s_doc_order_au AFTER UPDATE OF id, customer_id, deal_date, model, seller_id, status, price_cents
  ON sale_order FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.customer_id IS DISTINCT FROM NEW.customer_id
    OR OLD.deal_date IS DISTINCT FROM NEW.deal_date OR OLD.model IS DISTINCT FROM NEW.model
    OR OLD.seller_id IS DISTINCT FROM NEW.seller_id OR OLD.status IS DISTINCT FROM NEW.status
    OR OLD.price_cents IS DISTINCT FROM NEW.price_cents)
  EXECUTE FUNCTION kestrova_doc_order_t();
CREATE TRIGGER sum_s_doc_loss_aid AFTER INSERT OR DELETE ON loss FOR EACH ROW EXECUTE FUNCTION kestrova_doc_loss_t();
CREATE TRIGGER sum_s_doc_loss_au AFTER UPDATE OF id, customer_id, loss_date, reason, restored ON loss
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.customer_id IS DISTINCT FROM NEW.customer_id
    OR OLD.loss_date IS DISTINCT FROM NEW.loss_date OR OLD.reason IS DISTINCT FROM NEW.reason
    OR OLD.restored IS DISTINCT FROM NEW.restored)
  EXECUTE FUNCTION kestrova_doc_loss_t();
CREATE TRIGGER sum_s_doc_truncated AFTER TRUNCATE ON customer FOR EACH STATEMENT EXECUTE FUNCTION kestrova_doc_refill();
CREATE TRIGGER sum_s_doc_truncated AFTER TRUNCATE ON test_drive FOR EACH STATEMENT EXECUTE FUNCTION kestrova_doc_refill();
CREATE TRIGGER sum_s_doc_truncated AFTER TRUNCATE ON sale_order FOR EACH STATEMENT EXECUTE FUNCTION kestrova_doc_refill();
CREATE TRIGGER sum_s_doc_truncated AFTER TRUNCATE ON loss FOR EACH STATEMENT EXECUTE FUNCTION kestrova_doc_refill();
-- The admin's walks: by time, by model or reason and time; the owner's walk is the key itself.
CREATE INDEX sum_doc_order_all ON sum_doc_order(list, at, id) INCLUDE (tag);
CREATE INDEX sum_doc_order_tag ON sum_doc_order(list, tag, at, id);
CREATE INDEX sum_doc_day_all_day ON sum_doc_day_all(list, day) INCLUDE (tag, n, val);
CREATE INDEX sum_doc_day_owner_day ON sum_doc_day(list, owner_id, day) INCLUDE (tag, n, val);
)SQL";

// The last formatting step, which turns the two placeholders into SQL literals. The quotes belong
// to the value, since the SQL compares with {checked} and {normal} bare. Each word must equal the
// stored text exactly; otherwise the comparison fails quietly and the figure stays 0. Any other
// brace in the text makes fmt throw, and a placeholder that the text doesn't use does no harm.
std::string withWords(const std::string& sql) {
  return fmt::format(fmt::runtime(sql), fmt::arg("normal", quoted::kNormalOrder), fmt::arg("checked", "'已核验'"));
}

}  // namespace

// Holds no placeholders, so it goes out unformatted. There is no IF NOT EXISTS: the script fails
// if one of the tables still stands, so older ones must be dropped first.
std::string createSql() { return kCreateSql; }

// Built in two passes, because fmt does not look again at text it has just put in: the rows query
// that replaces {customer_rows} brings its own {checked} and {normal}, which only the second pass
// can fill. p_cid is the parameter of kestrova_doc_customer, so each branch of the query is
// narrowed to that one customer.
std::string functionsSql() {
  std::string f = fmt::format(fmt::runtime(kFunctionsSql), fmt::arg("customer_rows", rows("d.customer_id = p_cid",
                                                                                        "o.customer_id = p_cid",
                                                                                        "l.customer_id = p_cid")),
                              fmt::arg("checked", "{checked}"), fmt::arg("normal", "{normal}"));
  // A table emptied by TRUNCATE fires no row trigger: the sums are filled again from the rows.
  f += "CREATE FUNCTION kestrova_doc_refill() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n" + clearSql() +
       fillText() + "  RETURN NULL;\nEND $$;\n";
  // The row functions and the refill get their words in the same pass, so both judge a checked
  // drive and an active order alike, and a refill gives the sums the triggers would have reached.
  return withWords(f);
}

// The same text as the refill's body but without the clearing, so it suits freshly created tables;
// run again over filled ones, it stops at a duplicate key. It calls kestrova_calendar_day, which
// must already exist.
std::string fillSql() { return withWords(fillText()); }

// Comes last: CREATE TRIGGER needs its function to exist, and the indexes are built once over the
// filled tables instead of growing row by row. A row that another connection commits after the
// fill has read its table and before the triggers stand would be counted by neither, so writers
// must be kept out in between.
std::string afterSql() { return kTriggersSql; }

}  // namespace kestrova::serverSummaries::documents
