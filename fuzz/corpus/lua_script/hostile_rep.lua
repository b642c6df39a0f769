function Initialize () local s = string.rep ('x', 2^30) end
function Process () return {} end
