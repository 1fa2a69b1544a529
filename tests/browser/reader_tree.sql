-- The reader's tree in the browser: a directory whose folder "big" holds 600
-- pages (more than a page carries), a folder with a long name, another
-- folder left to load, and a page with many headings for the table of
-- contents.
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at)
SELECT 1, CONCAT('Big page ', LPAD(i, 4, '0')), CONCAT('guide/big/p', LPAD(i, 4, '0')),
       CONCAT('# Big page ', LPAD(i, 4, '0'), '\n\nA short page.\n'), 1, 1, 1714552200, 1714552200, 1714552200
FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) SELECT i FROM n) AS n;
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at)
SELECT 1, CONCAT('Other page ', LPAD(i, 2, '0')), CONCAT('guide/other/o', LPAD(i, 2, '0')),
       'Another page.\n', 1, 1, 1714552200, 1714552200, 1714552200
FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) SELECT i FROM n) AS n;
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES
(1, 'Inside a long folder', 'guide/operations-and-maintenance-handbook-for-the-production-cluster/inside', 'Inside.\n', 1, 1, 1714552200, 1714552200, 1714552200),
(1, 'Command reference', 'guide/reference',
 CONCAT('# Command reference\n\nEvery command of the tool, one section each.\n\n',
        (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
         SELECT GROUP_CONCAT(CONCAT('## Command ', i, '\n\nWhat command ', i, ' does, in a sentence or two.\n') SEPARATOR '\n') FROM n)),
 1, 1, 1714552200, 1714552200, 1714552200);
