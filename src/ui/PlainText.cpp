#include "ui/PlainText.h"

#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

QLabel* PlainText::plainLabel(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

namespace {
class WrappingLabel : public QLabel
{
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override
    {
        if (m_text != text() || m_font != font()) {
            m_cache.clear();
            m_text = text();
            m_font = font();
        }
        const auto found = m_cache.constFind(width);
        if (found != m_cache.constEnd()) {
            return *found;
        }
        if (m_cache.size() > 8) {
            m_cache.clear();
        }
        const int height = QLabel::heightForWidth(width);
        m_cache.insert(width, height);
        return height;
    }

private:
    mutable QHash<int, int> m_cache;
    mutable QString m_text;
    mutable QFont m_font;
};
} // namespace

QLabel* PlainText::wrappingLabel(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* label = new WrappingLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QString PlainText::plainToolTip(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString PlainText::keepTermsWhole(const QString& text)
{
    // A command: a lower-case program name followed by one or more options.
    // A path: starts a word with "/", "~/" or "$HOME/" and runs to the next
    // space, except through the one folder name of the portal's own that holds
    // a space. A web address runs to the next space. Each also takes what is
    // stuck to its end.
    static const QRegularExpression terms(
        QStringLiteral(R"((?<![^\s("'«„])(?:[a-z][a-z0-9_.]*(?: --?[a-z][a-z0-9=_.-]*)+))"
                       R"(|(?<![^\s("'«„])(?:~|\$HOME)?/(?:Zarvelline Quor/|\S)*)"
                       R"(|https?://\S+)"));
    QString result;
    result.reserve(text.size() + text.size() / 4);
    qsizetype done = 0;
    for (auto it = terms.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).sliced(done, match.capturedStart() - done);
        qsizetype end = match.capturedEnd();
        while (end < text.size() && !text[end].isSpace()) {
            ++end;
        }
        const QStringView term = QStringView(text).sliced(match.capturedStart(), end - match.capturedStart());
        for (qsizetype i = 0; i < term.size(); ++i) {
            const QChar c = term[i];
            if (c == QLatin1Char(' ')) {
                result += QChar(QChar::Nbsp);
                continue;
            }
            result += c;
            // Lines may break after a hyphen or a slash; never before one,
            // nor between letters and digits.
            if (i + 1 < term.size() && !c.isLetterOrNumber() && !c.isSpace()
                && term[i + 1] != QLatin1Char(' ')) {
                result += QChar(0x2060); // word joiner
            }
        }
        done = end;
    }
    result += QStringView(text).sliced(done);
    return result;
}
