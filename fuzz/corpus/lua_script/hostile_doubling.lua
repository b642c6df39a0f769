function Initialize () end
function Render () end
function Process () local s = 'x' while true do s = s .. s end end
