/*
 * Reads and writes the announcements table and renders the public pages from it. The public
 * queries filter on status 1, while the admin functions see every row. A save turns the title into
 * plain text and runs the body through SanitizePublicPageHTML before storing it;
 * GetAnnouncementPublic runs the same check again on what it reads. The lists answer a missing
 * database with an empty result and no error, so pages still render, whereas the single-row
 * functions and the writes report it. HandlePublicAnnouncements picks the list or the detail page
 * and hands both to render, which adds the frame shared by the two.
 */
#include "site/announcements.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "base/clock.h"
#include "base/strings.h"
#include "config/identity.h"
#include "db/database.h"
#include "db/row.h"
#include "i18n/i18n.h"
#include "pages/announce_helpers.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/kept_pages.h"
#include "site/nav_store.h"
#include "site/not_found_page.h"
#include "site/public_pages.h"

namespace tv::site {

namespace {

// Leaves out the body, so lists do not load it. summaryFromRow reads these columns by name; change
// the two together.
constexpr const char* kSummaryColumns = "id, title, published_at, show_in_nav, sort_order, nav_text_color";
// The columns AnnouncementAdminRow::fromRow reads, shared by the admin list and the single admin
// read.
constexpr const char* kAllColumns =
    "id, show_in_nav, nav_text_color, sort_order, status, title, body, published_at, created_at, updated_at, "
    "created_by";
// Used both for the query and for the page count in the handler. It has to stay within 1..100:
// outside that, ListAnnouncementsPublic would list 20 rows a page while the count still used this
// number.
constexpr int64_t kPublicPageSize = 25;

// The name is joined into the SQL text because a placeholder can stand for a value but not for a
// table.
std::string table() { return db::GetTableName("announcements"); }
std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// The colour is normalised on reading too, so a stored value that is not a hex colour comes out as
// "" instead of reaching a page.
AnnouncementSummary summaryFromRow(const tv::Map& m) {
  db::Row r(m);
  return {r.int64("id"),           trimmed(r.text("title")),
          r.int64("published_at"), r.int64("show_in_nav") != 0,
          r.int64("sort_order"),   NormalizeNavTextColor(r.text("nav_text_color"))};
}

// A decimal integer, or 0 when the trimmed text is not one.
int64_t decimal(std::string_view s) {
  s = str::trimSpace(s);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end pointer must reach the end of the text: "12" gives 12, but "12a", "+5", an empty text
  // or a number too large for 64 bits gives 0. A negative number is returned as it is, so callers
  // test for values below 1.
  return ec == std::errc() && p == s.data() + s.size() ? n : 0;
}

// Decodes the character references of a text: the five XML names, &nbsp;
// and numeric references; anything else stays as written.
std::string decodeEntities(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t semi = s.find(';', i);
    // At most 11 characters may stand between the ampersand and the semicolon. Otherwise only the
    // ampersand is copied and scanning goes on behind it, so a stray one does not swallow a later
    // reference: "a & b &lt;" still ends in a decoded less-than sign.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    bool done = false;
    for (const auto& [n, v] : kNamed) {
      if (name == n) {
        out += v;
        done = true;
        break;
      }
    }
    // Decimal or, after x or X, hexadecimal: "&#65;" and "&#x41;" both give "A". The size test
    // comes first because name[1] is read next.
    if (!done && name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // Zero, surrogates, values above 0x10FFFF, overflow and trailing characters are refused, as
      // they name no character that can be written as UTF-8. The reference then stays in the text
      // as typed.
      if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && cp > 0 && cp <= 0x10FFFF &&
          !(cp >= 0xD800 && cp <= 0xDFFF)) {
        str::appendRune(out, static_cast<char32_t>(cp));
        done = true;
      }
    }
    if (!done) {
      out += s[i++];
      continue;
    }
    // Continues behind the semicolon, so decoded output is not decoded again: "&amp;lt;" becomes
    // "&lt;" and stays that way.
    i = semi + 1;
  }
  return out;
}

}  // namespace

// Title and colour are tidied, but Body is passed on exactly as stored, without the check the
// public read makes.
AnnouncementAdminRow AnnouncementAdminRow::fromRow(const tv::Map& m) {
  db::Row r(m);
  AnnouncementAdminRow a;
  a.ID = r.int64("id");
  a.ShowInNav = r.int64("show_in_nav") != 0;
  a.NavTextColor = NormalizeNavTextColor(r.text("nav_text_color"));
  a.SortOrder = r.int64("sort_order");
  a.Status = r.int64("status");
  a.Title = trimmed(r.text("title"));
  a.Body = r.text("body");
  a.PublishedAt = r.int64("published_at");
  a.CreatedAt = r.int64("created_at");
  a.UpdatedAt = r.int64("updated_at");
  a.CreatedBy = r.int64("created_by");
  return a;
}

std::string NormalizeNavTextColor(std::string_view s) {
  // FullMatch ties the pattern to the whole text: "#ABC" becomes "#abc", while "#abcd" or "red"
  // gives "".
  static const RE2 color("(?i)#([0-9a-f]{3}|[0-9a-f]{6})");
  std::string t = trimmed(s);
  return RE2::FullMatch(t, color) ? str::asciiLower(t) : "";
}

std::string plainAnnouncementTitle(std::string_view title) {
  static const RE2 tag("<[^>]+>");
  std::string t = trimmed(title);
  // Tags go before references are decoded. In the other order, an escaped less-than sign typed as
  // text could be taken for the start of a tag and removed. The result is plain text that may
  // contain angle brackets, not HTML.
  RE2::GlobalReplace(&t, tag, "");
  return trimmed(decodeEntities(t));
}

Result<std::vector<AnnouncementSummary>> ListAnnouncementsNav(int limit) {
  std::vector<AnnouncementSummary> out;
  auto db = db::GetDB();
  if (!db) return {out, {}};
  if (limit < 1 || limit > 20) limit = 8;
  auto rows = db->GetAllPrepared(std::string("SELECT ") + kSummaryColumns + " FROM " + table() +
                                     " WHERE status = 1 AND show_in_nav = 1 ORDER BY sort_order ASC, id DESC LIMIT ?",
                                 {limit});
  if (!rows.ok()) return {{}, rows.err};
  for (const auto& row : rows.value) {
    AnnouncementSummary s = summaryFromRow(row);
    // Blank titles are dropped after LIMIT has been applied, so the result can be shorter than the
    // limit even when more rows exist.
    if (s.Title.empty()) continue;
    s.ShowInNav = true;
    out.push_back(std::move(s));
  }
  return {std::move(out), {}};
}

Result<Page<AnnouncementSummary>> ListAnnouncementsPublic(int64_t page, int64_t size) {
  Page<AnnouncementSummary> out;
  auto db = db::GetDB();
  if (!db) return {out, {}};
  auto count = db->GetOnePrepared("SELECT COUNT(*) FROM " + table() + " WHERE status = ?", {1});
  if (!count.ok()) return {{}, count.err};
  out.total = toInt64(count.value);
  // The size is settled before listPage, since the window and the LIMIT below must use the same
  // value. The total has to be known by then as well.
  if (size < 1 || size > 100) size = 20;
  const pages::ListPage window = pages::listPage(page, size, out.total);
  out.page = window.page;
  auto rows = db->GetAllPrepared(std::string("SELECT ") + kSummaryColumns + " FROM " + table() +
                                     " WHERE status = 1 ORDER BY published_at DESC, id DESC LIMIT ? OFFSET ?",
                                 {size, window.offset()});
  if (!rows.ok()) return {{}, rows.err};
  // Rows with a blank title are kept here, unlike in the navigation list, so the rows agree with
  // the counted total.
  for (const auto& row : rows.value) out.rows.push_back(summaryFromRow(row));
  return {std::move(out), {}};
}

Result<AnnouncementDetail> GetAnnouncementPublic(int64_t id) {
  auto db = db::GetDB();
  if (!db) return {{}, Error::make("database unavailable")};
  if (id < 1) return {{}, Error::make("invalid id")};
  auto row =
      db->GetRowPrepared("SELECT id, title, body, published_at FROM " + table() + " WHERE id = ? AND status = 1", {id});
  if (!row.ok()) return {{}, row.err};
  if (!row.value) return {{}, Error::make("not found")};
  db::Row r(*row.value);
  if (r.int64("id") == 0) return {{}, Error::make("not found")};
  AnnouncementDetail d{r.int64("id"), trimmed(r.text("title")), "", r.int64("published_at")};
  auto checked = SanitizePublicPageHTML(d.Title, r.text("body"));
  // A body that fails the check leaves Body empty and is not reported as an error; the page still
  // shows title and date.
  if (checked.ok()) d.Body = std::move(checked.value.body);
  return {std::move(d), {}};
}

Result<Page<AnnouncementAdminRow>> ListAnnouncementsAdmin(int64_t page, int64_t size) {
  Page<AnnouncementAdminRow> out;
  auto db = db::GetDB();
  if (!db) return {out, {}};
  // No status condition here or in the query below, so unpublished rows are counted and listed
  // too.
  auto count = db->GetOnePrepared("SELECT COUNT(*) FROM " + table(), {});
  if (!count.ok()) return {{}, count.err};
  out.total = toInt64(count.value);
  if (size < 1 || size > 200) size = 100;
  const pages::ListPage window = pages::listPage(page, size, out.total);
  out.page = window.page;
  auto rows = db->GetAllPrepared(
      std::string("SELECT ") + kAllColumns + " FROM " + table() + " ORDER BY id DESC LIMIT ? OFFSET ?",
      {size, window.offset()});
  if (!rows.ok()) return {{}, rows.err};
  for (const auto& row : rows.value) out.rows.push_back(AnnouncementAdminRow::fromRow(row));
  return {std::move(out), {}};
}

Result<AnnouncementAdminRow> GetAnnouncementAdmin(int64_t id) {
  auto db = db::GetDB();
  if (!db) return {{}, Error::make("database unavailable")};
  if (id < 1) return {{}, Error::make("invalid id")};
  auto row = db->GetRowPrepared(std::string("SELECT ") + kAllColumns + " FROM " + table() + " WHERE id = ?", {id});
  if (!row.ok()) return {{}, row.err};
  if (!row.value) return {{}, Error::make("not found")};
  AnnouncementAdminRow a = AnnouncementAdminRow::fromRow(*row.value);
  if (a.ID == 0) return {{}, Error::make("not found")};
  return {std::move(a), {}};
}

Result<int64_t> SaveAnnouncementAdmin(const AnnouncementInput& in) {
  // Declared first, so it is destroyed last, after the write has run, and on every early return as
  // well.
  DropKeptPagesAfter dropKept;  // public pages show it
  auto db = db::GetDB();
  if (!db) return {0, Error::make("database unavailable")};
  std::string title = plainAnnouncementTitle(in.title);
  // Tested after the tags are gone, so a title made only of tags is refused like an empty one.
  if (title.empty()) return {0, Error::make("标题不能为空")};
  auto checked = SanitizePublicPageHTML(title, in.body);
  if (!checked.ok()) return {0, checked.err};
  static const RE2 tag("<[^>]+>");
  // A throwaway copy, used only to see whether any text remains once each tag is a space. A body
  // of nothing but tags is refused; what gets stored is the checked HTML itself.
  std::string text = checked.value.body;
  RE2::GlobalReplace(&text, tag, " ");
  if (str::trimSpace(text).empty()) return {0, Error::make("正文不能为空")};
  const std::string& body = checked.value.body;
  std::string color = NormalizeNavTextColor(in.navTextColor);
  // Any status other than 1 is stored as 0, which the public queries do not match.
  int64_t status = in.status == 1 ? 1 : 0;
  int64_t nav = in.showInNav ? 1 : 0;
  int64_t now = clock::nowUnix();
  // A new row gets its publication time only when it is published at once; otherwise it holds 0
  // until a later save publishes it.
  if (in.id < 1) {
    auto ins = db->InsertPrepared(
        "INSERT INTO " + table() +
            " (show_in_nav, nav_text_color, sort_order, status, title, body, published_at,"
            " created_at, updated_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {nav, color, in.sortOrder, status, title, body, status == 1 ? now : 0, now, now, in.creator});
    if (!ins.ok()) return {0, ins.err};
    return {ins.value, {}};
  }
  // Read first for two reasons: an unknown id ends here with "not found", and the stored
  // publication time is needed below.
  auto existing = GetAnnouncementAdmin(in.id);
  if (!existing.ok()) return {0, existing.err};
  int64_t publishedAt = existing.value.PublishedAt;
  // The time is set on first publication and then kept. A draft holding 0 that is published at
  // 2000 gets 2000; an edit at 3000, or hiding and publishing it again, leaves 2000, so it keeps
  // its place in the newest-first list.
  if (status == 1 && publishedAt <= 0) publishedAt = now;
  // created_at and created_by are left out, so an edit keeps the original creator and creation
  // time; in.creator counts only for new rows.
  auto up = db->UpdatePrepared("UPDATE " + table() +
                                   " SET show_in_nav = ?, nav_text_color = ?, sort_order = ?, status = ?, title = ?,"
                                   " body = ?, published_at = ?, updated_at = ? WHERE id = ?",
                               {nav, color, in.sortOrder, status, title, body, publishedAt, now, in.id});
  if (!up.ok()) return {0, up.err};
  return {in.id, {}};
}

Error DeleteAnnouncementAdmin(int64_t id) {
  DropKeptPagesAfter dropKept;  // public pages show it
  auto db = db::GetDB();
  if (!db) return Error::make("database unavailable");
  if (id < 1) return Error::make("invalid id");
  return db->DeletePrepared("DELETE FROM " + table() + " WHERE id = ?", {id}).err;
}

// ---- public pages ----

namespace {

tv::Value listValue(const std::vector<AnnouncementSummary>& rows) {
  tv::List out;
  for (const auto& s : rows) {
    out.push_back(tv::Value::object(
        {{"ID", s.ID}, {"Title", s.Title}, {"PublishedAtDisplay", pages::formatAnnounceTime(s.PublishedAt)}}));
  }
  return tv::Value(std::move(out));
}

std::string pageTitle(http::Request& r) {
  std::string t = pages::T(r, "announcements.page_title");
  // An empty answer or the key itself is treated as a missing translation, and the English word is
  // used.
  return t.empty() || t == "announcements.page_title" ? "Announcements" : t;
}

// Answers with status 200 in every case, also when flashError carries a failure or a not-found
// notice. TopNavLinks is added here, so callers need not supply it.
void render(http::ResponseWriter& w, http::Request& r, const std::string& title, const std::string& description,
            const char* tmpl, tv::Map data, std::string flashError) {
  pages::TemplateData d;
  d.Title = title + " - " + core::GetProductName();
  d.Description = description;
  d.CurrentPage = "announcements";
  pages::TemplateData frame = pages::openPage(r, std::move(d));
  frame.FlashError = std::move(flashError);
  data["TopNavLinks"] = topNavLinksValue("site");
  ignoreError(pages::renderPage(w, 200, tmpl, std::move(frame), tv::Value(std::move(data))));
}

}  // namespace

void HandlePublicAnnouncements(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(405);
    w.write("Method Not Allowed");
    return;
  }
  if (r.path != "/announcements") return NotFoundHandler(w, r);
  // The page's texts live in its own module, which T does not load: load it
  // for the request's language before the title and notices are looked up.
  (void)pages::ResolveRequestLanguage(r, "announcements");
  const std::string title = pageTitle(r);
  int64_t id = decimal(r.queryValue("id"));
  // A missing or malformed id parses to 0 and leads to the list, not to an error.
  if (id < 1) {
    auto list = ListAnnouncementsPublic(decimal(r.queryValue("page")), kPublicPageSize);
    // After a failed query list.value is a default Page, so the page number is 1 and the list is
    // empty; the error text is shown as a notice above it.
    const int64_t page = list.value.page;
    const int64_t last = pages::pageCount(list.value.total, kPublicPageSize);
    // A neighbour of 0 means there is none. With 3 as the last page, page 1 gives 0 and 2, page 3
    // gives 2 and 0, and page 4, past the end, gives 3 and 0.
    tv::Map data{{"AnnouncementList", listValue(list.value.rows)},
                 {"AnnouncementPage", page},
                 {"AnnouncementPrevPage", page >= 2 ? page - 1 : 0},
                 {"AnnouncementNextPage", page < last ? page + 1 : 0}};
    return render(w, r, title, title, "announcements_list.html", std::move(data), list.ok() ? "" : list.err.message());
  }
  auto detail = GetAnnouncementPublic(id);
  if (detail.ok()) {
    tv::Map data{{"AnnouncementDetail",
                  tv::Value::object({{"ID", detail.value.ID},
                                     {"Title", detail.value.Title},
                                     {"BodyHTML", detail.value.Body},
                                     {"PublishedAtDisplay", pages::formatAnnounceTime(detail.value.PublishedAt)}})}};
    return render(w, r, detail.value.Title, detail.value.Title, "announcement_detail.html", std::move(data), "");
  }
  // Any error of the detail read, a database failure included, ends here: the first page of the
  // list with the not-found notice. An error of this second read is not shown, and no page links
  // are passed.
  auto first = ListAnnouncementsPublic(1, kPublicPageSize);
  tv::Map data{{"AnnouncementList", listValue(first.value.rows)}};
  render(w, r, title, title, "announcements_list.html", std::move(data), pages::T(r, "announcements.not_found"));
}

void injectAnnouncementsFooterLink(std::vector<pages::FooterNavLink>& links, std::string_view lang) {
  std::string label = "Announcements";
  if (i18n::GetI18n()) {
    // Pages whose modules leave the footer out still show this link.
    ignoreError(i18n::EnsureModules(lang, {"public_footer"}));
    std::string t(str::trimSpace(i18n::Translate(lang, "footer.link_announcements")));
    if (!t.empty() && t != "footer.link_announcements") label = t;
  }
  pages::FooterNavLink link{"announcements", label, "/announcements", false};
  // The position after "help" is found before inserting, since an insert into the vector can
  // invalidate iterators. Without a help entry the link goes to the front.
  auto help = std::find_if(links.begin(), links.end(), [](const auto& l) { return l.Stem == "help"; });
  links.insert(help == links.end() ? links.begin() : help + 1, std::move(link));
}

std::vector<pages::NavPublicAnnouncement> navPublicAnnouncements() {
  std::vector<pages::NavPublicAnnouncement> out;
  auto list = ListAnnouncementsNav(10);
  // An error only costs the page its navigation items; the caller is not told.
  if (!list.ok()) return out;
  for (const auto& s : list.value) {
    std::string t = trimmed(s.Title);
    if (!t.empty()) out.push_back({s.ID, t, s.NavTextColor});
  }
  return out;
}

}  // namespace tv::site
