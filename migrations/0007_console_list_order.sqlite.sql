-- The console's document list pages by its sort column, newest id first on
-- ties, over approved documents outside the recycle bin. One index per sort
-- column holds (audit_status, column, id, status), so a page's ids are read
-- from the index in the list's order and the status test needs no row;
-- titles, sorted ascending with the newest id first on ties, have an index
-- in that order too. The
-- view-count index also carries like_count: the dashboard's counters are one
-- pass over it. The last change's order serves the dashboard's recent
-- documents and the readers' latest list.
CREATE INDEX IF NOT EXISTS idx_documents_console_created ON __PREFIX__documents (audit_status, created_at, id, status);
CREATE INDEX IF NOT EXISTS idx_documents_console_updated ON __PREFIX__documents (audit_status, updated_at, id, status);
CREATE INDEX IF NOT EXISTS idx_documents_console_views ON __PREFIX__documents (audit_status, view_count, id, status, like_count);
CREATE INDEX IF NOT EXISTS idx_documents_console_title ON __PREFIX__documents (audit_status, title, id, status);
CREATE INDEX IF NOT EXISTS idx_documents_console_title_asc ON __PREFIX__documents (audit_status, title, id DESC, status);
CREATE INDEX IF NOT EXISTS idx_documents_console_id ON __PREFIX__documents (audit_status, id, status);
CREATE INDEX IF NOT EXISTS idx_documents_console_status ON __PREFIX__documents (audit_status, status, id);
CREATE INDEX IF NOT EXISTS idx_documents_updated ON __PREFIX__documents (updated_at, id);
