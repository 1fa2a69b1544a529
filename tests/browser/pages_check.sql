-- The readers' and writers' pages checked for accessibility and layout
-- shift: a directory with two folders (one of entries whose names differ
-- only at their ends), a document with an image, a wide table and a wide
-- code block, the site's administrator and a writer, each with a session
-- (tokens "check-admin-session-0001" and "check-writer-session-0001").
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at) VALUES
  (1, 'siteadmin', 'Site admin', '', 'admin@example.com', 1, 1, UNIX_TIMESTAMP(),
   SHA2('check-admin-session-0001', 256), UNIX_TIMESTAMP() + 86400),
  (2, 'writer', 'Wren Writer', '', 'writer@example.com', 4, 1, UNIX_TIMESTAMP(),
   SHA2('check-writer-session-0001', 256), UNIX_TIMESTAMP() + 86400);
INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status, audit_status)
VALUES (2, 2, 'Field notes', 'notes', 1, 1, 1, 1);
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, author_id, published_at, created_at, updated_at) VALUES
(1, 'Console tour', 'guide/start/01-console-tour',
 CONCAT('# Console tour\n\nThe console opens on its start screen.\n\n![The console start screen](/favicon.ico)\n\n',
        '## Settings\n\n| Name | Kind | Default | Where | Since | Scope | Effect | Notes |\n',
        '|---|---|---|---|---|---|---|---|\n',
        '| listen_address | text | 127.0.0.1 | config.json | 1.0 | server | the address the server binds to | a restart applies it |\n\n',
        '## Command\n\n```\n', REPEAT('tolvex --config /etc/tolvex/config.json --listen 127.0.0.1:8080 ', 4), '\n```\n'),
 1, 1, 2, 1714552200, 1714552200, 1714552200),
(1, 'Configuration', 'guide/start/02-configuration',
 '# Configuration\n\nThe settings file.\n\n## Database\n\nMariaDB or SQLite.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(1, 'compiler-error-c3001-unknown-pragma', 'guide/errors/compiler-error-c3001-unknown-pragma',
 'An unknown pragma.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(1, 'compiler-error-c3002-duplicate-clause', 'guide/errors/compiler-error-c3002-duplicate-clause',
 'A clause given twice.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200);
