#pragma once
// Keeps the write-ahead log's checkpoints off the write path: the store's commits no longer copy
// the log into the database (a stall of 100 ms and more on a large file every few hundred
// writes); a thread of its own does it on a connection of its own, passively, so that it never
// waits for a writer nor holds one up.
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova {

class Checkpointer {
 public:
  // db: the store's connection; path: the file's URI for the checkpointer's own connection;
  // pages: the log's size, in pages, from which a checkpoint is started (SQLite's default).
  Checkpointer(sqlite3* db, std::string path, int pages = 1000);
  // Stops the thread and gives the checkpoints back to db; before db is closed.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  static int committed(void* self, sqlite3* db, const char* name, int pages);
  void run();

  sqlite3* db_;
  std::string path_;
  int pages_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool due_ = false, stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrova
