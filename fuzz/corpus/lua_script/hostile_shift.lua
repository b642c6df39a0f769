big = {} for i = 1, 100000 do big[i] = i end
function Initialize () end
function Render () end
function Process () while true do table.insert (big, 1, 0) table.remove (big, 1) end end
