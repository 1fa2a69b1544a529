-- Project slugs are no longer unique in the table: a deleted project or a
-- user category may hold the slug a new site project needs. The code keeps
-- the slugs of live site projects unique (checked inside a transaction).
-- Written to run on a schema that already has the change too (one created
-- from the current install script without stamps).
ALTER TABLE `__PREFIX__projects` DROP INDEX IF EXISTS `uk_projects_slug`,
  ADD KEY IF NOT EXISTS `idx_projects_slug` (`slug`);

-- Views by anonymous readers have no user.
ALTER TABLE `__PREFIX__document_views` MODIFY `user_id` BIGINT(20) NULL DEFAULT NULL;

-- The permissions of the registered users' group in their stored (sorted) form.
UPDATE `__PREFIX__user_groups` SET `permissions` = 'document:comment,document:create,document:delete:own,document:edit:own,document:view' WHERE `id` = 4 AND `permissions` = 'document:view,document:comment,document:create,document:edit:own,document:delete:own';
