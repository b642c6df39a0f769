#pragma once

// Reading an impulse-response file (the reverb's and the cabinet's): a path in or outside the
// data folder, compressed resource files unpacked, decoded by the first audio format that
// accepts the bytes, cut to a time limit.

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

// The highest sample rate and channel count accepted: beyond them a file's header cannot be
// an impulse response, and would only ask for memory.
inline constexpr double kMaximumImpulseResponseRate = 384000.0;
inline constexpr int kMaximumImpulseResponseChannels = 8;

// [any] The audio formats impulse responses are read with (RegisterAudioFileFormats), made once.
juce::AudioFormatManager& ImpulseResponseFormats();

// [message, gl, loader] Reads the file at `path` into `ir` (resized to the file's channels and
// the read length when they differ) and sets `rate` to its rate rounded. Fails, leaving `ir`
// and `rate` unchanged, for: a path that is not valid UTF-8, an unreadable file, 1000 bytes or less, no format accepting it,
// fewer than 128 samples, a rate below 8000 Hz or above kMaximumImpulseResponseRate, more
// than kMaximumImpulseResponseChannels channels, a file holding less than its header claims
// ("File is damaged: <name>"). Files longer than `limitSeconds` are cut.
// Empty on success, else the cause naming the file.
[[nodiscard]] std::string ReadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                                                   juce::AudioBuffer<float>& ir, double limitSeconds, int& rate);
