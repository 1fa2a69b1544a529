// The projects table's typed reads for the public site on both databases:
// the user categories under a root, by slug and as lists, and the prefix
// of a project's listing.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "data/both_databases.h"
#include "data/projects.h"

namespace tv::data {
namespace {

class ProjectsTest : public testsupport::BothDatabases {
 protected:
  // Root 5's categories: 21 approved, 22 not approved, 23 deleted; 24 a
  // site project with a category's slug; 25 a category of root 6.
  void seed() {
    exec("INSERT INTO " + table("projects") +
         " (id, user_id, name, slug, directory, category_type, directory_id, status, audit_status) VALUES "
         "(21, 3, 'Alpha', 'alpha', '', 1, 5, 1, 1),"
         "(22, 3, 'Beta', 'beta', '', 1, 5, 1, 0),"
         "(23, 3, 'Gamma', 'gamma', '', 1, 5, 0, 1),"
         "(24, 1, 'Delta', 'delta', 'guide', 0, 5, 1, 1),"
         "(25, 3, 'Other', 'other', '', 1, 6, 1, 1)");
  }

  using Listed = std::vector<std::tuple<int64_t, std::string, std::string>>;
  static Listed listed(const std::vector<projects::SiteUserCategory>& cats) {
    Listed out;
    for (const auto& c : cats) {
      out.emplace_back(c.id, c.slug, c.name.value_or("-"));
      EXPECT_FALSE(c.directoryID.has_value()) << "a list does not select directory_id";
    }
    return out;
  }
};

TEST_P(ProjectsTest, UserCategoryBySlug) {
  seed();
  struct Case {
    const char* slug;
    int64_t root;
    std::optional<int64_t> any;     // userCategoryBySlug
    std::optional<int64_t> listed;  // listedUserCategoryBySlug, audit on
  };
  const Case cases[] = {
      {"alpha", 5, 21, 21}, {"beta", 5, 22, {}},   // not approved: not listed while audit is on
      {"gamma", 5, {}, {}},                        // deleted
      {"delta", 5, {}, {}},                        // a site project is no user category
      {"other", 5, {}, {}}, {"other", 6, 25, 25},  // another root's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slug) + " under " + std::to_string(c.root));
    auto any = projects::userCategoryBySlug(db(), c.root, c.slug);
    auto shown = projects::listedUserCategoryBySlug(db(), c.root, c.slug, true);
    ASSERT_TRUE(any.ok() && shown.ok()) << any.err.message() << shown.err.message();
    EXPECT_EQ(any.value ? std::optional<int64_t>(any.value->id) : std::nullopt, c.any);
    EXPECT_EQ(shown.value ? std::optional<int64_t>(shown.value->id) : std::nullopt, c.listed);
    if (any.value) {
      EXPECT_EQ(any.value->slug, c.slug);
      EXPECT_EQ(any.value->directoryID, std::optional<int64_t>(c.root));
    }
  }
  // With audit off every active category is listed.
  auto beta = projects::listedUserCategoryBySlug(db(), 5, "beta", false);
  ASSERT_TRUE(beta.ok());
  ASSERT_TRUE(beta.value.has_value());
  EXPECT_EQ(beta.value->name, std::optional<std::string>("Beta"));
}

TEST_P(ProjectsTest, UserCategoryLists) {
  seed();
  struct Case {
    const char* what;
    Result<std::vector<projects::SiteUserCategory>> got;
    Listed want;
  };
  Case cases[] = {
      {"listed, audit on", projects::listedSiteUserCategories(db(), 5, true), {{21, "alpha", "Alpha"}}},
      {"listed, audit off",
       projects::listedSiteUserCategories(db(), 5, false),
       {{21, "alpha", "Alpha"}, {22, "beta", "Beta"}}},
      {"not approved", projects::unapprovedSiteUserCategories(db(), 5), {{22, "beta", "Beta"}}},
      {"another root", projects::listedSiteUserCategories(db(), 6, true), {{25, "other", "Other"}}},
      {"no categories", projects::unapprovedSiteUserCategories(db(), 7), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.got.ok()) << c.got.err.message();
    EXPECT_EQ(listed(c.got.value), c.want);
  }
}

TEST_P(ProjectsTest, ActivePrefix) {
  seed();
  struct Case {
    int64_t id;
    bool found;
    const char* slug;
    const char* directory;
  };
  const Case cases[] = {
      {24, true, "delta", "guide"}, {21, true, "alpha", ""}, {23, false, "", ""}, {99, false, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = projects::activePrefix(db(), c.id);
    ASSERT_TRUE(got.ok()) << got.err.message();
    ASSERT_EQ(got.value.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(got.value->slug, c.slug);
    EXPECT_EQ(got.value->directory, c.directory);
  }
}

TOLVEX_ON_BOTH_DATABASES(ProjectsTest);

}  // namespace
}  // namespace tv::data
