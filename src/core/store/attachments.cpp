#include "store/store.h"

namespace kestrova {

Expected<int64_t> Store::AddAttachment(int64_t customerId, const std::string& fileName, const std::string& relPath,
                                       int64_t size, const std::string* bytes) {
  auto insertRow = [&](Connection* db) {
    Stmt(db, "INSERT INTO attachment(customer_id, file_name, rel_path, size, created_at) VALUES(?,?,?,?,?)")
        .bindValues(customerId, fileName, relPath, size, NowMinute())
        .exec();
    return db->lastId();
  };
  if (!bytes) return run(insertRow);
  // The row and its bytes stand or fall together: no row without its file, no file without a row.
  return transact([&](Tx& tx) {
    // Under the writers' lock, so no other PC takes the same path meanwhile.
    if (queryInt(tx.db(), "SELECT COUNT(*) FROM attachment WHERE rel_path=?", {relPath}) > 0)
      throw DbError(kAttachmentPathTaken, ErrorKind::Unique);
    int64_t id = insertRow(tx.db());
    Stmt(tx.db(), "INSERT INTO attachment_file(attachment_id, data) VALUES(?, ?)").bindValues(id, Blob{*bytes}).exec();
    return id;
  });
}

Expected<std::string> Store::AttachmentBytes(int64_t id) {
  return getOne(
      "SELECT data FROM attachment_file WHERE attachment_id=?", id, [](const Stmt& st) { return st.getBlob(0); },
      kAttachmentMissing);
}

Expected<std::vector<Attachment>> Store::ListAttachments(int64_t customerId) {
  return run([&](Connection* db) {
    Stmt st(db, "SELECT id, customer_id, file_name, size, created_at FROM attachment WHERE customer_id=? ORDER BY id");
    st.bindValues(customerId);
    std::vector<Attachment> out;
    while (st.step()) {
      out.push_back(Attachment{st.getInt(0), st.getInt(1), st.getText(2), st.getInt(3), st.getText(4)});
    }
    return out;
  });
}

Expected<AttachmentRef> Store::AttachmentPath(int64_t id) {
  return getOne(
      "SELECT file_name, rel_path, customer_id FROM attachment WHERE id=?", id,
      [](const Stmt& st) { return AttachmentRef{st.getText(0), st.getText(1), st.getInt(2)}; }, kAttachmentMissing);
}

Expected<AttachmentRef> Store::DeleteAttachment(int64_t id) {
  auto ref = AttachmentPath(id);
  if (!ref) return ref;
  // On the server the row's bytes go with it (the foreign key cascades).
  auto done = run([&](Connection* db) { Stmt(db, "DELETE FROM attachment WHERE id=?").bindValues(id).exec(); });
  if (!done) return std::unexpected(done.error());
  return ref;
}

}  // namespace kestrova
