#pragma once

#include <QString>

// The key holders' photographs: one JPEG per key in the folder of the key holder file, named after the
// key code in lower case ("<data>/Base/KEYS/<code>.jpg"). The code comes from files and peers, so it
// is checked before it becomes a file name: this is the one rule for every program that reads, writes
// or deletes a photograph.

// True for the text of an access key's code: 1 to 16 hexadecimal digits.
bool isKeyCode(const QString &key);
// "<data>/Base/KEYS/<key in lower case>.jpg", the key holder's photograph; empty when the text is not
// a key code.
QString keyPhotoFile(const QString &key);
