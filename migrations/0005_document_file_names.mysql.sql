-- Links between Markdown files find a document by its file name (the last
-- segment of its slug) in any folder of its project. An invisible generated
-- column holds that segment and an index over (project_id, it) serves the
-- lookup, which before read every document of the project per name.
-- Invisible: SELECT * and INSERT without a column list never see it.
ALTER TABLE `__PREFIX__documents`
  ADD COLUMN IF NOT EXISTS `slug_base` VARCHAR(512) AS (SUBSTRING_INDEX(`slug`, '/', -1)) VIRTUAL INVISIBLE,
  ADD KEY IF NOT EXISTS `idx_documents_slug_base` (`project_id`, `slug_base`);
