#pragma once

#include "find/FieldTexts.h"
#include "find/OrderKeys.h"
#include "find/RecordScan.h"

#include <QString>
#include <QStringMatcher>

#include <optional>
#include <string>
#include <vector>

// How a filter condition compares a field with its value.
enum class Comparison { Contains, Equal, Less, Greater, LessOrEqual, GreaterOrEqual, Blank, NotBlank };

// One column's condition: its text contains `value` (ignoring case), its value compares with
// `value` read as a value of the column's type (as a cell editor reads it, so dates as the
// locale writes them), or it is blank or not.
struct FilterCondition {
    int column = 0;
    Comparison comparison = Comparison::Contains;
    QString value;
};

// Whether a record meets every condition of a filter. A column compared by value keeps to its
// natural order (OrderKeys); a blank value compares with nothing.
class RecordFilter {
public:
    // Throws EngineError when a condition's value is no value of its column's type.
    RecordFilter(TTable& table, std::vector<FilterCondition> conditions);

    bool matches(const orvane::engine::Record& record) const;

    // The positions of the table's records that match, in table order, 4 bytes each;
    // nothing when progress cancelled.
    std::optional<std::vector<std::uint32_t>> positions(const ScanProgress& progress) const;

private:
    struct Condition {
        FilterCondition given;
        std::optional<std::string> key; // of the value, for comparisons by value
        QStringMatcher contained;       // the value, for "contains"
        bool holdable = true;           // whether the column's texts can hold that value at all
    };

    bool meets(const orvane::engine::Record& record, const Condition& condition) const;

    TTable& table_;
    FieldTexts texts_;
    OrderKeys keys_;
    std::vector<Condition> conditions_;
};
