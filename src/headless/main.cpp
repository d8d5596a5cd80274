// kestrova-headless: the bound methods over JSON Lines on stdin/stdout, without a window.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/bindings.h"

using kestrova::Json;

namespace {

// What the save-file dialog answers during the request running on this thread.
thread_local std::string tlsSaveAs;

std::mutex outMu;

void writeLine(const Json& response) {
  std::string line = response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lk(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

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

int main() {
  std::ios::sync_with_stdio(false);
  kestrova::Platform platform;
  platform.saveFileDialog = [](const kestrova::SaveDialogOptions&) { return tlsSaveAs; };
  kestrova::App app(platform);
  app.startup();

  Workers workers(32);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req;
    try {
      req = Json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      writeLine(Json{{"id", nullptr}, {"error", std::string("请求不是有效的 JSON：") + e.what()}});
      continue;
    }
    Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
    if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) {
      writeLine(Json{{"id", id}, {"error", "请求缺少 method"}});
      continue;
    }
    std::string method = req["method"];
    Json args = req.contains("args") ? req["args"] : Json::array();
    std::string saveAs = req.contains("saveAs") && req["saveAs"].is_string() ? req["saveAs"].get<std::string>() : "";
    workers.submit([&app, id, method, args, saveAs] {
      tlsSaveAs = saveAs;
      auto out = kestrova::invoke(app, method, args);
      if (out.ok) {
        writeLine(Json{{"id", id}, {"result", Json::parse(out.text)}});
      } else {
        writeLine(Json{{"id", id}, {"error", out.text}});
      }
    });
  }
  workers.joinAll();
  app.shutdown();
  return 0;
}
