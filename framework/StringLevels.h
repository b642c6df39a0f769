#pragma once

// The string level display of the tracker panels: for each string of the input (at most six) a
// needle or line whose angle follows the string's pitch and a level line, coloured by the pitch
// class on the circle of fifths. All points are fractions of the sprite; the caller owns the
// point buffers and keeps them alive for the frame (the sprites point into them), so nothing is
// allocated. GL thread, inside a panel's Render. [gl]

struct DedoridModule;
struct Sprite;

struct StringLevels
{
    static constexpr int kMaxStrings = 6;
    static constexpr int kNeedleFloats = 8; // four points per string
    static constexpr int kLineFloats = 4;   // two points per string
    static constexpr int kExtraLineFloats = 4;
    // The reference note lies at this angle (turns); each semitone above it turns the needle
    // by 1/250 turn the other way.
    static constexpr float kReferenceTurns = 0.05f;
    static constexpr float kTurnsPerSemitone = -1.0f / 250.0f;

    // [any] The needle's angle in turns for a pitch (MIDI, fractional).
    static float Angle (float pitch, int referenceNote) noexcept;
};

// Draws min(count, 6) strings with the pitches and levels, for the tracker mode (10 guitar,
// 30 bowed strings, 50 wind, 100 network input; 30 and 100 draw lines, 50 a flat needle and no
// level line, any other kind wedges). `needles` holds 8 floats per string and `levelLines` 4;
// either may be null (nothing of that part is drawn). `extraLine` (4 floats, may be null) adds
// a line of width min(120 w, 0.2) when at least one string is drawn. Lines go through the
// module's host API (DrawLinesFlagged, XY points); the sprite colour is put back afterwards.
void DrawStringLevels (int mode, DedoridModule& module, const Sprite& sprite, int referenceNote, float width,
                       const float* pitches, const float* levels, int count, float* extraLine, float* needles,
                       float* levelLines);

// The needle wedge around (cx, cy) of radius r at `phase` turns into 4 points (8 floats).
void DrawNeedleShape (DedoridModule& module, const Sprite& sprite, float cx, float cy, float r, float phase,
                      float* points, float width);
// A circle of n points (2 n floats) whose last point closes it.
void DrawCircleShape (DedoridModule& module, const Sprite& sprite, float cx, float cy, float r, float phase,
                      float* points, int n, float width);
// A white line of four points (8 floats) jittered by the C library's generator by amount a.
void DrawJitterLine (DedoridModule& module, const Sprite& sprite, float amount, float* points);
