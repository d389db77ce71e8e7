#pragma once

#include <QByteArray>
#include <QString>

// Removes every tag (a "<" through the next ">", an unclosed "<" taking the rest of the text),
// drops every CR, turns every LF into CR LF and drops the spaces that open each following line;
// when the text holds a line end, the spaces at its very end go too.
QString StripHtmlCodes(const QString& text);

// The same on a page kept as bytes, one byte per character (Latin-1): identical to converting
// to a QString, stripping and converting back, without the two conversions.
QByteArray StripHtmlCodes(const QByteArray& text);
