function Initialize () end
function Render () end
function Process () local s = string.rep ('x', 60000) s = s:gsub ('x', string.rep ('y', 60000)) end
