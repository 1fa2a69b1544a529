-- wrk script: every request carries a query of its own, so no two views
-- share a kept page and each one is built (document row, tree, template).
local n = 0
request = function()
  n = n + 1
  return wrk.format(nil, wrk.path .. "?v=" .. n)
end
