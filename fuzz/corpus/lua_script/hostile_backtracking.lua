function Initialize () end
function Render () end
function Process (time, beat, notes) string.rep ('a', 3000):find ('.-.-.-.-b') return notes end
