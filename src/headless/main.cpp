// kestrova-headless: the bound methods over JSON Lines on stdin/stdout, without a window.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/app.h"
#include "service/request.h"
#include "store/engine/postgres.h"
#include "store/store.h"

namespace {

// What the save-file and open-file dialogs answer during the request running on this thread.
thread_local std::string tlsSaveAs;
thread_local std::string tlsOpenPath;


std::mutex outMu;

void writeLine(const std::string& line) {
  std::lock_guard lk(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reads stdin line by line without ever holding more than the request bound: the rest of a
// longer line is skipped and the line reported as too large.
class LineReader {
 public:
  enum class Got { Line, TooLong, End };
  Got next(std::string& line) {
    line.clear();
    bool tooLong = false;
    for (;;) {
      if (pos_ == len_) {
        // read, not fread: a pipe must answer what it has, not wait for a full buffer.
        ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        len_ = n > 0 ? size_t(n) : 0;
        pos_ = 0;
        if (len_ == 0) return tooLong ? Got::TooLong : (line.empty() ? Got::End : Got::Line);
      }
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      size_t take = nl ? size_t(nl - start) : len_ - pos_;
      if (!tooLong) {
        if (line.size() + take > kestrova::kMaxRequestBytes) {
          tooLong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(start, take);
        }
      }
      pos_ += take;
      if (nl) {
        ++pos_;
        return tooLong ? Got::TooLong : Got::Line;
      }
    }
  }

 private:
  char buf_[1 << 16];
  size_t pos_ = 0, len_ = 0;
};

// A fixed set of threads runs the requests, at most `limit` at once; the reader waits while the
// queue is full. Threads are reused so that a long session does not pile up finished ones.
class Workers {
 public:
  explicit Workers(unsigned limit) : limit_(limit) {
    for (unsigned i = 0; i < limit; ++i) threads_.emplace_back([this] { loop(); });
  }
  void submit(std::function<void()> job) {
    std::unique_lock lk(mu_);
    space_.wait(lk, [&] { return queue_.size() < limit_; });
    queue_.push_back(std::move(job));
    work_.notify_one();
  }
  // Runs what is queued, then ends the threads.
  void joinAll() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu_);
        work_.wait(lk, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
      }
      job();
    }
  }

  unsigned limit_;
  bool closing_ = false;
  std::deque<std::function<void()>> queue_;
  std::mutex mu_;
  std::condition_variable work_, space_;
  std::vector<std::thread> threads_;
};

}  // namespace

// `kestrova-headless --migrate-to-server`: this PC's database file and attachment files into the
// empty server database the window would use (KESTROVA_DATABASE, else the settings page's saved
// choice); one line per table copied (the files as "attachment_file"), or the reason on stderr.
int migrateToServer() {
  kestrova::App app(kestrova::Platform{});
  const std::string dir = app.resolveDataDir();
  const std::string server = kestrova::App::serverIn(dir);
  if (server.empty()) {
    std::fprintf(stderr, "未设置服务器数据库：请在设置页「数据存放」中选择服务器并保存，或在 KESTROVA_DATABASE 中填写服务器数据库的连接串\n");
    return 2;
  }
  auto file = (std::filesystem::path(dir) / "kestrova.db").string();
  auto copied = kestrova::copyFileToServer(file, server);
  if (!copied) {
    std::fprintf(stderr, "%s\n", copied.error().text.c_str());
    return 1;
  }
  for (const auto& t : *copied) {
    std::printf("%s\t%lld\t%s\n", t.table.c_str(), (long long)t.rows, t.sha256.c_str());
    if (t.missing > 0) std::fprintf(stderr, "%lld 个附件的文件在本机已不存在，只迁移了记录\n", (long long)t.missing);
  }
  std::fprintf(stderr, "已迁移到%s；本机数据未作改动\n", kestrova::describeServer(server).c_str());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--migrate-to-server") return migrateToServer();
  // Every call runs on a worker thread; without a cap glibc gives each new thread its own heap
  // arena and keeps what a large answer (an export) left in it, so the process grows by ~13 MiB
  // per export on a fresh thread.
  mallopt(M_ARENA_MAX, 2);
  kestrova::Platform platform;
  platform.saveFileDialog = [](const kestrova::SaveDialogOptions&) { return tlsSaveAs; };
  platform.startupNotice = [](const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  };
  platform.openFileDialog = [](const kestrova::OpenDialogOptions&) { return tlsOpenPath; };
  platform.backgroundChecks = true;
  kestrova::App app(platform);
  // Start-up may wait for a database another program holds; meanwhile GetAppInfo answers (with
  // the waiting notice) and every other call waits for it.
  std::promise<void> startupDone;
  std::shared_future<void> started = startupDone.get_future().share();
  std::thread starter([&] {
    app.startup();
    startupDone.set_value();
  });

  Workers workers(32);
  LineReader reader;
  std::string line;
  for (LineReader::Got got; (got = reader.next(line)) != LineReader::Got::End;) {
    if (got == LineReader::Got::TooLong) {
      writeLine(kestrova::errorLine(nullptr, kestrova::requestTooLarge().text));
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto req = kestrova::parseRequest(line);
    if (!req) {
      writeLine(kestrova::errorLine(req.error().id, req.error().text));
      continue;
    }
    // Nothing to read while start-up waits: answered here, whatever the workers are busy with.
    if (req->method == "GetAppInfo" && app.waitingForDatabase()) {
      writeLine(kestrova::answerLine(req->id, kestrova::invoke(app, req->method, req->args)));
      continue;
    }
    workers.submit([&app, started, req = std::move(*req)] {
      // GetAppInfo need not wait for another program's lock: it answers what is known.
      bool info = req.method == "GetAppInfo";
      while (started.wait_for(std::chrono::milliseconds(info ? 50 : 1000)) != std::future_status::ready) {
        if (info && app.infoReady()) break;
      }
      tlsSaveAs = req.saveAs;
      tlsOpenPath = req.openPath;
      writeLine(kestrova::answerLine(req.id, kestrova::invoke(app, req.method, req.args)));
    });
  }
  workers.joinAll();
  starter.join();
  app.shutdown();
  return 0;
}
