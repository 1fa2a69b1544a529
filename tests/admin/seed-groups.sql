-- The configured administrator with a seeded session (cookies
-- qm_token=qm_admin_token=groups-browser-token-0001, uid 2), a member of each seed
-- group and a group of the administrator's own with a long name.
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at)
VALUES (2, 'siteadmin', 'Site admin', 'x', 'admin@example.com', 1, 1, 1714552200,
        '3f32673afc6ef10cb33759836fa00fb27a8e8d5b250f988e75819a0dfb354cc2', 4102444800),
       (3, 'reader', 'Reader', 'x', 'reader@example.com', 4, 1, 1714552200, NULL, 0);
INSERT INTO tv_user_groups (id, group_name, description, permissions, sort_order, status, created_at, updated_at)
VALUES (9, 'Documentation maintainers of the northern region', 'Keeps the regional handbooks current',
        'document:edit,document:view', 9, 1, 1714552200, 1714552200);
