-- The configured administrator (legacy MD5 of 'Admin#Pass1'), an author, a
-- directory "guide" with its site project, approved documents, a document
-- the author submitted for review, one in the recycle bin and a reader's
-- report; content review is on.
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time)
  VALUES (1, 'siteadmin', 'Site admin', MD5('Admin#Pass1'), 'admin@example.com', 1, 1, UNIX_TIMESTAMP()),
         (2, 'writer', 'Writer', MD5('Writer#Pass1'), 'writer@example.com', 4, 1, UNIX_TIMESTAMP());
INSERT INTO tv_config (config_key, config_value, config_type) VALUES ('enable_content_audit', '1', 'bool');
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
  VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status) VALUES (1, 1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_documents (id, project_id, title, slug, content_md, status, audit_status, author_id, author_name, view_count,
                          published_at, created_at, updated_at) VALUES
  (1, 1, 'Getting started', 'guide/start/getting-started', '# Getting started\n\nInstall the server.\n', 1, 1, 1, 'Site admin', 42,
   UNIX_TIMESTAMP() - 86400, UNIX_TIMESTAMP() - 86400, UNIX_TIMESTAMP() - 3600),
  (2, 1, 'Configuration reference, part one', 'guide/start/configuration', '# Configuration\n\nThe settings file.\n', 0, 1, 1, 'Site admin', 7,
   0, UNIX_TIMESTAMP() - 80000, UNIX_TIMESTAMP() - 7200),
  (3, 1, 'Field notes', 'guide/howto/field-notes', '# Field notes\n\nWhat we learnt outside.\n', 1, 0, 2, 'Writer', 0,
   0, UNIX_TIMESTAMP() - 600, UNIX_TIMESTAMP() - 600),
  (4, 1, 'Old release notes', 'guide/old-release-notes', '# Old\n', -1, 1, 1, 'Site admin', 3,
   0, UNIX_TIMESTAMP() - 90000, UNIX_TIMESTAMP() - 1800);
INSERT INTO tv_document_reports (document_id, user_id, reason, detail, status, created_at, updated_at)
  VALUES (1, 2, 'misinfo', 'The install command is out of date.', 0, UNIX_TIMESTAMP() - 300, UNIX_TIMESTAMP() - 300);
