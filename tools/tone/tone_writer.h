// Writes sound effects and music as 16-bit mono PCM WAV files from a readable tone text: the
// sample game's sounds are made this way at build time.
//
// The text, one statement a line ('#' starts a comment line); sounds follow one another:
//   rate HZ                            samples a second (first; default 22050)
//   tone FREQ MS [VOLUME] [WAVE]       a tone of FREQ Hz for MS milliseconds at VOLUME percent
//                                      (default 50); WAVE sine (default), square, triangle, saw
//                                      or noise
//   sweep FROM TO MS [VOLUME] [WAVE]   a tone gliding from FROM Hz to TO Hz
//   chord F1,F2,... MS [VOLUME] [WAVE] tones sounding together, sharing the volume
//   rest MS                            silence
//   repeat N                           the whole text so far N times in all
// Every tone rises and falls over its first and last 4 ms, so that it does not click.
#pragma once

#include <string>

namespace tone {

// The WAV file's bytes; false with "line N: ..." in error.
bool BuildWav(const std::string& text, std::string* wav, std::string* error);

}  // namespace tone
