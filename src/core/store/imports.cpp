/*
 * Writes a checked import plan as customers, follow-ups and dictionary values, lists the batches,
 * and takes a batch back. The commit notes each row it creates in import_item, with a fingerprint
 * of each customer as it stood when written. The undo walks those notes and deletes just the
 * customers that nobody has touched since, keeping the others with a reason. Commit and undo each
 * run in one transaction that also holds their log row.
 */
#include <fmt/format.h>

#include "rules.h"
#include "store/store.h"

namespace kestrova {

namespace {


// These texts are stored in import_item.kind and looked up again by the undo, so changing one
// would leave the items of earlier batches unfound.
constexpr const char* kItemCustomer = "customer";
constexpr const char* kItemFollow = "follow";

// Every column an edit, a follow-up or a status step can change, as one text: a customer whose
// text differs from the one taken at the import has been changed since.
const char* const kFingerprint =
    "SELECT name||x'1f'||phone||x'1f'||gender||x'1f'||model||x'1f'||color||x'1f'||budget||x'1f'||source||x'1f'||"
    "status||x'1f'||owner_id||x'1f'||remark||x'1f'||updated_at||x'1f'||last_follow_at FROM customer WHERE id=?";

// Used both when the import stores the text and when the undo compares it, so the two are always
// formed alike. Changing the columns makes the customers of earlier batches look edited.
std::string fingerprint(Connection* db, int64_t id) {
  Stmt st(db, kFingerprint);
  st.bindValues(id);
  return st.step() ? st.getText(0) : std::string();
}

// Text that does not parse, or has another shape, gives an empty list, so that one bad value does
// not stop the batch from being read.
std::vector<ImportKept> keptFrom(const std::string& text) {
  try {
    return Json::parse(text).get<std::vector<ImportKept>>();
  } catch (const std::exception&) {
    return {};
  }
}

const char* const kBatchSelect =
    "SELECT id, user_id, user_name, file_name, created_at, created, follows, duplicates, errors, undone_at, "
    "undone_by, removed, kept FROM import_batch";

ImportBatch scanBatch(const Stmt& st) {
  ImportBatch b;
  b.id = st.getInt(0);
  b.userId = st.getInt(1);
  b.userName = st.getText(2);
  b.fileName = st.getText(3);
  b.createdAt = st.getText(4);
  b.created = int(st.getInt(5));
  b.follows = int(st.getInt(6));
  b.duplicates = int(st.getInt(7));
  b.errors = int(st.getInt(8));
  b.undoneAt = st.getText(9);
  // There is no column for this: a batch counts as undone once it has an undo time.
  b.undone = !b.undoneAt.empty();
  b.undoneBy = st.getText(10);
  b.removed = int(st.getInt(11));
  b.kept = keptFrom(st.getText(12));
  return b;
}

}  // namespace

// Answers the phones already taken, each with the code of one customer holding it. A phone missing
// from the map is free.
Expected<std::map<std::string, std::string>> Store::PhonesUsed(const std::vector<std::string>& phones) {
  return run([&](Connection* db) {
    std::map<std::string, std::string> used;
    Stmt st(db, "SELECT code FROM customer WHERE phone=? LIMIT 1");
    for (const auto& p : phones) {
      st.reset();
      st.bindValues(p);
      if (st.step()) used[p] = st.getText(0);
    }
    return used;
  });
}

Expected<ImportDone> Store::CommitImport(const ImportPlan& plan, const std::function<LogRow(const ImportDone&)>& log) {
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    std::string now = Now();
    // The check ran outside this transaction: what it relied on is read again here, and any
    // change since refuses the whole import.
    Stmt owner(db, "SELECT status FROM sys_user WHERE id=?");
    Stmt phone(db, "SELECT code FROM customer WHERE phone=? LIMIT 1");
    std::map<int64_t, bool> owners;
    for (const auto& pc : plan.customers) {
      // Each distinct owner is looked up once: 500 customers shared by three owners cost three
      // queries. The entry starts as false, so an owner without a row is refused just like a
      // disabled one.
      auto [it, fresh] = owners.try_emplace(pc.in.ownerId, false);
      if (fresh) {
        owner.reset();
        owner.bindValues(pc.in.ownerId);
        it->second = owner.step() && owner.getText(0) == accountStatus::kEnabled;
      }
      if (!it->second) refuse("归属销售账号已停用或不存在，请重新预检");
      phone.reset();
      phone.bindValues(pc.in.phone);
      if (phone.step()) refuse(fmt::format("手机号 {} 已被客户 {} 使用，请重新预检", pc.in.phone, phone.getText(0)));
    }
    for (const auto& [type, value] : plan.newDicts) {
      // A value added by someone else since the check is simply used as it is. A new one goes to
      // the end of its type: after a highest sort_no of 30 it gets 40, and the first of a type
      // gets 10.
      if (queryInt(db, "SELECT COUNT(*) FROM dict WHERE dtype=? AND dvalue=?", {type, value}) > 0) continue;
      int64_t sortNo = queryInt(db, "SELECT COALESCE(MAX(sort_no), 0) FROM dict WHERE dtype=?", {type}) + 10;
      Stmt(db, "INSERT INTO dict(dtype, dvalue, sort_no, enabled, created_at) VALUES(?,?,?,1,?)")
          .bindValues(type, value, sortNo, now)
          .exec();
    }

    // The batch row comes first because the items need its id; its created and follows counts are
    // filled in at the end.
    Stmt(db, "INSERT INTO import_batch(user_id, user_name, file_name, created_at, duplicates, errors) VALUES(?,?,?,?,?,?)")
        .bindValues(plan.userId, plan.userName, plan.fileName, now, plan.duplicates, plan.errors)
        .exec();
    ImportDone done;
    done.id = db->lastId();

    // The first code by the numbering rule, the next ones following it in file order: the
    // transaction holds the only connection, so nothing can take a number in between.
    auto first = NextCode(tx, "KH", "customer", "code");
    if (!first) throw DbError(first.error());
    std::string year = now.substr(0, 4);
    // The digits after the last dash, so KH-2024-0037 gives 37. The loop then hands out 37, 38 and
    // so on, padded to four digits; 10000 simply prints with five.
    int64_t number = std::stoll(first->substr(first->rfind('-') + 1));

    Stmt insCustomer(db,
                     "INSERT INTO customer(code, name, phone, gender, model, color, budget, source, status, owner_id, "
                     "remark, created_at, updated_at, last_follow_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Stmt insFollow(db,
                   "INSERT INTO follow(customer_id, follow_at, way, content, feedback, next_at, quoted, user_id, "
                   "user_name, created_at) VALUES(?,?,?,?,?,?,0,?,?,?)");
    Stmt insItem(db, "INSERT INTO import_item(batch_id, kind, ref_id, customer_id, fingerprint) VALUES(?,?,?,?,?)");
    Stmt setPrint(db, "UPDATE import_item SET fingerprint=? WHERE id=?");
    for (const auto& pc : plan.customers) {
      std::string code = fmt::format("KH-{}-{:04d}", year, number++);
      std::string status = pc.in.status;
      // A customer arriving with follow-ups gets the same status step that AddFollow would make.
      if (!pc.follows.empty() && rules::followAdvances(status)) status = status::kFollowing;
      // Takes the last follow-up in the plan's order, so the plan must list them oldest first.
      std::string lastFollow = pc.follows.empty() ? std::string() : pc.follows.back().followAt;
      insCustomer.reset();
      insCustomer
          .bindValues(code, pc.in.name, pc.in.phone, pc.in.gender, pc.in.model, pc.in.color, pc.in.budget, pc.in.source,
                      status, pc.in.ownerId, pc.in.remark, pc.createdAt.empty() ? now : pc.createdAt, now, lastFollow)
          .exec();
      int64_t cid = db->lastId();
      insItem.reset();
      insItem.bindValues(done.id, kItemCustomer, cid, cid, "").exec();
      // Kept now because the follow-up inserts below move lastId, and the fingerprint is written
      // to this item later.
      int64_t item = db->lastId();
      for (const auto& f : pc.follows) {
        insFollow.reset();
        insFollow.bindValues(cid, f.followAt, f.way, f.content, f.feedback, f.nextAt, plan.userId, plan.userName, now)
            .exec();
        int64_t fid = db->lastId();
        insItem.reset();
        insItem.bindValues(done.id, kItemFollow, fid, cid, "").exec();
        ++done.follows;
      }
      // Read back from the stored row, not built from the plan, so that the undo compares like
      // with like.
      setPrint.reset();
      setPrint.bindValues(fingerprint(db, cid), item).exec();
      if (done.firstCode.empty()) done.firstCode = code;
      done.lastCode = code;
      ++done.created;
    }
    Stmt(db, "UPDATE import_batch SET created=?, follows=? WHERE id=?")
        .bindValues(done.created, done.follows, done.id)
        .exec();
    // Called once the counts and codes are final. The log row shares the transaction, so it is
    // there exactly when the import is.
    AddLog(tx, log(done));
    return done;
  });
}

// A userScope of 0 lists the batches of all users, otherwise just that user's. The value is bound
// twice, once for each placeholder.
Expected<std::vector<ImportBatch>> Store::ListImports(int64_t userScope) {
  return run([&](Connection* db) {
    std::vector<ImportBatch> out;
    Stmt st(db, std::string(kBatchSelect) + " WHERE ?=0 OR user_id=? ORDER BY id DESC LIMIT 200");
    st.bindValues(userScope, userScope);
    while (st.step()) out.push_back(scanBatch(st));
    return out;
  });
}

Expected<ImportBatch> Store::GetImport(int64_t id) {
  return getOne(std::string(kBatchSelect) + " WHERE id=?", id, scanBatch);
}

// Customers kept are reported, not treated as a failure. One deleted since counts as neither
// removed nor kept: of ten imported, with one deleted and two edited, seven are removed and two
// kept.
Expected<ImportUndo> Store::UndoImport(int64_t id, const std::string& byName,
                                       const std::function<LogRow(const ImportBatch&, const ImportUndo&)>& log) {
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    Stmt batchSt(db, std::string(kBatchSelect) + " WHERE id=?");
    batchSt.bindValues(id);
    if (!batchSt.step()) throw DbError(kNoRows, ErrorKind::NoRow);
    ImportBatch batch = scanBatch(batchSt);
    if (batch.undone) refuse("该批导入已于 " + batch.undoneAt + " 撤销，不能重复撤销");

    ImportUndo out;
    out.id = id;
    Stmt items(db, "SELECT ref_id, fingerprint FROM import_item WHERE batch_id=? AND kind=? ORDER BY id");
    items.bindValues(id, kItemCustomer);
    std::vector<std::pair<int64_t, std::string>> customers;
    while (items.step()) customers.emplace_back(items.getInt(0), items.getText(1));

    Stmt who(db, "SELECT code, name FROM customer WHERE id=?");
    Stmt follows(db, "SELECT COUNT(*) FROM follow WHERE customer_id=?");
    // Counts the batch's follow-ups that still exist under this customer. With three imported and
    // one added later, the total of four exceeds three and the customer is kept.
    Stmt ours(db,
              "SELECT COUNT(*) FROM import_item i JOIN follow f ON f.id=i.ref_id AND f.customer_id=i.customer_id "
              "WHERE i.batch_id=? AND i.kind=? AND i.customer_id=?");
    // What else may hang off a customer, and how the kept list names it.
    const std::vector<std::pair<const char*, const char*>> others = {
        {"SELECT EXISTS(SELECT 1 FROM test_drive WHERE customer_id=?)", "导入后登记了试驾"},
        {"SELECT EXISTS(SELECT 1 FROM sale_order WHERE customer_id=?)", "导入后录入了成交订单"},
        {"SELECT EXISTS(SELECT 1 FROM loss WHERE customer_id=?)", "导入后登记了战败"},
        {"SELECT EXISTS(SELECT 1 FROM attachment WHERE customer_id=?)", "导入后上传了附件"},
    };
    Stmt delFollows(db,
                    "DELETE FROM follow WHERE customer_id=? AND id IN (SELECT ref_id FROM import_item WHERE batch_id=? "
                    "AND kind=? AND customer_id=?)");
    Stmt delCustomer(db, "DELETE FROM customer WHERE id=?");
    for (const auto& [cid, print] : customers) {
      who.reset();
      who.bindValues(cid);
      if (!who.step()) continue;  // deleted since: nothing left to take away
      ImportKept k{cid, who.getText(0), who.getText(1), ""};
      follows.reset();
      follows.bindValues(cid);
      follows.step();
      int64_t all = follows.getInt(0);
      ours.reset();
      ours.bindValues(id, kItemFollow, cid);
      ours.step();
      int64_t imported = ours.getInt(0);
      if (all > imported) k.reason = "导入后新增了跟进记录";
      // The first reason found stands, and the remaining queries are skipped.
      for (const auto& [sql, why] : others) {
        if (!k.reason.empty()) break;
        if (queryInt(db, sql, {cid}) > 0) k.reason = why;
      }
      // Checked last because it cannot say what happened: AddFollow, for one, also changes the
      // customer's row, and the checks above name such a cause more precisely.
      if (k.reason.empty() && fingerprint(db, cid) != print) k.reason = "导入后资料有修改";
      if (!k.reason.empty()) {
        out.kept.push_back(std::move(k));
        continue;
      }
      // No follow-up from outside the batch is left at this point, so deleting the batch's own
      // clears them all before the customer goes.
      delFollows.reset();
      delFollows.bindValues(cid, id, kItemFollow, cid).exec();
      out.removedFollows += int(db->changes());
      delCustomer.reset();
      delCustomer.bindValues(cid).exec();
      ++out.removed;
    }
    // The batch row stays as a record. Its undo time is what refuses a second undo, and keptFrom
    // reads the kept list back from this JSON.
    Stmt(db, "UPDATE import_batch SET undone_at=?, undone_by=?, removed=?, kept=? WHERE id=?")
        .bindValues(Now(), byName, out.removed, Json(out.kept).dump(), id)
        .exec();
    // The batch passed here was read before the update, so it still shows as not undone; the
    // outcome is in the second argument.
    AddLog(tx, log(batch, out));
    return out;
  });
}

}  // namespace kestrova
