-- Reader actions in the browser: a directory with its site project and a
-- few published documents, a hidden directory, a reader with a session
-- (token "reader-session-token-0001"), a writer, and reports both ways.
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1),
       (2, 0, 'vault', 'vault', 'Vault', 2, 0, 0, 1, 2),
       (3, 0, 'empty', 'empty', 'Empty', 3, 1, 0, 1, 3);
INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES
  (1, 'Guide', 'guide', 0, 1, 1), (2, 'Vault', 'vault', 0, 2, 1), (3, 'Empty', 'empty', 0, 3, 1);
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at) VALUES
  (10, 'reader1', 'Reader One', '', 'reader1@example.com', 4, 1, UNIX_TIMESTAMP(),
   SHA2('reader-session-token-0001', 256), UNIX_TIMESTAMP() + 86400),
  (11, 'writer1', 'Writer One', '', 'writer1@example.com', 4, 1, UNIX_TIMESTAMP(), NULL, NULL);
INSERT INTO tv_documents (id, project_id, title, slug, description, content_md, status, audit_status, author_id, published_at, created_at, updated_at) VALUES
(1, 1, 'Deploying Zephyrine', 'guide/ops/deploying', 'Roll out a release with zero downtime.',
 '# Deploying Zephyrine\n\nZephyrine runs behind a reverse proxy.\n\n## Steps\n\nBuild, copy, restart.\n', 1, 1, 11, 1714552200, 1714552200, 1714552200),
(2, 1, 'Backing up the database', 'guide/ops/backups', 'Nightly dumps and how to restore them.',
 '# Backing up the database\n\nDump the database every night.\n', 1, 1, 11, 1714552200, 1714552200, 1714552200),
(3, 1, 'Writing style', 'guide/writing/style', NULL,
 '# Writing style\n\nShort sentences. Zephyrine terms in bold.\n', 1, 1, 10, 1714552200, 1714552200, 1714552200),
(4, 2, 'Zephyrine secrets', 'vault/secrets', 'Never listed.',
 '# Zephyrine secrets\n\nHidden.\n', 1, 1, 11, 1714552200, 1714552200, 1714552200);
INSERT INTO tv_document_reports (document_id, user_id, reason, detail, status, admin_note, handled_by, handled_at, created_at, updated_at) VALUES
(2, 10, 'misinfo', 'The restore steps skip the binary log.', 0, NULL, 0, 0, UNIX_TIMESTAMP() - 7200, UNIX_TIMESTAMP() - 7200),
(1, 10, 'spam', 'Links to an unrelated shop.', 1, 'Links removed.', 11, UNIX_TIMESTAMP() - 3600, UNIX_TIMESTAMP() - 86400, UNIX_TIMESTAMP() - 3600),
(3, 11, 'copyright', 'Copied from a vendor manual.', 0, NULL, 0, 0, UNIX_TIMESTAMP() - 600, UNIX_TIMESTAMP() - 600),
(3, 11, 'other', '', 2, 'Not a problem.', 10, UNIX_TIMESTAMP() - 300, UNIX_TIMESTAMP() - 5000, UNIX_TIMESTAMP() - 300);
