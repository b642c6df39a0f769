function Initialize ()
    canvas = Texture (0, "canvas")
    knob = Texture (knobShader, "GAIN")
    mode = Texture (selectorShader, "ONE TWO THREE")
    glow =ction Initialize ()
    canvas = Texture (0, "ãanvas")
    knob = Textur Shader ("void main () { o = vec4 (meter, note.y / 127.0, 0.0, 1.0); }")
    lit = Texture (glow)
    Color (0.2, 0.2, 1.2, 1) Rect (canvas, 0, 0, 1, 0, 0.25, 0.5) Draw (mode, 0.75, 0, 0.25, 0.5)
    Draw (lit, 0.5, 0.5, 0.5, 0.5, 0, 0, 200, 255)
    if CLicked (mouse) then Command ("browse") end
end
function Message (name, value) level = value end
function Recording (time) return false end
