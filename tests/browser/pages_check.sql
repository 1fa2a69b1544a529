-- The readers' and writers' pages checked for accessibility and layout
-- shift: a directory with two folders (one of entries whose names differ
-- only at their ends), a document with an image, a wide table and a wide
-- code block, the site's administrator and a writer, each with a session
-- (tokens "check-admin-session-0001" and "check-writer-session-0001").
-- The writer's field notes: fourteen published ones a search for
-- "fieldwork" lists (more than a screen of hits), each a favourite of the
-- writer's and reported by the writer (lists that fill more than a screen
-- after the first paint), and a draft whose review was refused, with a
-- reason holding markup.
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
INSERT INTO tv_documents (project_id, title, slug, description, content_md, status, audit_status, author_id, published_at, created_at, updated_at) VALUES
(2, 'Field note 01', 'guide/notes/field-note-01', 'Notes taken during fieldwork, day 1.',
 '# Field note 01\n\nWhat the fieldwork of day 1 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 02', 'guide/notes/field-note-02', 'Notes taken during fieldwork, day 2.',
 '# Field note 02\n\nWhat the fieldwork of day 2 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 03', 'guide/notes/field-note-03', 'Notes taken during fieldwork, day 3.',
 '# Field note 03\n\nWhat the fieldwork of day 3 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 04', 'guide/notes/field-note-04', 'Notes taken during fieldwork, day 4.',
 '# Field note 04\n\nWhat the fieldwork of day 4 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 05', 'guide/notes/field-note-05', 'Notes taken during fieldwork, day 5.',
 '# Field note 05\n\nWhat the fieldwork of day 5 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 06', 'guide/notes/field-note-06', 'Notes taken during fieldwork, day 6.',
 '# Field note 06\n\nWhat the fieldwork of day 6 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 07', 'guide/notes/field-note-07', 'Notes taken during fieldwork, day 7.',
 '# Field note 07\n\nWhat the fieldwork of day 7 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 08', 'guide/notes/field-note-08', 'Notes taken during fieldwork, day 8.',
 '# Field note 08\n\nWhat the fieldwork of day 8 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 09', 'guide/notes/field-note-09', 'Notes taken during fieldwork, day 9.',
 '# Field note 09\n\nWhat the fieldwork of day 9 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 10', 'guide/notes/field-note-10', 'Notes taken during fieldwork, day 10.',
 '# Field note 10\n\nWhat the fieldwork of day 10 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 11', 'guide/notes/field-note-11', 'Notes taken during fieldwork, day 11.',
 '# Field note 11\n\nWhat the fieldwork of day 11 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 12', 'guide/notes/field-note-12', 'Notes taken during fieldwork, day 12.',
 '# Field note 12\n\nWhat the fieldwork of day 12 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 13', 'guide/notes/field-note-13', 'Notes taken during fieldwork, day 13.',
 '# Field note 13\n\nWhat the fieldwork of day 13 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200),
(2, 'Field note 14', 'guide/notes/field-note-14', 'Notes taken during fieldwork, day 14.',
 '# Field note 14\n\nWhat the fieldwork of day 14 showed.\n', 1, 1, 2, 1714552200, 1714552200, 1714552200);
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, reject_reason, author_id, created_at, updated_at) VALUES
(2, 'Survey draft', 'guide/notes/survey-draft', '# Survey draft\n\nNot yet sourced.\n', 0, 2,
 'Cite the <b>sources</b> & "quote" them.', 2, 1714552200, 1714552300);
INSERT INTO tv_document_favorites (document_id, user_id, created_at)
SELECT id, 2, 1714552200 + id FROM tv_documents WHERE project_id = 2 AND status = 1;
INSERT INTO tv_document_reports (document_id, user_id, reason, detail, status, created_at, updated_at)
SELECT id, 2, 'spam', 'A field note reported.', 0, 1714552200 + id, 1714552200 + id FROM tv_documents
WHERE project_id = 2 AND status = 1;
