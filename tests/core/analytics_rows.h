/*
 * Each method runs one SQL statement through the fixture, past App and its checks, so a test can
 * pick dates, sellers and amounts freely. Texts go into the SQL unescaped, so they must not
 * contain a single quote.
 */
#pragma once
// Inserts pipeline rows straight into the tables, for the dashboard, report and export tests.
#include <fmt/format.h>

#include "fixtures.h"

namespace kestrova::test {

class Rows {
 public:
  // Keeps only a reference, so the fixture has to outlive this object.
  explicit Rows(AppFixture& fx) : fx_(fx) {}

  void follow(int64_t cid, const std::string& at, const std::string& next, const std::string& content = "回访") {
    fx_.exec(fmt::format(
        "INSERT INTO follow(customer_id, follow_at, way, content, next_at, user_id, user_name, created_at)"
        " VALUES({}, '{}', '电话', '{}', '{}', 1, 'x', '{}')",
        cid, at, content, next, at));
  }
  void drive(int64_t cid, const std::string& at, int64_t seller) {
    fx_.exec(fmt::format(
        "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, created_at, updated_at)"
        " VALUES('SJ-T-{}', {}, '汉 EV', '{}', {}, 'x', 'x', 'x')",
        ++n_, cid, at, seller));
  }
  // The price is in cents: 1500 means 15.00.
  void order(int64_t cid, const std::string& date, int64_t seller, int64_t cents, const std::string& status = "正常") {
    fx_.exec(fmt::format(
        "INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, status,"
        " created_at, updated_at) VALUES('DD-T-{}', {}, '汉 DM-i', {}, '{}', {}, 'x', '{}', 'x', 'x')",
        ++n_, cid, cents, date, seller, status));
  }
  void loss(int64_t cid, const std::string& date, bool restored = false) {
    fx_.exec(fmt::format(
        "INSERT INTO loss(customer_id, reason, loss_date, user_name, restored, created_at)"
        " VALUES({}, '价格', '{}', 'x', {}, 'x')",
        cid, date, restored ? 1 : 0));
  }
  // Changes an existing customer; an id without a row changes nothing.
  void created(int64_t cid, const std::string& at) {
    fx_.exec(fmt::format("UPDATE customer SET created_at = '{}' WHERE id = {}", at, cid));
  }

 private:
  AppFixture& fx_;
  // Shared by drive and order, so a number is never used twice: a drive then an order give SJ-T-1
  // and DD-T-2.
  int n_ = 0;
};

}  // namespace kestrova::test
