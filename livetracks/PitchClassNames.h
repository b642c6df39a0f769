#pragma once

// Sharp-spelled names of the twelve pitch classes, C = 0, as grips and note groups show roots.
inline constexpr const char* kSharpPitchClassNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                                          "F#", "G", "G#", "A", "A#", "B"};
