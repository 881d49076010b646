#include "platform/CodePage.h"

#include <QStringEncoder>

namespace {

constexpr auto Fallback = "windows-1252";

// DOS code pages are known as IBMnnn; the Windows ones, the Thai and East Asian pages among
// them, as windows-nnn.
bool isDosCodePage(int number)
{
    return number >= 437 && number < 932 && number != 874;
}

} // namespace

CodePage::CodePage(int number)
    : name_(encodingName(number))
    , decoder_(name_.constData(), QStringDecoder::Flag::Stateless)
{
    if (!decoder_.isValid()) {
        name_ = Fallback;
        decoder_ = QStringDecoder(Fallback, QStringDecoder::Flag::Stateless);
    }
    if (!decoder_.isValid()) { // a Qt built without ICU knows no code pages at all
        name_ = "ISO-8859-1";
        decoder_ = QStringDecoder(QStringConverter::Latin1, QStringDecoder::Flag::Stateless);
    }
    // Single-byte: every byte is one character, and no high byte begins a character of two
    // (followed by 0x40 it stays two characters).
    std::vector<char16_t> single;
    for (int byte = 0; byte < 256; ++byte) {
        const char pair[] = {static_cast<char>(byte), '\x40'};
        const QString one = decode(std::string_view(pair, 1)), two = decode(std::string_view(pair, 2));
        if (one.size() != 1 || two.size() != 2)
            return;
        single.push_back(one.front().unicode());
    }
    single_ = std::move(single);
}

QString CodePage::decode(std::string_view bytes) const
{
    if (single_.empty())
        return decoder_.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(single_[static_cast<unsigned char>(byte)]);
    return text;
}

std::array<char16_t, 256> CodePage::ByteCharacters() const
{
    std::array<char16_t, 256> characters{};
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const QString text = decode(std::string_view(&c, 1));
        characters[byte] = text.size() == 1 ? text.front().unicode() : char16_t(QChar::ReplacementCharacter);
    }
    return characters;
}

QByteArray CodePage::encode(const QString& text) const
{
    QStringEncoder encoder(name_.constData(), QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

std::optional<QByteArray> CodePage::encodeExactly(const QString& text) const
{
    QStringEncoder encoder(name_.constData(), QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

QByteArray CodePage::encodingName(int number)
{
    if (number == 936) // Simplified Chinese: the converters call Microsoft's page GBK
        return "GBK";
    if (number == 0) // what tables with the Roman-8 sort order store
        return "hp-roman8";
    return (isDosCodePage(number) ? "IBM" : "windows-") + QByteArray::number(number);
}
