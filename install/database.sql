-- Schema of a new installation (MySQL / MariaDB, utf8mb4).
-- Run by the install wizard after it has dropped every table with the prefix.
-- Table names carry the default prefix tv_ as written; nothing is substituted.
-- Rules for this file: no ";" inside string literals, no multi-line literals,
-- no DELIMITER blocks or triggers.

CREATE TABLE `tv_users` (
  `userid` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `username` VARCHAR(64) NOT NULL DEFAULT '',
  `nickname` VARCHAR(64) NOT NULL DEFAULT '',
  `nickname_updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  `password` VARCHAR(255) NOT NULL DEFAULT '',
  `email` VARCHAR(191) NOT NULL DEFAULT '',
  `gid` INT(11) NOT NULL DEFAULT 4,
  `money` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `is_verify` TINYINT(1) NOT NULL DEFAULT 0,
  `status` INT(11) NOT NULL DEFAULT 1,
  `reg_time` BIGINT(20) NOT NULL DEFAULT 0,
  `reg_ip` VARCHAR(64) NOT NULL DEFAULT '',
  `last_login_time` BIGINT(20) NOT NULL DEFAULT 0,
  `last_login_ip` VARCHAR(64) NOT NULL DEFAULT '',
  `login_token` VARCHAR(128) NULL DEFAULT NULL,
  `token_expire_at` BIGINT(20) NULL DEFAULT NULL,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`userid`),
  UNIQUE KEY `uk_users_username` (`username`),
  UNIQUE KEY `uk_users_email` (`email`),
  KEY `idx_users_nickname` (`nickname`),
  KEY `idx_users_gid` (`gid`),
  KEY `idx_users_status` (`status`),
  KEY `idx_users_login_token` (`login_token`),
  KEY `idx_users_reg_ip_time` (`reg_ip`, `reg_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_user_groups` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `group_name` VARCHAR(64) NOT NULL DEFAULT '',
  `description` VARCHAR(255) NOT NULL DEFAULT '',
  `permissions` TEXT NULL,
  `sort_order` INT(11) NOT NULL DEFAULT 0,
  `status` INT(11) NOT NULL DEFAULT 1,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_user_groups_name` (`group_name`),
  KEY `idx_user_groups_status_sort` (`status`, `sort_order`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_projects` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `name` VARCHAR(255) NOT NULL DEFAULT '',
  `slug` VARCHAR(191) NOT NULL DEFAULT '',
  `description` TEXT NULL,
  `visibility` VARCHAR(16) NOT NULL DEFAULT 'public',
  `status` INT(11) NOT NULL DEFAULT 1,
  `audit_status` INT(11) NOT NULL DEFAULT 1,
  `category_type` INT(11) NOT NULL DEFAULT 0,
  `directory_id` BIGINT(20) NOT NULL DEFAULT 0,
  `directory` VARCHAR(255) NOT NULL DEFAULT '',
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_projects_slug` (`slug`),
  KEY `idx_projects_user` (`user_id`, `status`),
  KEY `idx_projects_type_status` (`category_type`, `status`),
  KEY `idx_projects_directory` (`directory_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_project_members` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `role` VARCHAR(32) NOT NULL DEFAULT 'owner',
  `joined_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_project_members_project_user` (`project_id`, `user_id`),
  KEY `idx_project_members_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_directories` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `parent_id` BIGINT(20) NULL DEFAULT 0,
  `path_prefix` VARCHAR(191) NOT NULL DEFAULT '',
  `slug` VARCHAR(191) NOT NULL DEFAULT '',
  `name` VARCHAR(255) NOT NULL DEFAULT '',
  `description` TEXT NULL,
  `icon` VARCHAR(128) NOT NULL DEFAULT 'bx bx-book text-primary',
  `sort_order` INT(11) NOT NULL DEFAULT 99,
  `visible` TINYINT(1) NOT NULL DEFAULT 1,
  `is_default` TINYINT(1) NOT NULL DEFAULT 0,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `document_count` INT(11) NOT NULL DEFAULT 0,
  `status` INT(11) NOT NULL DEFAULT 1,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_directories_parent` (`parent_id`, `status`, `sort_order`),
  KEY `idx_directories_path_prefix` (`path_prefix`),
  KEY `idx_directories_slug` (`slug`),
  KEY `idx_directories_project` (`project_id`),
  KEY `idx_directories_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_documents` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `category_id` BIGINT(20) NULL DEFAULT NULL,
  `title` VARCHAR(255) NOT NULL DEFAULT '',
  `slug` VARCHAR(512) NOT NULL DEFAULT '',
  `short_id` VARCHAR(32) NOT NULL DEFAULT '',
  `content` LONGTEXT NULL,
  `content_md` LONGTEXT NULL,
  `description` TEXT NULL,
  `file_hash` VARCHAR(64) NOT NULL DEFAULT '',
  `status` INT(11) NOT NULL DEFAULT 0,
  `audit_status` INT(11) NOT NULL DEFAULT 0,
  `reject_reason` TEXT NULL,
  `audited_by` BIGINT(20) NOT NULL DEFAULT 0,
  `audited_at` BIGINT(20) NOT NULL DEFAULT 0,
  `published_at` BIGINT(20) NOT NULL DEFAULT 0,
  `author_id` BIGINT(20) NOT NULL DEFAULT 0,
  `author_name` VARCHAR(128) NOT NULL DEFAULT '',
  `comments_enabled` TINYINT(1) NOT NULL DEFAULT 1,
  `view_count` BIGINT(20) NOT NULL DEFAULT 0,
  `like_count` BIGINT(20) NOT NULL DEFAULT 0,
  `favorite_count` BIGINT(20) NOT NULL DEFAULT 0,
  `comment_count` BIGINT(20) NOT NULL DEFAULT 0,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  `slug_base` VARCHAR(512) AS (SUBSTRING_INDEX(`slug`, '/', -1)) VIRTUAL INVISIBLE,
  `slug_key` VARCHAR(512) AS (NULLIF(`slug`, '')) VIRTUAL INVISIBLE,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_documents_project_slug` (`project_id`, `slug_key`),
  KEY `idx_documents_project_status` (`project_id`, `status`, `audit_status`),
  KEY `idx_documents_slug_base` (`project_id`, `slug_base`),
  KEY `idx_documents_status_audit` (`status`, `audit_status`, `updated_at`),
  KEY `idx_documents_author` (`author_id`, `status`),
  KEY `idx_documents_slug` (`slug`),
  KEY `idx_documents_short_id` (`short_id`),
  KEY `idx_documents_category` (`category_id`),
  KEY `idx_documents_published` (`published_at`),
  KEY `idx_documents_console_created` (`audit_status`, `created_at`, `id`, `status`),
  KEY `idx_documents_console_updated` (`audit_status`, `updated_at`, `id`, `status`),
  KEY `idx_documents_console_views` (`audit_status`, `view_count`, `id`, `status`, `like_count`),
  KEY `idx_documents_console_title` (`audit_status`, `title`, `id`, `status`),
  KEY `idx_documents_console_title_asc` (`audit_status`, `title`, `id` DESC, `status`),
  KEY `idx_documents_console_id` (`audit_status`, `id`, `status`),
  KEY `idx_documents_console_status` (`audit_status`, `status`, `id`),
  KEY `idx_documents_updated` (`updated_at`, `id`),
  FULLTEXT KEY `ft_documents_text` (`title`, `content`, `content_md`, `description`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_categories` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(255) NOT NULL DEFAULT '',
  `parent_id` BIGINT(20) NULL DEFAULT NULL,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `status` INT(11) NOT NULL DEFAULT 1,
  `sort_order` INT(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_categories_project` (`project_id`, `status`, `sort_order`),
  KEY `idx_document_categories_parent` (`parent_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_views` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NULL DEFAULT NULL,
  `ip` VARCHAR(64) NOT NULL DEFAULT '',
  `view_time` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_views_document` (`document_id`, `view_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_likes` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NULL DEFAULT NULL,
  `visitor_id` VARCHAR(64) NULL DEFAULT NULL,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_likes_document_user` (`document_id`, `user_id`),
  KEY `idx_document_likes_user` (`user_id`),
  UNIQUE KEY `uk_document_likes_user` (`document_id`, `user_id`),
  UNIQUE KEY `uk_document_likes_visitor` (`document_id`, `visitor_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_favorites` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_favorites_document_user` (`document_id`, `user_id`),
  KEY `idx_document_favorites_user` (`user_id`, `created_at`),
  UNIQUE KEY `uk_document_favorites_user` (`document_id`, `user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_reports` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `reason` VARCHAR(64) NOT NULL DEFAULT '',
  `detail` TEXT NULL,
  `status` INT(11) NOT NULL DEFAULT 0,
  `admin_note` TEXT NULL,
  `handled_by` BIGINT(20) NOT NULL DEFAULT 0,
  `handled_at` BIGINT(20) NOT NULL DEFAULT 0,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_reports_document` (`document_id`, `status`),
  KEY `idx_document_reports_user` (`user_id`, `status`),
  KEY `idx_document_reports_status` (`status`, `created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_document_comments` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `content` TEXT NULL,
  `status` INT(11) NOT NULL DEFAULT 0,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_document_comments_document` (`document_id`, `status`),
  KEY `idx_document_comments_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_doc_attachments` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `document_id` BIGINT(20) NOT NULL DEFAULT 0,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `group_id` BIGINT(20) NOT NULL DEFAULT 0,
  `driver` VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'local',
  `attach_key` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  `filename` VARCHAR(255) NOT NULL DEFAULT '',
  `size_bytes` BIGINT(20) NOT NULL DEFAULT 0,
  `kind` VARCHAR(32) NOT NULL DEFAULT '',
  `is_image` TINYINT(1) NOT NULL DEFAULT 0,
  `embed_url` VARCHAR(1024) NOT NULL DEFAULT '',
  `external_link` VARCHAR(1024) NOT NULL DEFAULT '',
  `direct_link` VARCHAR(1024) NOT NULL DEFAULT '',
  `thumb_url` VARCHAR(1024) NOT NULL DEFAULT '',
  `detail_slug` VARCHAR(255) NOT NULL DEFAULT '',
  `remote_file_id` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  `status` INT(11) NOT NULL DEFAULT 1,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_doc_attachments_user` (`user_id`, `status`, `created_at`),
  KEY `idx_doc_attachments_document` (`document_id`, `status`),
  KEY `idx_doc_attachments_project` (`project_id`),
  KEY `idx_doc_attachments_group` (`group_id`),
  KEY `idx_doc_attachments_key` (`attach_key`(191)),
  KEY `idx_doc_attachments_detail_slug` (`detail_slug`(191))
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_attach_groups` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `project_id` BIGINT(20) NOT NULL DEFAULT 0,
  `name` VARCHAR(128) NOT NULL DEFAULT '',
  `sort_order` INT(11) NOT NULL DEFAULT 0,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_attach_groups_user` (`user_id`, `sort_order`),
  KEY `idx_attach_groups_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_top_nav_links` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `label` VARCHAR(128) NOT NULL DEFAULT '',
  `url` VARCHAR(1024) NOT NULL DEFAULT '',
  `sort_order` INT(11) NOT NULL DEFAULT 0,
  `visible` TINYINT(1) NOT NULL DEFAULT 1,
  `show_in_user_top` TINYINT(1) NOT NULL DEFAULT 0,
  `show_in_user_panel` TINYINT(1) NOT NULL DEFAULT 0,
  `open_in` VARCHAR(16) NOT NULL DEFAULT '',
  `status` INT(11) NOT NULL DEFAULT 1,
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_top_nav_links_status_sort` (`status`, `sort_order`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_config` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `config_key` VARCHAR(128) NOT NULL,
  `config_value` MEDIUMTEXT NULL,
  `config_type` VARCHAR(32) NOT NULL DEFAULT 'string',
  `description` VARCHAR(255) NOT NULL DEFAULT '',
  `updated_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_config_key` (`config_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_oauth_identities` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `user_id` BIGINT(20) NOT NULL DEFAULT 0,
  `provider` VARCHAR(64) NOT NULL DEFAULT '',
  `provider_user_id` VARCHAR(191) NOT NULL DEFAULT '',
  `created_at` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_oauth_identities_user_provider` (`user_id`, `provider`),
  KEY `idx_oauth_identities_provider_subject` (`provider`, `provider_user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_announcements` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `show_in_nav` TINYINT(1) NOT NULL DEFAULT 0,
  `nav_text_color` VARCHAR(32) NOT NULL DEFAULT '',
  `sort_order` INT(11) NOT NULL DEFAULT 0,
  `status` INT(11) NOT NULL DEFAULT 0,
  `title` VARCHAR(255) NOT NULL DEFAULT '',
  `body` MEDIUMTEXT NULL,
  `published_at` INT(11) NOT NULL DEFAULT 0,
  `created_at` INT(11) NOT NULL DEFAULT 0,
  `updated_at` INT(11) NOT NULL DEFAULT 0,
  `created_by` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_tv_announce_nav` (`show_in_nav`, `status`, `sort_order`),
  KEY `idx_tv_announce_pub` (`status`, `published_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `tv_schema_migrations` (
  `version` INT(10) UNSIGNED NOT NULL,
  `name` VARCHAR(128) NOT NULL DEFAULT '',
  `applied_at` INT(10) UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`version`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Seed groups: 1 administrators (every permission), 4 self-registered users.
INSERT INTO `tv_user_groups` (`id`, `group_name`, `description`, `permissions`, `sort_order`, `status`, `created_at`, `updated_at`) VALUES (1, '管理员', '系统管理员，拥有全部权限', 'all', 1, 1, 0, 0);
INSERT INTO `tv_user_groups` (`id`, `group_name`, `description`, `permissions`, `sort_order`, `status`, `created_at`, `updated_at`) VALUES (4, '注册用户', '自行注册的用户', 'document:comment,document:create,document:delete:own,document:edit:own,document:view', 4, 1, 0, 0);
