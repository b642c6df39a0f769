function Initialize () end
function Render () end
function Process () local t = {} for i = 1, 70 do t[i] = string.rep ('x', 16000) end return { table.concat (t) } end
