-- Project slugs are no longer unique in the table: a deleted project or a
-- user category may hold the slug a new site project needs. The code keeps
-- the slugs of live site projects unique (checked inside a transaction).
-- SQLite drops a column constraint only by rebuilding the table.
CREATE TABLE __PREFIX__projects_rebuilt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  slug TEXT NOT NULL DEFAULT '',
  description TEXT NULL,
  visibility TEXT NOT NULL DEFAULT 'public',
  status INTEGER NOT NULL DEFAULT 1,
  audit_status INTEGER NOT NULL DEFAULT 1,
  category_type INTEGER NOT NULL DEFAULT 0,
  directory_id INTEGER NOT NULL DEFAULT 0,
  directory TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
);
INSERT INTO __PREFIX__projects_rebuilt (id, user_id, name, slug, description, visibility, status, audit_status, category_type, directory_id, directory, created_at, updated_at)
  SELECT id, user_id, name, slug, description, visibility, status, audit_status, category_type, directory_id, directory, created_at, updated_at FROM __PREFIX__projects;
DROP TABLE __PREFIX__projects;
ALTER TABLE __PREFIX__projects_rebuilt RENAME TO __PREFIX__projects;
CREATE INDEX IF NOT EXISTS idx_projects_user ON __PREFIX__projects (user_id, status);
CREATE INDEX IF NOT EXISTS idx_projects_slug ON __PREFIX__projects (slug);

-- Views by anonymous readers have no user.
CREATE TABLE __PREFIX__document_views_rebuilt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL DEFAULT 0,
  user_id INTEGER NULL DEFAULT NULL,
  ip TEXT NOT NULL DEFAULT '',
  view_time INTEGER NOT NULL DEFAULT 0
);
INSERT INTO __PREFIX__document_views_rebuilt (id, document_id, user_id, ip, view_time)
  SELECT id, document_id, user_id, ip, view_time FROM __PREFIX__document_views;
DROP TABLE __PREFIX__document_views;
ALTER TABLE __PREFIX__document_views_rebuilt RENAME TO __PREFIX__document_views;

-- The permissions of the registered users' group in their stored (sorted) form.
UPDATE __PREFIX__user_groups SET permissions = 'document:comment,document:create,document:delete:own,document:edit:own,document:view' WHERE id = 4 AND permissions = 'document:view,document:comment,document:create,document:edit:own,document:delete:own';
