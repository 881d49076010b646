#pragma once

#include <QString>

#include <optional>

// A byte offset as the user types it: hexadecimal digits, with or without "0x", or decimal
// digits after "#" ("1F0", "0x1f0", "#496"); spaces around it are ignored. Nothing for any
// other text, signs included, and for numbers beyond 63 bits.
std::optional<qint64> ParseOffset(const QString& text);
