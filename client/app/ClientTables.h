#pragma once

#include <QString>

// The operator client's process-wide lookup tables and cache folders, prepared once by the main
// window's constructor before any setting is read: the data-file versions (always); the name tables of
// "Data/Events.bin" and "Data/Rele.bin" with the relay state texts, the state colours and the event
// group colours (only while the event names are still empty); the cache folders; the device icons.
//
// Empty on success, else the fatal message of the step that failed:
//   "Ошибка инициализации инфраструктуры VadazStatic"  a name table does not load;
//   "Ошибка инициализации инфраструктуры VadazPKU"     the cache folder "Cache/Base" cannot be made.
QString prepareClientTables(const QString &appDir);
