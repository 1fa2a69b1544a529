-- Attachment keys, content hashes and driver names compare exactly: under
-- the table's case-insensitive collation the key f_abc found the record of
-- f_ABC, and the clean-up of one file counted the other's records as its
-- own. A binary collation makes every comparison of these columns exact.
ALTER TABLE `__PREFIX__doc_attachments`
  MODIFY `driver` VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'local',
  MODIFY `attach_key` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  MODIFY `remote_file_id` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '';
