-- Two readers with sessions written straight to their rows (the browser test
-- sets the matching cookies): 'writer' with projects, documents and
-- favourites, 'newcomer' with nothing yet. Both passwords are 'Reader#Pass1'
-- in the legacy MD5 form, which the password check still accepts.
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, last_login_time, login_token, token_expire_at)
  VALUES (101, 'writer', 'Writer', MD5('Reader#Pass1'), 'writer@example.com', 4, 1, UNIX_TIMESTAMP() - 90 * 86400,
          UNIX_TIMESTAMP() - 3600, SHA2('browser-session-writer-0000000000000000000000', 256), UNIX_TIMESTAMP() + 86400),
         (102, 'newcomer', 'Newcomer', MD5('Reader#Pass1'), 'newcomer@example.com', 4, 1, UNIX_TIMESTAMP(),
          UNIX_TIMESTAMP(), SHA2('browser-session-newcomer-00000000000000000000', 256), UNIX_TIMESTAMP() + 86400);
INSERT INTO tv_directories (id, path_prefix, slug, name, status) VALUES (11, 'guides', 'guides', 'Guides', 1);
INSERT INTO tv_projects (id, user_id, name, slug, status, category_type, directory_id)
  VALUES (21, 0, 'Guides', 'guides', 1, 0, 11),
         (22, 101, 'Field notes', 'field-notes', 1, 1, 0);
INSERT INTO tv_documents (id, project_id, title, slug, description, status, audit_status, author_id, view_count, like_count, favorite_count, comment_count)
  VALUES (31, 21, 'Installing the server', 'guides/install.md', 'From the package to the first page.', 1, 1, 101, 1280, 41, 12, 5),
         (32, 21, 'Backups that work', 'guides/backups.md', 'What to copy, and how often.', 1, 0, 101, 0, 0, 0, 0),
         (33, 22, 'A very long title that goes on and on to see how the list wraps on a narrow phone screen', 'field-notes/long.md', NULL, 0, 0, 101, 3, 0, 1, 0),
         (34, 21, '升级指南', 'guides/upgrade.md', '从旧版本升级的步骤。', 1, 1, 0, 77, 9, 3, 1);
INSERT INTO tv_document_favorites (document_id, user_id, created_at)
  VALUES (31, 101, UNIX_TIMESTAMP() - 5 * 86400),
         (34, 101, UNIX_TIMESTAMP() - 600),
         (33, 101, UNIX_TIMESTAMP() - 86400);
