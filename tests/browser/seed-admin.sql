-- The configured administrator (group 1) with a legacy MD5 password of
-- 'Admin#Pass1', which the first sign-in replaces by a bcrypt hash, and a
-- few documents for the dashboard.
INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time)
  VALUES ('siteadmin', 'Site admin', MD5('Admin#Pass1'), 'admin@example.com', 1, 1, UNIX_TIMESTAMP());
INSERT INTO tv_documents (title, slug, status, audit_status, view_count, like_count, updated_at)
  VALUES ('Getting started', 'start', 1, 1, 42, 3, UNIX_TIMESTAMP()),
         ('Release notes', 'notes', 1, 0, 7, 0, UNIX_TIMESTAMP() - 3600),
         ('Draft outline', 'outline', 0, 0, 0, 0, UNIX_TIMESTAMP() - 7200);
