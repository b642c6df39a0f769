#pragma once

// Level helpers shared by drawing code and by audio and tracker code. Pure, reentrant,
// noexcept and allocation-free, so they may run on any thread. [any]

// Per-step factor r with r^n == a, so a decay behaves the same at any step rate
// (n = steps per unit of time). n below 0.0001 returns a; a factor above e^20 is capped at
// e^20; an underflowing or invalid result gives 0 when a is 0 and 0.0001 otherwise.
double FrameSmoothing (double a, double n) noexcept;

// 10^(dB / 20) in single precision when dB is strictly above the floor, else 0.
float DecibelToGain (float decibels, float floor) noexcept;

// max(20 * log10(gain), floor) for a positive gain, else the floor.
float GainToDecibel (float gain, float floor) noexcept;
