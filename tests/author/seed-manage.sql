-- A writer with a seeded session (cookie qm_token=manage-browser-token-0001),
-- two public directories with a sub-directory, a category of the writer and
-- documents in several states.
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at)
VALUES (7, 'writer', 'Writer', 'x', 'writer@example.com', 4, 1, 1714552200, 'beada87e5da4705d87dc62696dfd6220eb01ae91f6d36e4374b801c0705714c6', 4102444800);

INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1),
       (2, 1, 'guide', 'setup', 'Setup', 1, 1, 0, 1, 0),
       (3, 0, 'notes', 'notes', 'Release notes', 2, 1, 0, 1, 2);
INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status, visibility, created_at, updated_at)
VALUES (1, 0, 'User Guide', 'guide', 0, 1, 1, 'public', 1714552200, 1714552200),
       (2, 0, 'Release notes', 'notes', 0, 3, 1, 'public', 1714552200, 1714552200),
       (3, 7, 'Field notes', 'field-notes', 1, 1, 1, 'private', 1714552200, 1714552200);
INSERT INTO tv_project_members (project_id, user_id, role, joined_at) VALUES (3, 7, 'owner', 1714552200);

INSERT INTO tv_documents (id, project_id, author_id, title, slug, content_md, status, audit_status, view_count, created_at, updated_at)
VALUES (1, 1, 7, 'Getting started', 'guide/getting-started.md', '# Getting started\n\nInstall it, then run it.', 1, 1, 1520, 1714552200, 1714552200),
       (2, 1, 7, 'Configuration reference with a rather long title that wraps', 'guide/setup/configuration.md', REPEAT('word ', 900), 0, 1, 0, 1714552200, 1714638600),
       (3, 2, 7, 'Version 2.0', 'notes/version-2.md', 'Changes.', 1, 0, 37, 1714552200, 1714725000),
       (4, 3, 7, 'Trip log', 'guide/field-notes/trip-log.md', 'Notes from the field.', 0, 2, 3, 1714552200, 1714811400),
       (5, 1, 7, 'Old page', 'guide/old-page.md', 'gone', -1, 1, 0, 1714552200, 1714552200);
