#include "fixtures.h"

#include <cstdlib>
#include <random>

#include "store/sqlite.h"

namespace kestrova::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("kestrova-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FakeClock::FakeClock(const std::string& text) : ticks_(0) { set(text); }

void FakeClock::set(const std::string& text) {
  auto t = parseLocal(text);
  if (!t) throw std::runtime_error("bad clock text: " + text);
  ticks_ = t->time_since_epoch().count();
}

void FakeClock::advance(std::chrono::seconds s) {
  ticks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(s).count();
}

AppFixture::AppFixture(const std::string& now, bool start) : clock_(now) {
  setenv("APPDATA", dir_.path().c_str(), 1);
  make();
  if (start) app_->startup();
}

AppFixture::~AppFixture() {
  if (app_) app_->shutdown();
}

void AppFixture::make() {
  Platform p;
  p.clock = clock_.fn();
  p.saveFileDialog = [this](const SaveDialogOptions& o) {
    lastDialog = o;
    return saveAs;
  };
  p.openFileDialog = [this](const OpenDialogOptions&) { return openPath; };
  p.openFolder = [this](const std::string& f) {
    opened_.folder = f;
    return opened_.fail;
  };
  p.openFile = [this](const std::string& f) {
    opened_.file = f;
    return opened_.fail;
  };
  p.notify = [this](const DesktopNotice& n) {
    notices.push_back(n);
    return notifyFail;
  };
  app_ = std::make_unique<App>(p);
}

void AppFixture::restart() {
  app_->shutdown();
  setenv("APPDATA", dir_.path().c_str(), 1);
  make();
  app_->startup();
}

int64_t AppFixture::addUser(const std::string& username, const std::string& name, const std::string& role,
                            const std::string& status, const std::string& hash) {
  auto id = store().CreateUser(username, hash, name, role);
  if (!id) throw std::runtime_error(id.error());
  // A new account starts enabled; any other status is set on the same row.
  if (status != "enabled") {
    if (auto done = store().SetUserStatus(*id, status); !done) throw std::runtime_error(done.error());
  }
  return *id;
}

User AppFixture::userById(int64_t id) {
  auto u = store().GetUser(id);
  if (!u) throw std::runtime_error(u.error());
  return *u;
}

User AppFixture::signIn(int64_t id) {
  User u = userById(id);
  app_->setSession(u);
  return u;
}

int64_t AppFixture::addCustomer(const std::string& name, int64_t ownerId, const std::string& status,
                                const std::string& phone) {
  CustomerInput in;
  in.name = name;
  in.phone = phone.empty() ? std::to_string(13800000000LL + nextPhone_++) : phone;
  in.gender = "未知";
  in.model = "汉 DM-i";
  in.source = "到店";
  in.status = status;
  in.ownerId = ownerId;
  auto created = store().CreateCustomer(in);
  if (!created) throw std::runtime_error(created.error());
  return created->id;
}

std::vector<std::string> AppFixture::column(const std::string& sql) {
  auto rows = store().run([&](Connection* db) {
    std::vector<std::string> out;
    Stmt st(db, sql);
    while (st.step()) out.push_back(st.getText(0));
    return out;
  });
  if (!rows) throw std::runtime_error(rows.error());
  return *rows;
}

int64_t AppFixture::count(const std::string& sql) {
  auto n = store().run([&](Connection* db) { return queryInt(db, sql); });
  if (!n) throw std::runtime_error(n.error());
  return *n;
}

void AppFixture::exec(const std::string& sql) {
  auto r = store().run([&](Connection* db) { execScript(db, sql.c_str()); });
  if (!r) throw std::runtime_error(r.error());
}

CallOutcome callBound(App& app, const std::string& method, const Json& args) {
  return invoke(app, method, args);
}

}  // namespace kestrova::test
