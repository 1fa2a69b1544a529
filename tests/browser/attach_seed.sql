-- A directory "guide" with its site project, a writer of the registered group
-- (legacy MD5 password 'Writer#Pass1', replaced at the first sign-in) with a
-- category under the directory, and the configured administrator
-- ('Admin#Pass1'). Review is off, so a published document is public at once.
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status)
VALUES (1, 1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time)
VALUES (2, 'writer', 'Wren Writer', MD5('Writer#Pass1'), 'writer@example.com', 4, 1, UNIX_TIMESTAMP());
INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status, audit_status)
VALUES (2, 2, 'Field notes', 'notes', 1, 1, 1, 1);
INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time)
VALUES ('siteadmin', 'Site admin', MD5('Admin#Pass1'), 'admin@example.com', 1, 1, UNIX_TIMESTAMP());
INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '0')
ON DUPLICATE KEY UPDATE config_value = '0';
