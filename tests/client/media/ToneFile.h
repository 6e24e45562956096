#pragma once

#include <QString>

// A quarter of a second of a 440 Hz tone, 16-bit mono PCM at 8000 Hz, as a WAV file; with a list chunk
// of odd size before the samples, and the data chunk's size left at 0xffffffff (as a recorder that was
// cut off leaves it), as asked.
bool writeTone(const QString &path, bool listChunk = false, bool sizeUnwritten = false);
