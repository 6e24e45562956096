#pragma once

#include "PlanPaths.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

// The digests of the plan folders under "Base" of the data folder: the configurator writes the
// folders, the server only digests their files so that operator clients fetch a file again only when
// its digest changed. A digest is the MD4 of a whole file (fileDigest); an empty array stands for a
// file that is missing or cannot be read, and for every file of a folder name that is not a plain name.

// Digest of the plan's "name.txt".
QByteArray planNameHash(const QString &plan);

// Digest of the plan's "image.png", taken from the caller's cache when it holds the plan; a digest
// read from disk is kept there, a missing picture is not.
QByteArray planImageHash(QMap<QString, QByteArray> &cache, const QString &plan);

// Digest of each console's plan item file in the plan folder (an empty digest where it is missing).
QMap<quint8, QByteArray> planPkuHashes(const QString &plan, const QSet<quint8> &consoles);

// The plan exists when its folder holds "name.txt".
bool planExists(const QString &plan);
