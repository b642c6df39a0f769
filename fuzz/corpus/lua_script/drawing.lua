function Initialize ()
    canvas = Texture (0, "canvas")
    knob = Texture (knobShader, "GAIN")
    mode = Texture (selectorShader, "ONE TWO THREE")
    glow = Shader ("void main () { o = vec4 (meter, note.y / 127.0, 0.0, 1.0); }")
    lit = Texture (glow)
    Color (0.2, 0.2, 0.2, 1) Rect (canvas, 0, 0, 1, 1)
end
function Process (time, beat, notes)
    local out = {}
    for id, n in pairs (notes) do out[id] = { nid = id, pitch = n.pitch + Param (1) * 12, pressure = n.pressure } end
    if time == 0 then out[#out + 1] = NewNote (60, 40, 0.5) end
    return out
end
function Render (time, beat, window, mouse, keys, notes)
    Color (1, 0, 0, 1) Rect (canvas, 0.1, 0.1, 0.3, 0.3) Text (canvas, 0, 0, 1, 0.2, "Lua")
    Draw (canvas, 0, 0, 0.5, 1) Draw (knob, 0.5, 0, 0.25, 0.5) Draw (mode, 0.75, 0, 0.25, 0.5)
    Draw (lit, 0.5, 0.5, 0.5, 0.5, 0, 0, 200, 255)
    if Clicked (mouse) then Command ("browse") end
end
function Message (name, value) level = value end
function Recording (time) return false end
