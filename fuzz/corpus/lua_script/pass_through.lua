function Initialize () end
function Render () end
function Process (time, beat, notes) return notes end
