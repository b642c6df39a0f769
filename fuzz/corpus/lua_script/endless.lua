function Initialize () end
function Render () end
function Process () while true do pcall (function () local s = "x" while true do s = s .. s end end) end end
