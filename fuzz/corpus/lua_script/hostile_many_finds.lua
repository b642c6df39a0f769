function Initialize () end
function Render () end
function Process () local s = string.rep ('a', 300) while true do s:find ('.-b') end end
