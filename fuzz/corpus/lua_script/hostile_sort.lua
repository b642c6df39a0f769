big = {} for i = 1, 100000 do big[i] = (i * 7919) % 100000 end
function Initialize () end
function Render () end
function Process () table.sort (big) return {} end
