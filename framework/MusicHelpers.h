#pragma once

// Stateless music and DSP helpers shared by the recognizers, tracking cores, MIDI modules,
// synthesizers and displays: scale degrees, note names, the Bark scale, 14-bit pitch bend,
// and small routines over float arrays (levels, normalisation, medians, moving averages,
// peak picking, autocorrelation, factorials, Bézier curves).
//
// Arrays are a pointer and a signed count; a count of 0 or less is an empty array unless a
// comment says otherwise. All functions are re-entrant [any]; only the list-filling peak
// routines allocate (when their lists grow), and the text-returning name helpers.

#include <map>
#include <string>
#include <utility>
#include <vector>

// --- Musical conversions ----------------------------------------------------------------------

// Degree 0..6 of the note in the major scale of key (tonic pitch class 0..11), −1 off-scale.
int ScaleDegree (int note, int key) noexcept;

// Spells pitch class p with the letter keyLetter + degree (wrapping G → A): "C#" or "Db" etc.;
// "?" when a black key does not fit the letter.
std::string NoteName (int pitchClass, int degree, char keyLetter);

// "C" .. "B" without octave; with octave "E 1" (28) .. "C 4" (60) .. "D#7" (99); else "?".
std::string NoteNameWithOctave (int note, bool withOctave);

// [any] A whole number with its sign: "+7", "0", "-12".
std::string SignedNumberText (int n);

// Bark band of a frequency (Hz), with the low and high corrections, rounded half away from 0.
int HzToBark (float frequency) noexcept;

// 1960·(z + 0.53)/(26.81 − (z + 0.53)); the corrections of HzToBark are not undone.
float BarkToHz (float z) noexcept;

// 14-bit pitch bend (0..16383, centre 8192) to −1..1 and back (results 1..16383).
double PitchBendToUnit (int value) noexcept;
int UnitToPitchBend (double x) noexcept;

// Pitch bend to semitones over a range, and back (8192 when the range is 0 or less).
double PitchBendToSemitones (int value, int range) noexcept;
int SemitonesToPitchBend (double semitones, int range) noexcept;

// --- Array routines ---------------------------------------------------------------------------

void FillOnes (float* x, int n) noexcept;
void AddArrays (float* a, const float* b, int n) noexcept;
void SubtractConstant (float* x, int n, float c) noexcept;
float MaxValue (const float* x, int n) noexcept; // −3.4028235e38 when empty

// x[0 .. n − m − 1] = x[m .. n − 1], then the last m values from src; requires m ≤ n.
void ShiftAppend (float* x, int n, const float* src, int m) noexcept;

// Returns x[0], moves the rest down by one and stores v last; requires n ≥ 1.
float ShiftIn (float* x, int n, float v) noexcept;

float SumAbs (const float* x, int n) noexcept;
float AmplitudeToDecibels (float a) noexcept;                    // 20·log10(a), no floor
float NormLevelDecibels (const float* x, int n) noexcept;        // 20·log10(sqrt(Σx²)/n)
float WeightedNormLevelDecibels (const float* x, int n, float w) noexcept;
float RootMeanSquare (const float* x, int n) noexcept;           // 0 when empty
double RmsOfDoubles (const double* x, int n) noexcept;           // 0 when empty

// Scales x so that Σ|x| becomes target; unchanged when the sum is 0.
void NormalizeSumAbs (float* x, int n, float target) noexcept;

// dst = src·target/Σ|src|; an all-zero source gives zeros.
void NormalizedCopy (const float* src, int n, float target, float* dst) noexcept;

// r[i] = Σ x[k]·x[k + i] / (n − i), i = 0 .. n − 1.
void Autocorrelation (const float* x, int n, float* r) noexcept;

// Adds to out[i] the values x[i + j]/(|j| + 1) for j = −⌊w/2⌋ .. ⌊w/2⌋ − 1 inside the array.
void SmoothInverseDistance (const float* x, int n, int w, float* out) noexcept;

// Median of an odd count (element (n − 1)/2 of the sorted order); reorders x.
float QuickSelectMedian (float* x, int n) noexcept;

float MedianClamp (float a, float b, float c) noexcept;
float MedianOfFive (float a, float b, float c, float d, float e) noexcept;

// Median of up to 99 values (an even count gives the upper middle value); 0 when n < 1 or
// n > 99. Works in a local buffer; the input is not changed.
float MedianOfN (const float* values, int n) noexcept;

float Mean (const float* x, int n) noexcept;            // NaN when empty
float Variance (const float* x, int n) noexcept;        // population variance; NaN when empty
float DispersionIndex (const float* x, int n) noexcept; // variance / mean

// Centred moving average of window w into out[0 .. n − 1]; returns the input values consumed.
int MovingAverage (const float* x, int n, int window, float* out) noexcept;

// x[i] −= Σ|x|/n.
void SubtractMeanAbs (float* x, int n) noexcept;

// Kind 5 only: steep isolated peaks with parabolic positions into the map (position →
// height); returns the map's size; any other kind returns 0 without searching.
int FindSharpPeaks (const float* x, int n, int kind, std::map<float, float>& peaks);

// Peaks above threshold that stand out by ratio, with parabolic positions appended to
// positions; returns the number of positions.
int FindPeaksAbove (const float* x, int n, std::vector<float>& positions, float threshold, float ratio);

bool IsLocalMaximum (const float* p) noexcept;  // p[0] ≥ p[1] and p[0] ≥ p[−1]
bool IsLocalMaximum (const double* p) noexcept;
bool IsPeak (const float* x, int i) noexcept;   // x[i] above both neighbours
bool IsPeak (const double* x, int i) noexcept;
bool IsTrough (const float* x, int i) noexcept; // x[i] below both neighbours

// For n ≥ 4: peak indices and the start of each peak's rise (both lists empty on entry).
void FindPeaks (const float* x, int n, std::vector<int>& starts, std::vector<int>& peaks);

// Appends (i, x[i]) for local maxima i = 1 .. n − 3; with strongestOnly, keeps the stronger
// half (by value), in ascending index order.
void FindStrongestPeaks (const float* x, int n, std::vector<std::pair<int, float>>& peaks, bool strongestOnly);

// Turns region starts into region ends: starts[1..], then end unless already last.
void AppendDistinct (const std::vector<int>& starts, int end, std::vector<int>& ends);

// Line through a position → value map: no output when empty; slope 1 and the value for one
// point; else a slope clamped to ±0.33 and the line's value at the first position.
void FitLineThroughPoints (const std::map<float, float>& points, float& slope, float& intercept) noexcept;

double Factorial (int n) noexcept;                        // 0 for n < 0; Γ(n + 1) above 32
double BinomialCoefficient (int n, int k) noexcept;
double BernsteinBasis (int n, int k, double t) noexcept;

// m values of the Bézier curve through count control points (x, y) at t = 0 .. 1.
void BezierCurveY (const std::pair<double, double>* points, int count, int m, float* out) noexcept;

double Kurtosis (const double* x, int n) noexcept;
