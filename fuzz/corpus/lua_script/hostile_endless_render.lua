function Initialize () end
function Process (time, beat, notes) return notes end
function Render () while true do end end
