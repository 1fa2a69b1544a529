-- Anonymous likes belong to one visitor: a random id kept in the visitor's
-- cookie. Rows of signed-in users have no visitor id.
ALTER TABLE `__PREFIX__document_likes` ADD COLUMN IF NOT EXISTS `visitor_id` VARCHAR(64) NULL DEFAULT NULL AFTER `user_id`;

-- One like per user or visitor and one favourite per user: a repeated
-- request meets the key instead of adding a row. Older duplicates go first
-- (the oldest row of each pair stays).
DELETE a FROM `__PREFIX__document_likes` a JOIN `__PREFIX__document_likes` b
  ON a.`document_id` = b.`document_id` AND a.`user_id` = b.`user_id` AND a.`id` > b.`id`;
DELETE a FROM `__PREFIX__document_favorites` a JOIN `__PREFIX__document_favorites` b
  ON a.`document_id` = b.`document_id` AND a.`user_id` = b.`user_id` AND a.`id` > b.`id`;
ALTER TABLE `__PREFIX__document_likes`
  ADD UNIQUE KEY IF NOT EXISTS `uk_document_likes_user` (`document_id`, `user_id`),
  ADD UNIQUE KEY IF NOT EXISTS `uk_document_likes_visitor` (`document_id`, `visitor_id`);
ALTER TABLE `__PREFIX__document_favorites`
  ADD UNIQUE KEY IF NOT EXISTS `uk_document_favorites_user` (`document_id`, `user_id`);
