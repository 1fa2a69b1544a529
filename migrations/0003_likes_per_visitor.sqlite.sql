-- Anonymous likes belong to one visitor: a random id kept in the visitor's
-- cookie. Rows of signed-in users have no visitor id. SQLite adds a column
-- only once, so the table is rebuilt (older anonymous rows keep no visitor).
CREATE TABLE __PREFIX__document_likes_rebuilt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL DEFAULT 0,
  user_id INTEGER NULL DEFAULT NULL,
  visitor_id TEXT NULL DEFAULT NULL,
  created_at INTEGER NOT NULL DEFAULT 0
);
INSERT INTO __PREFIX__document_likes_rebuilt (id, document_id, user_id, created_at)
  SELECT id, document_id, user_id, created_at FROM __PREFIX__document_likes;
DROP TABLE __PREFIX__document_likes;
ALTER TABLE __PREFIX__document_likes_rebuilt RENAME TO __PREFIX__document_likes;

-- One like per user or visitor and one favourite per user; older
-- duplicates go first (the oldest row stays).
DELETE FROM __PREFIX__document_likes WHERE user_id IS NOT NULL AND id NOT IN
  (SELECT MIN(id) FROM __PREFIX__document_likes WHERE user_id IS NOT NULL GROUP BY document_id, user_id);
DELETE FROM __PREFIX__document_favorites WHERE id NOT IN
  (SELECT MIN(id) FROM __PREFIX__document_favorites GROUP BY document_id, user_id);
CREATE UNIQUE INDEX IF NOT EXISTS uk_document_likes_user ON __PREFIX__document_likes (document_id, user_id);
CREATE UNIQUE INDEX IF NOT EXISTS uk_document_likes_visitor ON __PREFIX__document_likes (document_id, visitor_id);
CREATE INDEX IF NOT EXISTS idx_document_likes_user ON __PREFIX__document_likes (user_id);
CREATE UNIQUE INDEX IF NOT EXISTS uk_document_favorites_user ON __PREFIX__document_favorites (document_id, user_id);
