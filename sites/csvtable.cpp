#include "csvtable.h"

#include <csv.h>

namespace {
struct ParseState {
    QList<CsvTable::Row>* rows;
    CsvTable::Row current;
    int line = 1;
};

void onField(void* data, size_t length, void* state)
{
    auto* parse = static_cast<ParseState*>(state);
    if (data)
        parse->current.fields.append(QByteArray(static_cast<const char*>(data), qsizetype(length)));
    else
        parse->current.fields.append(std::nullopt);
}

// No byte counts as a blank to drop: a field is taken as written, quoted or not, and the
// command decides what to trim, by the same rule as for its own arguments.
int noBlanks(unsigned char)
{
    return 0;
}

void onRowEnd(int, void* state)
{
    auto* parse = static_cast<ParseState*>(state);
    parse->current.line = parse->line;
    parse->rows->append(std::move(parse->current));
    parse->current = {};
}
} // namespace

bool CsvTable::parse(const QByteArray& bytes, QList<Row>* rows, QString* error)
{
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
        *error = QStringLiteral("the CSV reader cannot start");
        return false;
    }
    csv_set_space_func(&parser, noBlanks);
    ParseState state{rows, {}, 1};
    // Fed a line at a time, so that each row knows the line it ends on.
    qsizetype from = 0;
    bool ok = true;
    while (ok && from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        end = end < 0 ? bytes.size() : end + 1;
        const size_t length = size_t(end - from);
        ok = csv_parse(&parser, bytes.constData() + from, length, onField, onRowEnd, &state) ==
             length;
        from = end;
        if (ok)
            ++state.line;
    }
    if (ok)
        ok = csv_fini(&parser, onField, onRowEnd, &state) == 0;
    if (!ok)
        *error = QStringLiteral("line %1: %2")
                     .arg(QString::number(state.line),
                          QString::fromLatin1(csv_strerror(csv_error(&parser))));
    csv_free(&parser);
    return ok;
}

QByteArray CsvTable::field(const std::optional<QByteArray>& value)
{
    if (!value)
        return {};
    const bool plain = !value->isEmpty() && !value->contains(',') && !value->contains('"') &&
                       !value->contains('\n') && !value->contains('\r') &&
                       value->trimmed() == *value;
    if (plain)
        return *value;
    QByteArray quoted(value->size() * 2 + 2, Qt::Uninitialized);
    quoted.truncate(qsizetype(csv_write(quoted.data(), size_t(quoted.size()), value->constData(),
                                        size_t(value->size()))));
    return quoted;
}
