-- A directory "guide" with its site project and a few published documents
-- in two folders, for the document page's browser test.
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES
(1, 'Getting started', 'guide/start/01-getting-started',
 '# Getting started\n\nInstall the server and open the site.\n\n## Requirements\n\nA Linux host.\n\n## Installing\n\nRun the installer.\n\n### From a package\n\nUse the package.\n\n## First steps\n\nSign in.\n',
 1, 1, 1714552200, 1714552200, 1714552200),
(1, 'Configuration', 'guide/start/02-configuration',
 '# Configuration\n\nThe settings file.\n\n## Database\n\nMariaDB or SQLite.\n\n```\n{"database": {}}\n```\n', 1, 1, 1714552200, 1714552200, 1714552200),
(1, 'Writing documents', 'guide/writing/01-writing',
 '# Writing documents\n\n| Key | Value |\n|---|---|\n| a | b |\n\n## Links\n\nSee the > quote.\n', 1, 1, 1714552200, 1714552200, 1714552200),
(1, '入门指南', 'guide/zh-intro', '# 入门指南\n\n这是中文文档。\n\n## 安装\n\n运行安装程序。\n', 1, 1, 1714552200, 1714552200, 1714552200);
