-- The console's document list pages by its sort column, newest id first on
-- ties, over approved documents outside the recycle bin. One index per sort
-- column holds (audit_status, column, id, status), so a page's ids are read
-- from the index in the list's order (a deep page steps over index entries,
-- never over whole rows) and the status test needs no row; titles, sorted
-- ascending with the newest id first on ties, have an index in that order
-- too (an integer column's sort of the index is cheap). The view-count
-- index also carries like_count: the dashboard's counters are one pass over
-- it. The last change's order serves the dashboard's recent documents and
-- the readers' latest list.
ALTER TABLE `__PREFIX__documents`
  ADD KEY IF NOT EXISTS `idx_documents_console_created` (`audit_status`, `created_at`, `id`, `status`),
  ADD KEY IF NOT EXISTS `idx_documents_console_updated` (`audit_status`, `updated_at`, `id`, `status`),
  ADD KEY IF NOT EXISTS `idx_documents_console_views` (`audit_status`, `view_count`, `id`, `status`, `like_count`),
  ADD KEY IF NOT EXISTS `idx_documents_console_title` (`audit_status`, `title`, `id`, `status`),
  ADD KEY IF NOT EXISTS `idx_documents_console_title_asc` (`audit_status`, `title`, `id` DESC, `status`),
  ADD KEY IF NOT EXISTS `idx_documents_console_id` (`audit_status`, `id`, `status`),
  ADD KEY IF NOT EXISTS `idx_documents_console_status` (`audit_status`, `status`, `id`),
  ADD KEY IF NOT EXISTS `idx_documents_updated` (`updated_at`, `id`);
