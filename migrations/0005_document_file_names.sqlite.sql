-- Links between Markdown files find a document by its file name (the last
-- segment of its slug, lower-cased as LIKE compares it) in any folder of its
-- project. An index over (project_id, that expression) serves the lookup,
-- which names the expression exactly so; before, it read every document of
-- the project per name.
CREATE INDEX IF NOT EXISTS idx_documents_slug_base ON __PREFIX__documents (project_id, lower(substr(slug, length(rtrim(slug, replace(slug, '/', ''))) + 1)));
