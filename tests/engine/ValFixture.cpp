/*
 * Builds .VAL files in memory from a Spec, so that the parser can be tested on known bytes. file()
 * appends the parts in order: a header of 0x35 bytes, the checks, the optional integrity part and
 * the footer. The small writers above it only append at the end, while offsets and presence marks
 * are patched in afterwards with put32, once the place is known. Version 1 files end after the
 * checks. Lengths and counts are not tested here, so a Spec has to fit the layout.
 */
#include "ValFixture.h"

#include "Fixture.h"

#include <bit>

namespace fixture::val {
namespace {

// Appends text in a field of fixed size, padded with zeros. The text must not be longer than size,
// as the copy has no limit of its own.
void name(Bytes& out, const std::string& text, std::size_t size)
{
    const std::size_t at = out.size();
    out.resize(at + size, 0);
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void u16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void u32(Bytes& out, std::uint32_t v)
{
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
}

// A field list: up to 16 field numbers, the rest zero.
void fieldList(Bytes& out, const std::vector<int>& fields)
{
    // All 16 places are always written, 32 bytes in all; the caller stores the count separately.
    for (std::size_t k = 0; k < 16; ++k)
        u16(out, k < fields.size() ? static_cast<unsigned>(fields[k]) : 0);
}

// The engines store addresses of their memory where a part is present; any non-zero value does.
constexpr std::uint32_t Present = 0x6BE4BECC;

} // namespace

Bytes number(double value)
{
    auto bits = std::bit_cast<std::uint64_t>(value);
    // Flipping the sign bit of non-negative values and all bits of negative ones makes the bytes
    // sort like the numbers. 10 is 0x4024... and becomes C0 24 00..., while -1 is 0xBFF0... and
    // becomes 40 0F FF...
    bits = value >= 0 ? bits ^ (1ull << 63) : ~bits;
    Bytes out(8);
    // The highest byte goes first, unlike the integers from u16 and u32.
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    return out;
}

Bytes file(const Spec& spec)
{
    Bytes out(0x35, 0);
    out[0] = spec.changeCount;
    out[1] = spec.version;
    out[2] = static_cast<std::uint8_t>(spec.checks.size());
    for (const Check& c : spec.checks) {
        const std::size_t start = out.size();
        out.resize(start + 0x1C, 0);
        out[start] = static_cast<std::uint8_t>(c.field);
        // The length includes the closing zero, so "&#" is stored as 3; 0 means no picture. It has
        // to fit one byte.
        out[start + 1] = static_cast<std::uint8_t>(c.picture.empty() ? 0 : c.picture.size() + 1);
        out[start + 2] = c.required ? 1 : 0;
        out[start + 3] = c.lookupFlags;
        const auto mark = [&](std::size_t at, bool present) {
            if (present)
                put32(out, start + at, Present);
        };
        // The marks say which variable parts follow the fixed 0x1C bytes. Those come in the order
        // lookup, minimum, maximum, default, picture, and absent ones take no room.
        mark(0x04, !c.lookup.empty());
        mark(0x08, !c.lookup.empty());
        mark(0x0C, c.minimum.has_value());
        mark(0x10, c.maximum.has_value());
        mark(0x14, c.defaultValue.has_value());
        mark(0x18, !c.picture.empty());
        if (!c.lookup.empty())
            name(out, c.lookup, 0x50);
        for (const auto* value : {&c.minimum, &c.maximum, &c.defaultValue})
            if (*value)
                out.insert(out.end(), (*value)->begin(), (*value)->end());
        if (!c.picture.empty())
            name(out, c.picture, c.picture.size() + 1);
    }
    if (spec.version == 1)
        return out;

    if (!spec.references.empty() || !spec.dependents.empty()) {
        // The header's integrity offset stays 0 when there are neither references nor dependents.
        put32(out, 0x0D, static_cast<std::uint32_t>(out.size()));
        u16(out, static_cast<unsigned>(spec.references.size()));
        for (const Reference& r : spec.references) {
            const std::size_t start = out.size();
            name(out, r.name, 0x40);
            // Each resize pads with zeros up to a fixed offset from the record's start, so the
            // parent name is at 0xD4 and the update rule at 0x19A whatever the names are.
            out.resize(start + 0xD4, 0);
            name(out, r.parent, 0x72);
            out.resize(start + 0x19A, 0);
            u32(out, r.cascade ? 1 : 0);
            // This one count serves both lists that follow, so fields and parentFields must be
            // equally long.
            u16(out, static_cast<unsigned>(r.fields.size()));
            fieldList(out, r.fields);
            fieldList(out, r.parentFields);
        }
        // The marker is written even without dependents; the parent key and the list follow only
        // when it is 1.
        u16(out, spec.dependents.empty() ? 0 : 1);
        if (!spec.dependents.empty()) {
            out.resize(out.size() + 0x94, 0);
            u16(out, static_cast<unsigned>(spec.parentKey.size()));
            fieldList(out, spec.parentKey);
            u16(out, static_cast<unsigned>(spec.dependents.size()));
            for (const Dependent& d : spec.dependents) {
                const std::size_t start = out.size();
                name(out, d.name, 0x40);
                name(out, d.child, 0x52);
                out.resize(start + 0x106, 0);
                u16(out, d.cascade ? 1 : 0);
                u16(out, 0);
                fieldList(out, d.childFields);
            }
        }
    }
    // The footer's offset is known only now that everything before it has been written.
    put32(out, 0x09, static_cast<std::uint32_t>(out.size()));
    u16(out, static_cast<unsigned>(spec.fields.size()));
    u16(out, static_cast<unsigned>(spec.keyFields));
    u16(out, 0x55);
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        u16(out, static_cast<unsigned>(i + 1));
    for (const Field& f : spec.fields) {
        out.push_back(f.type);
        out.push_back(f.descriptor);
    }
    // The room for the table's path depends on the version: 261 bytes from 12 on, 79 before.
    name(out, "C:\\DATA\\FIXTURE.DB", spec.version >= 12 ? 261 : 79);
    // The field names end the file, each closed by one zero and with nothing after the last.
    for (const Field& f : spec.fields)
        name(out, f.name, f.name.size() + 1);
    return out;
}

} // namespace fixture::val
