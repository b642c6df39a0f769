#pragma once

// The opcodes of the draw-command stream, shared by the writers (DrawList) and the players
// (the rasteriser and the atlas). Every other byte value carries no command: a player skips it
// without reading arguments.
namespace draw_opcode
{
enum Opcode : int
{
    cellHeader = 1,
    setColour = 5,
    setGradient = 6,
    fillRect = 11,
    pixel = 12,
    line = 13,
    ellipse = 14,
    text = 15,
    frameRect = 16,
    svgPath = 17,
    dotCurve = 18,
    pieSegment = 19,
    textLeft = 20,
    glow = 22,
    textWithFont = 29,
    polygon = 30,
    filterCurve = 31,
    valueArc = 32,
    heatMap = 42,
    pixelImage = 43,
    rotate = 70,
    colourWheel = 76,
    keyPattern = 77,
    restore = 80,
    bevelFrame = 116,
    grooves = 117,
    dome = 118,
    shadedPointer = 119,
    pointer = 120,
    pointerAlt = 121,
    levelRing = 122,
    levelRect = 123,
    levelDisc = 124,
    levelBulge = 125,
    levelPanel = 126
};
} // namespace draw_opcode
