#pragma once

#include "find/FieldTexts.h"
#include "find/RecordScan.h"

#include <QRegularExpression>
#include <QStringMatcher>
#include <QString>

#include <vector>

// What the find bar looks for.
struct FindOptions {
    QString text;
    int column = -1; // one field's index, or -1 for all
    bool matchCase = false;
    bool wholeField = false; // the field's text is the text, not only contains it
    bool regularExpression = false;
};

// Whether a record holds what the find bar looks for, in the texts FieldTexts gives.
//
// Regular expressions are QRegularExpression's (Perl's syntax): the texts are QStrings
// already, its case-insensitive matching knows Unicode (ä, ß), and it is much faster than
// std::regex, which also works on bytes or wchar_t rather than UTF-16.
class TextSearch {
public:
    // Throws EngineError, naming the mistake, for a regular expression that is none.
    TextSearch(TTable& table, const FindOptions& options);

    bool matches(const orvane::engine::Record& record) const;
    bool matchesText(const QString& text) const;

    // The first row of the table's view after row `from` (before it, going back) whose
    // record matches, going round past the view's end to `from` itself; nothing when no row
    // matches or progress cancelled, which sets `cancelled`. The table must be browsing.
    std::optional<qint64> nextRow(qint64 from, bool forward, const ScanProgress& progress, bool& cancelled) const;

private:
    TTable& table_;
    FieldTexts texts_;
    FindOptions options_;
    QRegularExpression expression_;
    QStringMatcher matcher_; // the text, for "contains"
    // For each field whether it is looked at: those whose texts cannot hold the text are
    // left unread (all are read for a regular expression).
    std::vector<bool> looked_;
};
