-- wrk script: the requests go round the paths listed one per line in the
-- file named by PAGES (a path each), so that views of different documents
-- follow one another and the kept pages hold few of them.
local paths = {}
for line in io.lines(os.getenv("PAGES")) do
  if #line > 0 then paths[#paths + 1] = line end
end
local n = 0
setup = function(thread)
  thread:set("offset", math.random(1, #paths))
end
request = function()
  n = n + 1
  local i = (n * 7919 + (offset or 0)) % #paths + 1
  return wrk.format(nil, paths[i])
end
