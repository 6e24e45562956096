#pragma once

#include <QString>

class QImageReader;

// Why a picture file did not read, in the user's language (Qt's own texts are English and say little:
// "Unsupported image format" for a text file named .jpg).
QString imageErrorText(const QImageReader &reader);
