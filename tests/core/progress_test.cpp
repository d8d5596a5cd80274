// The progress a backup shows: the copy counts up to the whole, and nothing is left once it ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

namespace kestrova::test {
namespace {

TEST(BackupProgress, TheCopyCountsUpToTheWholeAndNothingStaysShown) {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  // About 12 MB of rows, so that the copy takes several steps (a server's copy counts its tables).
  if (!serverStore()) {
    fx.exec("CREATE TABLE filler(b BLOB)");
    fx.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
            "INSERT INTO filler SELECT randomblob(4000) FROM n");
  }
  std::vector<int> seen;
  auto copied = fx.store().SnapshotTo((fx.dataDir() / "copy.db").string(), {}, [&](int p) { seen.push_back(p); });
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LT(seen.front(), 100);
  EXPECT_EQ(seen.back(), 100);

  EXPECT_EQ(fx.app().BackupProgress().error(), kNotSignedIn);
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().BackupNow().ok);
  auto after = fx.app().BackupProgress();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->step, "");
  EXPECT_EQ(after->percent, -1);
}

}  // namespace
}  // namespace kestrova::test
