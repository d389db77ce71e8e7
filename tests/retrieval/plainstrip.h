#pragma once

#include <QString>

// The tag stripping read word for word: every search from the start, every replacement building
// the whole text anew, and the line-end marker chosen by counting down from 255. Slow on
// purpose; the tests hold the fast routine to it.
QString plainStrip(const QString& text);
