#include "store/checkpoint.h"

namespace kestrova {

Checkpointer::Checkpointer(sqlite3* db, std::string path, int pages) : db_(db), path_(std::move(path)), pages_(pages) {
  // The hook takes the place of SQLite's own automatic checkpoint.
  sqlite3_wal_hook(db_, &Checkpointer::committed, this);
  thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_wal_autocheckpoint(db_, pages_);
}

int Checkpointer::committed(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<Checkpointer*>(self);
  if (pages >= c->pages_) {
    {
      std::lock_guard lk(c->mu_);
      c->due_ = true;
    }
    c->wake_.notify_one();
  }
  return SQLITE_OK;
}

void Checkpointer::run() {
  sqlite3* own = nullptr;
  std::unique_lock lk(mu_);
  while (true) {
    wake_.wait(lk, [this] { return due_ || stopping_; });
    if (stopping_) break;
    due_ = false;
    lk.unlock();
    if (!own) {
      int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
      if (sqlite3_open_v2(path_.c_str(), &own, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(own);
        own = nullptr;
      }
    }
    // Passive: copies what no reader still needs and gives way to everyone; a log that was
    // copied whole is then started again from its beginning by the next write.
    if (own) sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lk.lock();
  }
  lk.unlock();
  sqlite3_close(own);
}

}  // namespace kestrova
