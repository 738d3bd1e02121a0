-- wrk: inclusion and consistency proofs of poll 1's ballot log at random
-- places; SIZE (the log's entries) from the environment.
local size = tonumber(os.getenv("SIZE"))
math.randomseed(os.time())
local n = 0
request = function()
  n = n + 1
  if n % 2 == 0 then
    return wrk.format("GET", "/log/1/proof?leaf=" .. math.random(0, size - 1) .. "&size=" .. size)
  end
  return wrk.format("GET", "/log/1/consistency?first=" .. math.random(1, size) .. "&second=" .. size)
end
