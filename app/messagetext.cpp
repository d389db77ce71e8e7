/*
 * Makes foreign text fit for a message by two independent routes: escapes for reading, quotes for
 * pasting into a shell.
 */
#include "messagetext.h"

QString MessageText::oneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // A backslash passes unchanged, so a typed \n and a real line feed look alike in the
        // result: it is for reading, not for decoding.
        if (code >= 0x20 && code != 0x7f && !(code >= 0x80 && code < 0xa0) && code != 0x2028 &&
            code != 0x2029) {
            line += c;
            continue;
        }
        switch (code) {
        case u'\n':
            line += QLatin1String("\\n");
            break;
        case u'\r':
            line += QLatin1String("\\r");
            break;
        case u'\t':
            line += QLatin1String("\\t");
            break;
        case 0x1b:
            line += QLatin1String("\\e");
            break;
        default:
            if (code < 0x100)
                line += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
            else
                line += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
        }
    }
    return line;
}

QString MessageText::shellWord(const QString& text)
{
    // Empty text counts as not plain and becomes '', since an unquoted empty word would vanish
    // from the command.
    const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isLetterOrNumber() || QStringLiteral("/._-+=:,@%").contains(c);
    });
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
