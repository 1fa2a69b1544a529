// A running site (SiteFixture) whose tests act as the configured
// administrator in the console: a browser with the seeded admin session
// (user and admin cookies), made on first use, after SetUp has started the
// server, and kept for the test; and the console's security token for it.
//
//   class MyConsole : public tvtest::AdminSiteFixture {};
//   TEST_F(MyConsole, X) {
//     Reply r = admin().post("/admin/user-save", fields, {{"X-CSRF-Token", token()}});
//   }
#pragma once

#include <memory>
#include <string>

#include "support/site_fixture.h"

namespace tvtest {

class AdminSiteFixture : public SiteFixture {
 protected:
  // The administrator's browser.
  Browser& admin();
  // The session admin() carries.
  const Session& consoleSession();
  // The security token of admin()'s console pages (the dashboard's
  // csrf-token meta tag), read on first use and kept: it follows the
  // session. A dashboard that does not answer 200 or shows no token fails
  // the running test, and the token is "".
  std::string token();

 private:
  std::unique_ptr<Browser> admin_;
  Session session_;
  std::string token_;
};

}  // namespace tvtest
