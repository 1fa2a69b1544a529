#include "support/admin_site_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace tvtest {

Browser& AdminSiteFixture::admin() {
  if (!admin_) {
    session_ = adminSession();
    admin_ = std::make_unique<Browser>(srv());
    admin_->signInAs(session_, true);
  }
  return *admin_;
}

const Session& AdminSiteFixture::consoleSession() {
  admin();
  return session_;
}

std::string AdminSiteFixture::token() {
  if (!token_.empty()) return token_;
  HttpResponse h = admin().get("/admin");
  EXPECT_EQ(h.status, 200) << h.body;
  std::optional<std::string> t = csrfTokenOf(h.body);
  EXPECT_TRUE(t.has_value()) << "no csrf-token meta tag on the dashboard";
  token_ = t.value_or("");
  return token_;
}

}  // namespace tvtest
