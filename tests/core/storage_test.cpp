// The settings page's choice of where this PC keeps its data, its connection test and the
// migration of this PC's data into an empty server database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "store/engine/postgres.h"

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged, so two results can be compared for exact equality. A file that cannot
// be opened gives an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test cluster's socket folder and user, read from its connection string.
std::string clusterField(const std::string& key) {
  // Without the variable the field is empty, so merely asking for it does not fail.
  const char* c = std::getenv("KESTROVA_TEST_PG");
  if (!c) return "";
  // Splits at white space and strips "key=": from "host=/tmp user=pg", the key user gives pg. A
  // quoted value containing spaces would be cut at the first one.
  std::istringstream words(c);
  for (std::string w; words >> w;)
    if (w.starts_with(key + "=")) return w.substr(key.size() + 1);
  return "";
}

// A new empty database on the test cluster for one test, dropped after it.
struct EmptyServerDatabase {
  std::string name;
  EmptyServerDatabase() {
    // The process id separates test processes running at once and the counter separates databases
    // within one, as in kt_store_4711_1 and kt_store_4711_2.
    static int n = 0;
    name = fmt::format("kt_store_{}_{}", getpid(), ++n);
    // PostgreSQL allows an encoding and collation of one's own choosing only when copying
    // template0. The C locale keeps sorting independent of the machine.
    PgConnection::Connect(std::getenv("KESTROVA_TEST_PG"))
        ->execScript(("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'").c_str());
  }
  ~EmptyServerDatabase() {
    // A destructor that lets an exception out ends the whole test process, so a failed drop is
    // swallowed and at worst leaves a database behind.
    try {
      // FORCE ends sessions still connected to the database; without it, one left open by the App
      // would make the drop fail.
      PgConnection::Connect(std::getenv("KESTROVA_TEST_PG"))->execScript(("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str());
    } catch (const DbError&) {
    }
  }
  ServerInput input(const std::string& password = "") const {
    return ServerInput{storeMode::kServer, clusterField("host"), 5432, name, clusterField("user"), password};
  }
  int64_t count(const std::string& sql) const {
    // Opens a fresh connection for each count, so it sees what has been committed on the server
    // and not the App's own view. The appended dbname points the cluster's connection string at
    // this database.
    return queryInt(PgConnection::Connect(std::string(std::getenv("KESTROVA_TEST_PG")) + " dbname=" + name).get(), sql);
  }
};

// fx must stay the first member: members are initialised in order, and admin and sales are created
// through it. The constructor body then signs the administrator in, which is the state every test
// starts from.
struct Storage : ::testing::Test {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "王管理", "admin");
  int64_t sales = fx.addUser("sales1", "李销售", "sales");
  Storage() { fx.signIn(admin); }
  fs::path setting() const { return fx.dataDir() / "server.json"; }
  fs::path passfile() const { return fx.dataDir() / "pgpass"; }
};

}  // namespace

TEST_F(Storage, OnlyAnAdministratorAndFieldsCheckedInOrderBeforeAnyConnection) {
  fx.signIn(sales);
  // Valid in every field, so the refusals below can only come from the role or the missing
  // sign-in.
  ServerInput ok{storeMode::kServer, "db.showroom.lan", 5432, "kestrova", "showroom", ""};
  EXPECT_EQ(fx.app().GetStoreSetting().error().text, kAdminOnly);
  EXPECT_EQ(fx.app().TestServerConnection(ok).message, kAdminOnly);
  EXPECT_EQ(fx.app().SaveStoreSetting(ok).message, kAdminOnly);
  EXPECT_EQ(fx.app().MigrateToServer().message, kAdminOnly);
  fx.signOut();
  EXPECT_EQ(fx.app().SaveStoreSetting(ok).message, kNotSignedIn);

  fx.signIn(admin);
  struct Case {
    ServerInput in;
    std::string message;
  };
  // The second case leaves database and user empty as well, yet expects the port message, which
  // fixes the order of the checks. Ports 0 and 65536 lie just outside the range at either end. The
  // explicit length 3 keeps the NUL inside the host; a plain literal would end at "d".
  const std::vector<Case> cases = {
      {{storeMode::kServer, "  ", 5432, "kestrova", "showroom", ""}, "请输入服务器地址"},
      {{storeMode::kServer, "db", 0, "", "", ""}, "端口需为 1-65535 之间的数字"},
      {{storeMode::kServer, "db", 65536, "kestrova", "showroom", ""}, "端口需为 1-65535 之间的数字"},
      {{storeMode::kServer, "db", 5432, " ", "showroom", ""}, "请输入数据库名"},
      {{storeMode::kServer, "db", 5432, "kestrova", "", ""}, "请输入用户名"},
      {{storeMode::kServer, "db", 5432, "kestrova", "showroom", "line\nbreak"}, "密码不能包含换行符"},
      {{storeMode::kServer, std::string("d\0b", 3), 5432, "kestrova", "showroom", ""}, "输入内容含有无效字符"},
      {{"cloud", "db", 5432, "kestrova", "showroom", ""}, "请选择数据存放位置"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fx.app().SaveStoreSetting(c.in).message, c.message) << c.in.host;
    // The connection test must give the same field messages as saving. The case with an unknown
    // mode is checked for saving only.
    if (c.in.mode == storeMode::kServer) EXPECT_EQ(fx.app().TestServerConnection(c.in).message, c.message);
  }
  // None of the refused saves may have written the settings file.
  EXPECT_FALSE(fs::exists(setting()));
  EXPECT_EQ(fx.app().MigrateToServer().message, "请先选择「服务器」并保存服务器设置，再迁移");
  auto shown = fx.app().GetStoreSetting();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->mode, storeMode::kLocal);
  // When the suite runs on the server store, the database comes from the environment: the saved
  // mode is still local while the one in use is the server.
  EXPECT_EQ(shown->fromEnvironment, serverStore());
  EXPECT_EQ(shown->inUse, serverStore() ? storeMode::kServer : storeMode::kLocal);
}

TEST_F(Storage, ARefusedConnectionIsSaidPlainlyAndNothingIsSaved) {
  // Nothing listens on port 1 of this machine.
  ServerInput in{storeMode::kServer, "127.0.0.1", 1, "kestrova", "showroom", "secret-pw"};
  auto tested = fx.app().TestServerConnection(in);
  EXPECT_FALSE(tested.ok);
  EXPECT_TRUE(tested.message.starts_with("连接失败：服务器拒绝连接：地址或端口不对，或数据库服务未启动（")) << tested.message;
  auto saved = fx.app().SaveStoreSetting(in);
  // Saving tries the connection too and gives the same message, so a server that cannot be reached
  // does not become the stored choice.
  EXPECT_EQ(saved.message, tested.message);
  EXPECT_FALSE(fs::exists(setting()));
  EXPECT_FALSE(fs::exists(passfile()));
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='数据存放'"), 0);
}

TEST_F(Storage, ServerChosenMigratedUsedAtTheNextStartAndLeftAgainWithTheLocalFileUntouched) {
  // Walks one PC through the whole cycle: test, save, migrate, restart on the server, switch back,
  // restart on the local file. Each stage relies on the state left by the one before, so the order
  // matters.
  SQLITE_STORE_ONLY();  // on the server store the environment's database wins over the choice
  fx.addCustomer("甲", sales);
  fx.addCustomer("乙", sales);
  EmptyServerDatabase server;
  // Both escapes of the password file, and a quote that must not end the connection string.
  const std::string password = "p:w\\d'x";

  auto tested = fx.app().TestServerConnection(server.input(password));
  EXPECT_TRUE(tested.ok) << tested.message;
  EXPECT_TRUE(tested.message.starts_with("连接成功：PostgreSQL 15")) << tested.message;
  EXPECT_NE(tested.message.find("数据库为空"), std::string::npos) << tested.message;

  auto saved = fx.app().SaveStoreSetting(server.input(password));
  ASSERT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(saved.message, "已保存服务器设置，重新启动软件后生效");
  struct stat info {};
  ASSERT_EQ(::stat(passfile().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. libpq ignores a password file
  // that group or others can access, so 0600 is needed for the password to be used at all.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Colon separates the fields and backslash escapes, so both get a backslash: p:w\d'x is stored
  // as p\:w\\d'x. The quote needs none here.
  EXPECT_EQ(slurp(passfile()),
            "localhost:5432:" + server.name + ":" + clusterField("user") + ":p\\:w\\\\d'x\n");
  // The password is nowhere but in that file.
  EXPECT_EQ(slurp(setting()).find("p:w"), std::string::npos);
  // Searches for the start of the password, which contains neither escape problem nor LIKE
  // wildcard. The next check wants exactly one row naming the database, so the save itself is
  // logged.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE target LIKE '%p:w%'"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='数据存放' AND target LIKE '%" + server.name + "%'"), 1);

  auto shown = fx.app().GetStoreSetting();
  ASSERT_TRUE(shown);
  // Dumps the complete answer, so the password would be found in whichever field it turned up.
  // Only hasPassword tells that one is stored.
  EXPECT_EQ(Json(*shown).dump().find("p:w"), std::string::npos);
  EXPECT_EQ(shown->mode, storeMode::kServer);
  EXPECT_EQ(shown->database, server.name);
  EXPECT_TRUE(shown->hasPassword);
  EXPECT_EQ(shown->inUse, storeMode::kLocal);  // until the next start
  EXPECT_FALSE(shown->fromEnvironment);

  auto migrated = fx.app().MigrateToServer();
  ASSERT_TRUE(migrated.ok) << migrated.message;
  EXPECT_TRUE(migrated.message.starts_with("迁移完成：")) << migrated.message;
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM customer"), 2);
  // The two users are the fixture's admin and sales1.
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM sys_user"), 2);
  // A second copy would mix two PCs' data: the server database is no longer empty.
  auto again = fx.app().MigrateToServer();
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, kServerNotEmpty);
  EXPECT_EQ(again.kind, ResultKind::Refused);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM customer"), 2);

  // The saved choice takes effect only at a start, so this is where the App moves from the local
  // file to the server.
  fx.restart();
  // Closed now: from here on only the server is written.
  std::string fileBefore = slurp(fx.dataDir() / "kestrova.db");
  ASSERT_EQ(fx.store().engine(), Engine::Postgres) << fx.app().GetAppInfo().startupError;
  EXPECT_NE(fx.app().GetAppInfo().dbPath.find(server.name), std::string::npos);
  fx.signIn(admin);
  // Goes to the server's store, making three customers there while the local file stays at two.
  fx.addCustomer("丙", sales);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM customer"), 3);
  EXPECT_EQ(fx.app().GetStoreSetting()->inUse, storeMode::kServer);

  // The empty server fields are accepted because the mode is local.
  auto back = fx.app().SaveStoreSetting(ServerInput{storeMode::kLocal, "", 5432, "", "", ""});
  ASSERT_TRUE(back.ok) << back.message;
  EXPECT_EQ(back.message, "已改为本机存放数据，重新启动软件后生效；本机数据文件保持原样");
  EXPECT_FALSE(fs::exists(passfile()));
  // Compares every byte with the copy taken after the restart, so neither the work on the server
  // nor the switch back may have written to the file.
  EXPECT_EQ(slurp(fx.dataDir() / "kestrova.db"), fileBefore);
  fx.restart();
  EXPECT_EQ(fx.store().engine(), Engine::Sqlite);
  // Two and not three: the customer added on the server is not copied back.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 2);
  fx.signIn(admin);
  auto local = fx.app().GetStoreSetting();
  ASSERT_TRUE(local);
  // The server's fields stay for the next switch; its password does not.
  EXPECT_EQ(local->mode, storeMode::kLocal);
  EXPECT_EQ(local->database, server.name);
  EXPECT_FALSE(local->hasPassword);
}

// The headless copy finds the server as the window's start does: the environment's, else the
// settings page's saved choice with our password file; with neither it says what to do.
TEST_F(Storage, TheHeadlessCopyTakesTheSavedServerWhenTheEnvironmentNamesNone) {
  SQLITE_STORE_ONLY();
  fx.addCustomer("甲", sales);
  fs::path out = fx.appData() / "out.txt", err = fx.appData() / "err.txt";
  // Runs the headless program as a child process and returns its exit code, or -1 if it did not
  // exit normally. env -u removes the variable from the child only, so the saved setting is the
  // one source left, found through APPDATA. Both outputs go to files for the checks below.
  auto migrate = [&] {
    std::string cmd = fmt::format("env -u KESTROVA_DATABASE APPDATA='{}' '{}' --migrate-to-server >'{}' 2>'{}'",
                                  fx.appData().string(), KESTROVA_HEADLESS_BIN, out.string(), err.string());
    // system returns a wait status, not the exit code itself, so it has to be unpacked with these
    // macros.
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Nothing has been saved yet, so the copy must stop with code 2 and its advice on the error
  // output.
  EXPECT_EQ(migrate(), 2);
  EXPECT_TRUE(slurp(err).starts_with("未设置服务器数据库：请在设置页「数据存放」中选择服务器并保存")) << slurp(err);

  EmptyServerDatabase server;
  auto saved = fx.app().SaveStoreSetting(server.input("s3cret"));
  ASSERT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(migrate(), 0) << slurp(err);
  // The report is separated by tabs, with the table name followed by its row count.
  EXPECT_NE(slurp(out).find("customer\t1\t"), std::string::npos) << slurp(out);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM customer"), 1);
}

TEST_F(Storage, AServerThatCannotBeReachedAtStartSaysHowToGoBack) {
  SQLITE_STORE_ONLY();
  // Written by hand because SaveStoreSetting would refuse a server it cannot reach. The temporary
  // stream closes at the end of the statement, so the file is complete before the restart reads
  // it.
  std::ofstream(setting()) << R"({"mode":"server","host":"127.0.0.1","port":1,"database":"kestrova","user":"showroom"})";
  fx.restart();
  std::string error = fx.app().GetAppInfo().startupError;
  EXPECT_NE(error.find("服务器 127.0.0.1:1/kestrova"), std::string::npos) << error;
  EXPECT_NE(error.find("删除 " + setting().string() + " 后重新启动"), std::string::npos) << error;
  // Follows the advice in the error message, which must be enough to bring the local store back.
  fs::remove(setting());
  fx.restart();
  EXPECT_EQ(fx.store().engine(), Engine::Sqlite);
  // A file another tool mangled counts as no choice.
  std::ofstream(setting()) << R"({"mode":"server","port":"x"})";
  fx.restart();
  EXPECT_EQ(fx.store().engine(), Engine::Sqlite);
}
