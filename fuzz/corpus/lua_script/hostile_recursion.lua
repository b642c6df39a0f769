function Initialize () end
function Render () end
local function f (n) return 1 + f (n + 1) end
function Process () return { f (1) } end
