function Initialize () end
function Process (time, beat, notes) return notes end
function Render () local t, i = {}, 1 while true do t[i] = i i = i + 1 end end
