-- One path, one document: a second row of a project with a document's path
-- (in any status, the recycle bin too) is refused by the database, so that
-- saves and imports sent at once cannot both take it. The server gives the
-- documents that already share a path names of their own (the oldest keeps
-- the path, each other one the first free "<path>-n", every rename logged)
-- before this statement runs.
-- A row without a path (an empty slug) is at no address and holds none.
CREATE UNIQUE INDEX IF NOT EXISTS uk_documents_project_slug ON __PREFIX__documents (project_id, slug) WHERE slug <> '';
